// The header parsers: one small parser per header the model holds as an object, in a table by
// header kind, and the one that keeps every other header as text.
#include "sipkit/msg/parse.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace sipkit {

namespace parse {

namespace {

// A header name (token characters only) against a known name in lower case. For token
// characters, setting bit 0x20 maps exactly the upper-case letters onto the lower-case ones.
bool TokenNameIs(std::string_view token, std::string_view lower) {
    // Equal lengths are a precondition for both loops below, which index lower by the size of
    // token.
    if (token.size() != lower.size()) {
        return false;
    }
    size_t i = 0;
    // Whole blocks of eight bytes go first, then the rest one by one: "Max-Forwards" is compared
    // as "Max-Forw" in one step and "ards" in four. memcpy reads the blocks at whatever alignment
    // the text has.
    for (; i + 8 <= token.size(); i += 8) {
        uint64_t t = 0;
        uint64_t l = 0;
        std::memcpy(&t, token.data() + i, 8);
        std::memcpy(&l, lower.data() + i, 8);
        if ((t | 0x2020202020202020ull) != l) {
            return false;
        }
    }
    for (; i < token.size(); ++i) {
        if (static_cast<char>(token[i] | 0x20) != lower[i]) {
            return false;
        }
    }
    return true;
}

// Each value is an index into kParsers, so a new kind needs its parser at the same place there.
enum class Hdr {
    Other,
    Via,
    From,
    To,
    CallId,
    CSeq,
    MaxForwards,
    Contact,
    Expires,
    ContentLength,
    ContentType,
    Allow,
    SubsState
};

// The headers the model holds as objects, by name (a token; long or compact form).
Hdr KindOf(std::string_view n) {
    // The length leaves at most three names to compare. One-letter names without a case here, such
    // as 's', become Other, and ParseOther then stores them under their long form.
    switch (n.size()) {
    case 1:
        switch (chars::Lower(n[0])) {
        case 'v':
            return Hdr::Via;
        case 'f':
            return Hdr::From;
        case 't':
            return Hdr::To;
        case 'i':
            return Hdr::CallId;
        case 'm':
            return Hdr::Contact;
        case 'l':
            return Hdr::ContentLength;
        case 'c':
            return Hdr::ContentType;
        default:
            return Hdr::Other;
        }
    case 2:
        return TokenNameIs(n, "to") ? Hdr::To : Hdr::Other;
    case 3:
        return TokenNameIs(n, "via") ? Hdr::Via : Hdr::Other;
    case 4:
        return TokenNameIs(n, "from") ? Hdr::From : TokenNameIs(n, "cseq") ? Hdr::CSeq : Hdr::Other;
    case 5:
        return TokenNameIs(n, "allow") ? Hdr::Allow : Hdr::Other;
    case 7:
        return TokenNameIs(n, "call-id")   ? Hdr::CallId
               : TokenNameIs(n, "contact") ? Hdr::Contact
               : TokenNameIs(n, "expires") ? Hdr::Expires
                                           : Hdr::Other;
    case 12:
        return TokenNameIs(n, "max-forwards")   ? Hdr::MaxForwards
               : TokenNameIs(n, "content-type") ? Hdr::ContentType
                                                : Hdr::Other;
    case 14:
        return TokenNameIs(n, "content-length") ? Hdr::ContentLength : Hdr::Other;
    case 18:
        return TokenNameIs(n, "subscription-state") ? Hdr::SubsState : Hdr::Other;
    default:
        return Hdr::Other;
    }
}

// A list value: each element, split at commas outside quotes and brackets only when needed.
template <typename Fn> bool ForEachElement(std::string_view value, Fn&& fn) {
    // Without a comma the value is its own single element and is passed on as it came. VisitList
    // would trim it, so callers must hand in a trimmed value. An empty value still reaches fn
    // once.
    if (FindChar(value, ',') == std::string_view::npos) {
        return fn(value);
    }
    return VisitList(value, fn);
}

bool ParseVias(HeaderSink& sink, std::string_view, std::string_view value) {
    return ForEachElement(value, [&sink](std::string_view v) {
        // Room is charged and reserved first, so emplace_back never grows the vector outside the
        // budget. Several Via lines append to the same vector in order of arrival.
        if (!sink.AddValue() || !MakeRoom(sink.msg.vias, sink.budget, 1)) {
            return false;
        }
        return ParseVia(v, sink.msg.vias.emplace_back(), sink.budget);
    });
}

bool ParseParty(std::unique_ptr<PartyHeader>& slot, std::string_view value, Budget& budget) {
    // The filled slot itself marks the header as seen, even before its address has parsed.
    if (slot) {
        return false; // at most one
    }
    slot = std::make_unique<PartyHeader>();
    if (!ParseNameAddr(value, slot->addr, budget)) {
        return false;
    }
    slot->valid = true;
    return true;
}

bool ParseFrom(HeaderSink& sink, std::string_view, std::string_view value) {
    return ParseParty(sink.msg.from, value, sink.budget);
}

bool ParseTo(HeaderSink& sink, std::string_view, std::string_view value) {
    return ParseParty(sink.msg.to, value, sink.budget);
}

bool ParseCallId(HeaderSink& sink, std::string_view, std::string_view value) {
    Message& msg = sink.msg;
    // An empty callId means none was seen yet, which is why an empty value is refused: storing it
    // would let a second Call-ID through.
    if (!msg.callId.empty() || value.empty() || FindWs(value) != std::string_view::npos) {
        return false;
    }
    msg.callId.assign(value);
    return true;
}

bool ParseCSeq(HeaderSink& sink, std::string_view, std::string_view value) {
    Message& msg = sink.msg;
    // The method marks the header as seen, because cseq cannot: 0 is a valid number as well as the
    // default.
    if (!msg.cseqMethod.empty()) {
        return false;
    }
    size_t sp = FindWs(value);
    if (sp == std::string_view::npos) {
        return false;
    }
    std::string_view num = value.substr(0, sp);
    std::string_view method = TrimView(value.substr(sp));
    uint64_t n = 0;
    // Reading into 64 bits lets the range be checked afterwards: 4294967296 parses and is then
    // refused as too large for 32 bits. For an unsigned type from_chars takes no sign, and a p
    // short of the end means trailing text, as in "1x".
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
    if (ec != std::errc() || p != num.data() + num.size() || n > 0xFFFFFFFFull ||
        !IsToken(method)) {
        return false;
    }
    msg.cseq = static_cast<uint32_t>(n);
    // The case is kept, since ParseMessage compares this exactly with the method of a request.
    msg.cseqMethod.assign(method);
    return true;
}

bool ParseMaxForwards(HeaderSink& sink, std::string_view, std::string_view value) {
    int n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || p != value.data() + value.size() || n < 0 || n > 255) {
        return false;
    }
    // The default of -1 stands for absent, so a stored 0 counts as seen.
    if (sink.msg.maxForwards >= 0) {
        return false; // at most one
    }
    sink.msg.maxForwards = n;
    return true;
}

bool ParseContacts(HeaderSink& sink, std::string_view, std::string_view value) {
    return ForEachElement(value, [&sink](std::string_view v) {
        auto& contacts = sink.msg.contacts;
        // There are two charges here: MakeRoom pays for the vector of pointers, Take for the
        // ContactHeader the new pointer owns.
        if (!sink.AddValue() || !MakeRoom(contacts, sink.budget, 1) ||
            !sink.budget.Take(sizeof(ContactHeader))) {
            return false;
        }
        ContactHeader& c = *contacts.emplace_back(std::make_unique<ContactHeader>());
        // A star has no address to parse, so addr keeps its defaults.
        c.star = v == "*";
        return c.star || ParseNameAddr(v, c.addr, sink.budget);
    });
}

bool ParseExpires(HeaderSink& sink, std::string_view, std::string_view value) {
    Message& msg = sink.msg;
    if (msg.expires) {
        return false;
    }
    msg.expires = std::make_unique<ExpiresHeader>();
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && p == value.data() + value.size() && !value.empty()) {
        // A number above 32 bits is capped, not refused: 5000000000 is stored as 4294967295.
        msg.expires->delta = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
        msg.expires->valid = true;
    } else if (ec == std::errc::result_out_of_range) {
        // The number exceeds even 64 bits. from_chars then leaves n at 0, so the cap is set
        // directly.
        msg.expires->delta = 0xFFFFFFFFu;
        msg.expires->valid = true;
    }
    // A date form is kept as an Expires header without a delta.
    return true;
}

bool ParseContentLength(HeaderSink& sink, std::string_view, std::string_view value) {
    // The length is kept in the sink because ParseMessage needs it to cut the body; the message
    // has no field for it. -1 means not seen, and a number too large for long is refused, not
    // capped as in ParseExpires.
    if (sink.contentLength >= 0) {
        return false;
    }
    long n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || p != value.data() + value.size() || n < 0) {
        return false;
    }
    sink.contentLength = n;
    return true;
}

bool ParseContentTypeHeader(HeaderSink& sink, std::string_view, std::string_view value) {
    Message& msg = sink.msg;
    // Headers come before the body text, so the Body is made here if needed. ParseMessage fills in
    // the text later, and it stays empty when no bytes follow.
    if (!msg.body) {
        msg.body = std::make_unique<Body>();
    }
    if (msg.body->contentType) {
        return false;
    }
    msg.body->contentType = std::make_unique<ContentTypeHeader>();
    return ParseContentType(value, *msg.body->contentType, sink.budget);
}

bool ParseAllows(HeaderSink& sink, std::string_view, std::string_view value) {
    auto& allows = sink.msg.allows;
    return VisitList(value, [&allows, &sink](std::string_view v) {
        // Empty elements are skipped without being counted: "INVITE,,ACK" adds two methods, and an
        // empty Allow adds none yet is accepted.
        if (v.empty()) {
            return true;
        }
        // Room for 16 methods at first, the usual list.
        if (!IsToken(v) || !sink.AddValue() || !MakeRoom(allows, sink.budget, 16) ||
            !sink.budget.Take(sizeof(AllowHeader))) {
            return false;
        }
        allows.push_back(std::make_unique<AllowHeader>(AllowHeader{std::string(v)}));
        return true;
    });
}

bool ParseSubsState(HeaderSink& sink, std::string_view, std::string_view value) {
    Message& msg = sink.msg;
    if (msg.subsState) {
        return false;
    }
    msg.subsState = std::make_unique<SubsStateHeader>();
    // For "active;expires=60" the state is "active" and ParseParams gets "expires=60". Without a
    // ';' semi is npos, and substr then takes the whole value.
    size_t semi = FindChar(value, ';');
    std::string_view st = TrimView(value.substr(0, semi));
    if (!IsToken(st)) {
        return false;
    }
    msg.subsState->substate.assign(st);
    return semi == std::string_view::npos ||
           ParseParams(value.substr(semi + 1), msg.subsState->params, false, sink.budget);
}

bool ParseOther(HeaderSink& sink, std::string_view name, std::string_view value) {
    auto& others = sink.msg.others;
    // The value is not split, so a list with commas stays one entry and counts as one value.
    if (!sink.AddValue() || !MakeRoom(others, sink.budget, 8)) {
        return false;
    }
    OtherHeader& h = others.emplace_back();
    // CanonicalTokenView relies on name being a token, which ParseMessage checks before it calls
    // the parser.
    h.name.assign(CanonicalTokenView(name));
    h.value.assign(value);
    return true;
}

// By Hdr, in its order.
constexpr HeaderParser kParsers[] = {
    ParseOther,
    ParseVias,
    ParseFrom,
    ParseTo,
    ParseCallId,
    ParseCSeq,
    ParseMaxForwards,
    ParseContacts,
    ParseExpires,
    ParseContentLength,
    ParseContentTypeHeader,
    ParseAllows,
    ParseSubsState,
};
// This checks the number of entries, not their order: two swapped parsers would still compile and
// each get the other's header. It names the last enumerator, so it has to change when a kind is
// added after SubsState.
static_assert(std::size(kParsers) == static_cast<size_t>(Hdr::SubsState) + 1);

} // namespace

HeaderParser ParserFor(std::string_view name) {
    // The result is never null: KindOf maps unknown names to Other, whose entry is ParseOther.
    return kParsers[static_cast<size_t>(KindOf(name))];
}

bool ParseContentType(std::string_view text, ContentTypeHeader& out, Budget& budget) {
    // The caller may reuse out, so its old contents go first. After a failure type and subtype are
    // empty, unless it was the parameters that failed.
    out.type.clear();
    out.subtype.clear();
    Reset(out.params);
    text = TrimView(text);
    // Cutting at the ';' before looking for '/' keeps a slash inside a parameter from being taken
    // as the separator. "Application/SDP; a=b" gives "application", "sdp" and the parameter a.
    size_t semi = FindChar(text, ';');
    std::string_view mt = TrimView(text.substr(0, semi));
    size_t slash = FindChar(mt, '/');
    if (slash == std::string_view::npos) {
        return false;
    }
    std::string_view type = TrimView(mt.substr(0, slash));
    std::string_view sub = TrimView(mt.substr(slash + 1));
    if (!IsToken(type) || !IsToken(sub)) {
        return false;
    }
    auto lower = [](std::string_view s) {
        std::string r(s);
        std::transform(r.begin(), r.end(), r.begin(), [](char c) { return chars::Lower(c); });
        return r;
    };
    out.type = lower(type);
    out.subtype = lower(sub);
    if (semi != std::string_view::npos &&
        !ParseParams(text.substr(semi + 1), out.params, false, budget)) {
        return false;
    }
    return true;
}

} // namespace parse

bool ParseContentType(std::string_view text, ContentTypeHeader& out) {
    // A call outside a message gets a budget of its own: for 20 bytes of text, 65536 + 8 * 20 =
    // 65696 bytes.
    parse::Budget budget(text.size());
    return parse::ParseContentType(text, out, budget);
}

} // namespace sipkit
