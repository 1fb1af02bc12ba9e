// Header names: compact forms and the usual spelling of known names; splitting "Name: value".
#include "sipkit/msg/parse.h"

#include <initializer_list>

namespace sipkit {

namespace parse {

// The result views either a string literal or the caller's own text, so an unknown name is valid
// just as long as the text passed in. Use CanonicalName for a copy that outlives it.
std::string_view CanonicalView(std::string_view name) {
    if (name.size() == 1) {
        switch (chars::Lower(name[0])) {
        case 'i':
            return std::string_view("Call-ID");
        case 'm':
            return std::string_view("Contact");
        case 'e':
            return std::string_view("Content-Encoding");
        case 'l':
            return std::string_view("Content-Length");
        case 'c':
            return std::string_view("Content-Type");
        case 'f':
            return std::string_view("From");
        case 's':
            return std::string_view("Subject");
        case 'k':
            return std::string_view("Supported");
        case 't':
            return std::string_view("To");
        case 'v':
            return std::string_view("Via");
        case 'o':
            return std::string_view("Event");
        case 'r':
            return std::string_view("Refer-To");
        case 'b':
            return std::string_view("Referred-By");
        case 'u':
            return std::string_view("Allow-Events");
        default:
            // No name in the table has one letter, so an unknown letter passes through the loop
            // below and comes back as written.
            break;
        }
    }
    // CanonicalTokenView holds the same names grouped by length. A name added to one must be added
    // to the other, or SplitHeader and ParseOther would spell the same header differently.
    // "Subject" and "Content-Encoding" are reached from their compact letters alone; their long
    // forms come back as written.
    static constexpr std::string_view kKnown[] = {"Via",
                                                  "From",
                                                  "To",
                                                  "Call-ID",
                                                  "CSeq",
                                                  "Contact",
                                                  "Expires",
                                                  "Max-Forwards",
                                                  "Content-Type",
                                                  "Content-Length",
                                                  "Allow",
                                                  "Supported",
                                                  "Require",
                                                  "Event",
                                                  "Subscription-State",
                                                  "Route",
                                                  "Record-Route",
                                                  "Authorization",
                                                  "Proxy-Authorization",
                                                  "WWW-Authenticate",
                                                  "Proxy-Authenticate",
                                                  "Refer-To",
                                                  "Referred-By",
                                                  "Replaces",
                                                  "User-Agent",
                                                  "Unsupported",
                                                  "Allow-Events",
                                                  "RSeq",
                                                  "RAck"};
    for (std::string_view k : kKnown) {
        // The size is compared first, which also keeps name[0] from being read when name is empty.
        // The first letter then rules out most candidates before the full comparison.
        if (k.size() == name.size() && chars::Lower(k[0]) == chars::Lower(name[0]) &&
            IEquals(name, k)) {
            return k;
        }
    }
    return name;
}

// The bit trick needs a token: in arbitrary text a CR would pass for '-', since 0x0D | 0x20 is
// 0x2D. For names that have not been checked, use CanonicalView, which compares with IEquals.
std::string_view CanonicalTokenView(std::string_view name) {
    if (name.size() == 1) {
        return CanonicalView(name);
    }
    // Every name given to pick must have exactly the length of its case. The loop runs to k.size()
    // and indexes name without a check, so a longer one would read past the end and a shorter one
    // would match a mere prefix.
    auto pick = [name](std::initializer_list<std::string_view> known) {
        for (std::string_view k : known) {
            // The known names are letters and '-': their lower case is k with bit 0x20 set.
            size_t i = 0;
            while (i < k.size() &&
                   static_cast<char>(name[i] | 0x20) == static_cast<char>(k[i] | 0x20)) {
                ++i;
            }
            if (i == k.size()) {
                // This view stays good after the list is gone, because it points at the literal
                // and not into the list.
                return k;
            }
        }
        return name;
    };
    // The length leaves at most four candidates: "record-route" has 12 characters and is compared
    // with the four names of that size.
    switch (name.size()) {
    case 2:
        return pick({"To"});
    case 3:
        return pick({"Via"});
    case 4:
        return pick({"From", "CSeq", "RSeq", "RAck"});
    case 5:
        return pick({"Allow", "Event", "Route"});
    case 7:
        return pick({"Call-ID", "Contact", "Expires", "Require"});
    case 8:
        return pick({"Refer-To", "Replaces"});
    case 9:
        return pick({"Supported"});
    case 10:
        return pick({"User-Agent"});
    case 11:
        return pick({"Referred-By", "Unsupported"});
    case 12:
        return pick({"Max-Forwards", "Content-Type", "Record-Route", "Allow-Events"});
    case 13:
        return pick({"Authorization"});
    case 14:
        return pick({"Content-Length"});
    case 16:
        return pick({"WWW-Authenticate"});
    case 18:
        return pick({"Subscription-State", "Proxy-Authenticate"});
    case 19:
        return pick({"Proxy-Authorization"});
    default:
        // No known name has this length, as with an empty name or one of six characters.
        return name;
    }
}

} // namespace parse

using namespace parse;

std::string CanonicalName(std::string_view name) {
    return std::string(CanonicalView(name));
}

bool SplitHeader(std::string_view text, std::string& name, std::string& value) {
    // The first colon separates, so the value may hold more of them: "v: SIP/2.0/UDP host:5060"
    // gives the name "Via" and the value "SIP/2.0/UDP host:5060".
    size_t colon = FindChar(text, ':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view n = TrimView(text.substr(0, colon));
    // Both outputs are still untouched when this or the missing colon returns false.
    if (!IsToken(n)) {
        return false;
    }
    // From here on text is still read for the value, so it must not be a view of the string passed
    // as name.
    name = CanonicalName(n);
    value.assign(TrimView(text.substr(colon + 1)));
    return true;
}

} // namespace sipkit
