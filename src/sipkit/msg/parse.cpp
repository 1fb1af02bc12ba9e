// SIP message parser: request and status lines, folded and compact headers, header lists,
// URIs and name-addr, Content-Length bounded by the datagram.
#include "sipkit/msg/message.h"

#include "sipkit/msg/chars.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace sipkit {

namespace {

constexpr size_t kMaxHeaders = 500;

bool IsWs(char c) {
    return c == ' ' || c == '\t';
}

bool IsTokenChar(char c) {
    return chars::Is(c, chars::kToken);
}

bool IsToken(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!IsTokenChar(c)) {
            return false;
        }
    }
    return true;
}

bool IsHex(char c) {
    return chars::Is(c, chars::kHex);
}

// Characters of the class, or escapes "%" HEX HEX.
bool CheckEscaped(std::string_view s, uint8_t cls) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (chars::Is(s[i], cls)) {
            continue;
        }
        if (s[i] != '%' || i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
            return false;
        }
        i += 2;
    }
    return true;
}

bool ParsePort(std::string_view s, int& port) {
    if (s.empty() || s.size() > 5) {
        return false;
    }
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 0 || v > 65535) {
        return false;
    }
    port = v;
    return true;
}

bool ParseHostPort(std::string_view s, std::string& host, int& port) {
    port = 0;
    if (s.empty()) {
        return false;
    }
    std::string_view h;
    std::string_view rest;
    if (s[0] == '[') {
        size_t e = s.find(']');
        if (e == std::string_view::npos) {
            return false;
        }
        h = s.substr(0, e + 1);
        for (char c : h.substr(1, h.size() - 2)) {
            if (!IsHex(c) && c != ':' && c != '.') {
                return false;
            }
        }
        if (h.size() < 3) {
            return false;
        }
        rest = s.substr(e + 1);
    } else {
        size_t c = s.find(':');
        h = s.substr(0, c);
        rest = c == std::string_view::npos ? std::string_view() : s.substr(c);
        if (h.empty()) {
            return false;
        }
        for (char ch : h) {
            if (!chars::Is(ch, chars::kHost)) {
                return false;
            }
        }
    }
    if (!rest.empty()) {
        if (rest[0] != ':' || !ParsePort(rest.substr(1), port)) {
            return false;
        }
    }
    host.assign(h);
    return true;
}

// Parameters ";a=b;c" of a URI (uriParams true) or of a header. `s` starts after the first ';'.
bool ParseParams(std::string_view s, Params& out, bool uriParams) {
    out.clear();
    if (s.empty()) {
        return true;
    }
    size_t i = 0;
    while (i <= s.size()) {
        // Find the end of this parameter: ';' outside quotes.
        size_t j = i;
        bool inQuote = false;
        while (j < s.size()) {
            char c = s[j];
            if (inQuote) {
                if (c == '\\' && j + 1 < s.size()) {
                    ++j;
                } else if (c == '"') {
                    inQuote = false;
                }
            } else if (c == '"') {
                inQuote = true;
            } else if (c == ';') {
                break;
            }
            ++j;
        }
        if (inQuote) {
            return false;
        }
        std::string_view p = Trim(s.substr(i, j - i));
        Param param;
        size_t eq = p.find('=');
        std::string_view name = Trim(p.substr(0, eq));
        if (uriParams ? !CheckEscaped(name, chars::kParam) || name.empty() : !IsToken(name)) {
            return false;
        }
        param.name.assign(name);
        if (eq != std::string_view::npos) {
            std::string_view v = Trim(p.substr(eq + 1));
            if (uriParams) {
                if (!CheckEscaped(v, chars::kParam)) {
                    return false;
                }
            } else if (!v.empty() && v[0] == '"') {
                if (v.size() < 2 || v.back() != '"') {
                    return false;
                }
            } else if (!v.empty() && v[0] == '[') {
                // IPv6 reference (received, maddr)
            } else if (!IsToken(v)) {
                return false;
            }
            param.value.assign(v);
            param.hasValue = true;
        }
        out.push_back(std::move(param));
        if (j >= s.size()) {
            break;
        }
        i = j + 1;
    }
    return true;
}

// Quoted string at the start of s: returns its length with both quotes, 0 when unterminated.
size_t QuotedLength(std::string_view s) {
    if (s.empty() || s[0] != '"') {
        return 0;
    }
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            if (i + 1 >= s.size()) {
                return 0;
            }
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return 0;
}

} // namespace

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (chars::Lower(a[i]) != chars::Lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsWs(s.front()) || s.front() == '\r' || s.front() == '\n')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (IsWs(s.back()) || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
            auto hex = [](char c) { return c <= '9' ? c - '0' : chars::Lower(c) - 'a' + 10; };
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

const Param* FindParam(const Params& params, std::string_view name) {
    for (const auto& p : params) {
        if (IEquals(p.name, name)) {
            return &p;
        }
    }
    return nullptr;
}

void SetParam(Params& params, std::string_view name, std::string_view value, bool hasValue) {
    for (auto& p : params) {
        if (IEquals(p.name, name)) {
            p.value.assign(value);
            p.hasValue = hasValue;
            return;
        }
    }
    params.push_back(Param{std::string(name), std::string(value), hasValue});
}

void RemoveParam(Params& params, std::string_view name) {
    params.erase(std::remove_if(params.begin(), params.end(),
                                [&](const Param& p) { return IEquals(p.name, name); }),
                 params.end());
}

bool IsSafeHeaderText(std::string_view text) {
    int angle = 0;
    bool inQuote = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
        if (inQuote) {
            if (c == '\\') {
                if (i + 1 >= text.size()) {
                    return false;
                }
                ++i;
            } else if (c == '"') {
                inQuote = false;
            }
            continue;
        }
        if (c == '"') {
            inQuote = true;
        } else if (c == '<') {
            if (++angle > 1) {
                return false;
            }
        } else if (c == '>') {
            if (--angle < 0) {
                return false;
            }
        }
    }
    return !inQuote && angle == 0;
}

std::string CanonicalName(std::string_view name) {
    if (name.size() == 1) {
        switch (chars::Lower(name[0])) {
        case 'i':
            return "Call-ID";
        case 'm':
            return "Contact";
        case 'e':
            return "Content-Encoding";
        case 'l':
            return "Content-Length";
        case 'c':
            return "Content-Type";
        case 'f':
            return "From";
        case 's':
            return "Subject";
        case 'k':
            return "Supported";
        case 't':
            return "To";
        case 'v':
            return "Via";
        case 'o':
            return "Event";
        case 'r':
            return "Refer-To";
        case 'b':
            return "Referred-By";
        case 'u':
            return "Allow-Events";
        default:
            break;
        }
    }
    static const char* const kKnown[] = {"Via",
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
    for (const char* k : kKnown) {
        if (IEquals(name, k)) {
            return k;
        }
    }
    return std::string(name);
}

bool ParseUri(std::string_view text, Uri& out) {
    out = Uri();
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    std::string_view scheme = text.substr(0, colon);
    for (char c : scheme) {
        if (!chars::Is(c, chars::kAlnum) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    if (!chars::Is(scheme[0], chars::kAlnum) || (scheme[0] >= '0' && scheme[0] <= '9')) {
        return false;
    }
    out.scheme.assign(scheme);
    std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                   [](char c) { return chars::Lower(c); });
    std::string_view rest = text.substr(colon + 1);
    if (out.scheme != "sip" && out.scheme != "sips") {
        if (rest.empty()) {
            return false;
        }
        for (char c : rest) {
            if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == '"') {
                return false;
            }
        }
        out.opaque.assign(rest);
        return true;
    }
    // A raw '@' can only end the userinfo: neither parameters nor headers may hold one.
    size_t at = rest.find('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = rest.substr(0, at);
        size_t pc = userinfo.find(':');
        std::string_view user = userinfo.substr(0, pc);
        if (user.empty() || !CheckEscaped(user, chars::kUser)) {
            return false;
        }
        out.user.assign(user);
        out.hasUser = true;
        if (pc != std::string_view::npos) {
            std::string_view pw = userinfo.substr(pc + 1);
            if (!CheckEscaped(pw, chars::kPassword)) {
                return false;
            }
            out.password.assign(pw);
            out.hasPassword = true;
        }
        rest = rest.substr(at + 1);
    }
    size_t q = rest.find('?');
    if (q != std::string_view::npos) {
        std::string_view headers = rest.substr(q + 1);
        rest = rest.substr(0, q);
        if (!CheckEscaped(headers, chars::kHeader)) {
            return false;
        }
        out.headers.assign(headers);
        out.hasHeaders = true;
    }
    size_t semi = rest.find(';');
    if (!ParseHostPort(rest.substr(0, semi), out.host, out.port)) {
        return false;
    }
    if (semi != std::string_view::npos && !ParseParams(rest.substr(semi + 1), out.params, true)) {
        return false;
    }
    return true;
}

bool ParseNameAddr(std::string_view text, NameAddr& out) {
    out = NameAddr();
    text = Trim(text);
    if (text.empty()) {
        return false;
    }
    std::string_view rest;
    size_t lt = std::string_view::npos;
    if (text[0] == '"') {
        size_t n = QuotedLength(text);
        if (n == 0) {
            return false;
        }
        out.display.assign(text.substr(0, n));
        std::string_view after = Trim(text.substr(n));
        if (after.empty() || after[0] != '<') {
            return false;
        }
        lt = text.size() - after.size();
    } else {
        lt = text.find('<');
        if (lt != std::string_view::npos) {
            std::string_view disp = Trim(text.substr(0, lt));
            // An unquoted display name is a sequence of tokens separated by white space.
            size_t i = 0;
            while (i < disp.size()) {
                if (IsWs(disp[i])) {
                    ++i;
                    continue;
                }
                if (!IsTokenChar(disp[i])) {
                    return false;
                }
                ++i;
            }
            out.display.assign(disp);
        }
    }
    if (lt != std::string_view::npos) {
        size_t gt = text.find('>', lt);
        if (gt == std::string_view::npos) {
            return false;
        }
        std::string_view uri = text.substr(lt + 1, gt - lt - 1);
        if (uri.find('<') != std::string_view::npos || !ParseUri(uri, out.uri)) {
            return false;
        }
        out.angle = true;
        rest = Trim(text.substr(gt + 1));
    } else {
        // addr-spec: parameters after the URI belong to the header; the URI has no '?' or ','.
        size_t semi = text.find(';');
        std::string_view uri = Trim(text.substr(0, semi));
        if (uri.find_first_of(" \t,?>") != std::string_view::npos || !ParseUri(uri, out.uri)) {
            return false;
        }
        rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi);
    }
    if (!rest.empty()) {
        if (rest[0] != ';') {
            return false;
        }
        if (!ParseParams(rest.substr(1), out.params, false)) {
            return false;
        }
    }
    return true;
}

bool ParseVia(std::string_view text, ViaHeader& out) {
    out = ViaHeader();
    text = Trim(text);
    // sent-protocol: name / version / transport, with optional white space around the slashes.
    std::string proto;
    size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        while (i < text.size() && IsWs(text[i])) {
            ++i;
        }
        size_t s = i;
        while (i < text.size() && IsTokenChar(text[i])) {
            ++i;
        }
        if (i == s) {
            return false;
        }
        proto.append(text.substr(s, i - s));
        while (i < text.size() && IsWs(text[i])) {
            ++i;
        }
        if (part < 2) {
            if (i >= text.size() || text[i] != '/') {
                return false;
            }
            proto.push_back('/');
            ++i;
        }
    }
    out.protocol = proto;
    std::string_view rest = Trim(text.substr(i));
    size_t semi = rest.find(';');
    std::string_view hp = Trim(rest.substr(0, semi));
    // White space is allowed around the colon of sent-by, never inside the host.
    if (hp.find_first_of(" \t") == std::string_view::npos) {
        if (!ParseHostPort(hp, out.host, out.port)) {
            return false;
        }
    } else {
        size_t colon = hp.find(':');
        if (colon == std::string_view::npos ||
            Trim(hp.substr(0, colon)).find_first_of(" \t") != std::string_view::npos) {
            return false;
        }
        std::string compact;
        for (char c : hp) {
            if (!IsWs(c)) {
                compact.push_back(c);
            }
        }
        if (!ParseHostPort(compact, out.host, out.port)) {
            return false;
        }
    }
    if (semi != std::string_view::npos && !ParseParams(rest.substr(semi + 1), out.params, false)) {
        return false;
    }
    return true;
}

bool ParseContentType(std::string_view text, ContentTypeHeader& out) {
    out = ContentTypeHeader();
    text = Trim(text);
    size_t semi = text.find(';');
    std::string_view mt = Trim(text.substr(0, semi));
    size_t slash = mt.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    std::string_view type = Trim(mt.substr(0, slash));
    std::string_view sub = Trim(mt.substr(slash + 1));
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
    if (semi != std::string_view::npos && !ParseParams(text.substr(semi + 1), out.params, false)) {
        return false;
    }
    return true;
}

std::vector<std::string_view> SplitList(std::string_view value) {
    std::vector<std::string_view> out;
    size_t start = 0;
    bool inQuote = false;
    int angle = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (inQuote) {
            if (c == '\\' && i + 1 < value.size()) {
                ++i;
            } else if (c == '"') {
                inQuote = false;
            }
        } else if (c == '"') {
            inQuote = true;
        } else if (c == '<') {
            ++angle;
        } else if (c == '>') {
            --angle;
        } else if (c == ',' && angle == 0) {
            out.push_back(Trim(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    out.push_back(Trim(value.substr(start)));
    return out;
}

bool SplitHeader(std::string_view text, std::string& name, std::string& value) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view n = Trim(text.substr(0, colon));
    if (!IsToken(n)) {
        return false;
    }
    name = CanonicalName(n);
    value.assign(Trim(text.substr(colon + 1)));
    return true;
}

namespace {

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

// The headers the model holds as objects, by name (long or compact form).
Hdr KindOf(std::string_view n) {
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
        return IEquals(n, "To") ? Hdr::To : Hdr::Other;
    case 3:
        return IEquals(n, "Via") ? Hdr::Via : Hdr::Other;
    case 4:
        return IEquals(n, "From") ? Hdr::From : IEquals(n, "CSeq") ? Hdr::CSeq : Hdr::Other;
    case 5:
        return IEquals(n, "Allow") ? Hdr::Allow : Hdr::Other;
    case 7:
        return IEquals(n, "Call-ID")   ? Hdr::CallId
               : IEquals(n, "Contact") ? Hdr::Contact
               : IEquals(n, "Expires") ? Hdr::Expires
                                       : Hdr::Other;
    case 12:
        return IEquals(n, "Max-Forwards")   ? Hdr::MaxForwards
               : IEquals(n, "Content-Type") ? Hdr::ContentType
                                            : Hdr::Other;
    case 14:
        return IEquals(n, "Content-Length") ? Hdr::ContentLength : Hdr::Other;
    case 18:
        return IEquals(n, "Subscription-State") ? Hdr::SubsState : Hdr::Other;
    default:
        return Hdr::Other;
    }
}

// A list value: each element, split at commas outside quotes and brackets only when needed.
template <typename Fn> bool ForEachElement(std::string_view value, Fn&& fn) {
    if (value.find(',') == std::string_view::npos) {
        return fn(value);
    }
    for (auto v : SplitList(value)) {
        if (!fn(v)) {
            return false;
        }
    }
    return true;
}

bool ParseStartLine(std::string_view line, Message& msg) {
    if (line.substr(0, 4) == "SIP/") {
        // Status-Line: SIP-Version SP Status-Code SP Reason-Phrase
        size_t sp1 = line.find(' ');
        if (sp1 == std::string_view::npos || line.substr(0, sp1) != "SIP/2.0") {
            return false;
        }
        std::string_view code = line.substr(sp1 + 1, 3);
        if (code.size() != 3 ||
            !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        if (line.size() > sp1 + 4 && line[sp1 + 4] != ' ') {
            return false;
        }
        msg.request = false;
        msg.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        if (msg.status < 100 || msg.status > 699) {
            return false;
        }
        msg.reason.assign(line.size() > sp1 + 5 ? line.substr(sp1 + 5) : std::string_view());
        for (char c : msg.reason) {
            if (c == '\0') {
                return false;
            }
        }
        return true;
    }
    // Request-Line: Method SP Request-URI SP SIP-Version, single spaces, nothing around.
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) {
        return false;
    }
    size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return false;
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view uri = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!IsToken(method) || version != "SIP/2.0" || uri.empty()) {
        return false;
    }
    if (!ParseUri(uri, msg.requestUri)) {
        return false;
    }
    // A Request-URI carries no headers part.
    if (msg.requestUri.hasHeaders) {
        return false;
    }
    msg.request = true;
    msg.method.assign(method);
    return true;
}

bool AddHeader(Message& msg, Hdr kind, std::string_view name, std::string_view value,
               long& contentLength) {
    if (kind == Hdr::Via) {
        return ForEachElement(value, [&msg](std::string_view v) {
            msg.vias.emplace_back();
            return ParseVia(v, msg.vias.back());
        });
    } else if (kind == Hdr::From || kind == Hdr::To) {
        auto& slot = kind == Hdr::From ? msg.from : msg.to;
        if (slot) {
            return false; // at most one
        }
        slot = std::make_unique<PartyHeader>();
        if (!ParseNameAddr(value, slot->addr)) {
            return false;
        }
        slot->valid = true;
    } else if (kind == Hdr::CallId) {
        if (!msg.callId.empty() || value.empty() ||
            value.find_first_of(" \t") != std::string_view::npos) {
            return false;
        }
        msg.callId.assign(value);
    } else if (kind == Hdr::CSeq) {
        if (!msg.cseqMethod.empty()) {
            return false;
        }
        size_t sp = value.find_first_of(" \t");
        if (sp == std::string_view::npos) {
            return false;
        }
        std::string_view num = value.substr(0, sp);
        std::string_view method = Trim(value.substr(sp));
        uint64_t n = 0;
        auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
        if (ec != std::errc() || p != num.data() + num.size() || n > 0xFFFFFFFFull ||
            !IsToken(method)) {
            return false;
        }
        msg.cseq = static_cast<uint32_t>(n);
        msg.cseqMethod.assign(method);
    } else if (kind == Hdr::MaxForwards) {
        int n = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || p != value.data() + value.size() || n < 0 || n > 255) {
            return false;
        }
        if (msg.maxForwards >= 0) {
            return false; // at most one
        }
        msg.maxForwards = n;
    } else if (kind == Hdr::Contact) {
        return ForEachElement(value, [&msg](std::string_view v) {
            msg.contacts.push_back(std::make_unique<ContactHeader>());
            ContactHeader& c = *msg.contacts.back();
            c.star = v == "*";
            return c.star || ParseNameAddr(v, c.addr);
        });
    } else if (kind == Hdr::Expires) {
        if (msg.expires) {
            return false;
        }
        msg.expires = std::make_unique<ExpiresHeader>();
        uint64_t n = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec == std::errc() && p == value.data() + value.size() && !value.empty()) {
            msg.expires->delta = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
            msg.expires->valid = true;
        } else if (ec == std::errc::result_out_of_range) {
            msg.expires->delta = 0xFFFFFFFFu;
            msg.expires->valid = true;
        }
        // A date form is kept as an Expires header without a delta.
    } else if (kind == Hdr::ContentLength) {
        if (contentLength >= 0) {
            return false;
        }
        long n = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (value.empty() || ec != std::errc() || p != value.data() + value.size() || n < 0) {
            return false;
        }
        contentLength = n;
    } else if (kind == Hdr::ContentType) {
        if (!msg.body) {
            msg.body = std::make_unique<Body>();
        }
        if (msg.body->contentType) {
            return false;
        }
        msg.body->contentType = std::make_unique<ContentTypeHeader>();
        if (!ParseContentType(value, *msg.body->contentType)) {
            return false;
        }
    } else if (kind == Hdr::Allow) {
        for (auto v : SplitList(value)) {
            if (v.empty()) {
                continue;
            }
            if (!IsToken(v)) {
                return false;
            }
            msg.allows.push_back(std::make_unique<AllowHeader>(AllowHeader{std::string(v)}));
        }
    } else if (kind == Hdr::SubsState) {
        if (msg.subsState) {
            return false;
        }
        msg.subsState = std::make_unique<SubsStateHeader>();
        size_t semi = value.find(';');
        std::string_view st = Trim(value.substr(0, semi));
        if (!IsToken(st)) {
            return false;
        }
        msg.subsState->substate.assign(st);
        if (semi != std::string_view::npos &&
            !ParseParams(value.substr(semi + 1), msg.subsState->params, false)) {
            return false;
        }
    } else {
        msg.others.push_back(OtherHeader{CanonicalName(name), std::string(value)});
    }
    return true;
}

} // namespace

std::unique_ptr<Message> ParseMessage(std::string_view data) {
    auto msg = std::make_unique<Message>();
    // Leading CRLFs before the start line are ignored (RFC 3261 section 7.5).
    while (data.size() >= 2 && data[0] == '\r' && data[1] == '\n') {
        data.remove_prefix(2);
    }
    // The head ends at the first empty line; lines end in CRLF (a bare LF is taken too).
    size_t headEnd = std::string_view::npos;
    size_t bodyStart = 0;
    for (size_t i = 0; i < data.size();) {
        const void* nl = std::memchr(data.data() + i, '\n', data.size() - i);
        if (nl == nullptr) {
            break;
        }
        size_t at = static_cast<size_t>(static_cast<const char*>(nl) - data.data());
        size_t lineLen = at - i;
        if (lineLen == 0 || (lineLen == 1 && data[i] == '\r')) {
            if (i == 0) {
                return nullptr; // no start line
            }
            headEnd = i - 1; // the LF that ended the last header line
            bodyStart = at + 1;
            break;
        }
        i = at + 1;
    }
    if (headEnd == std::string_view::npos) {
        return nullptr; // no end of the header section inside the datagram
    }
    std::string_view head = data.substr(0, headEnd);
    if (std::memchr(head.data(), '\0', head.size()) != nullptr) {
        return nullptr;
    }
    // Lines in place; a header folded over several lines is joined into `folded`.
    auto nextLine = [&head](size_t& pos, std::string_view& line) {
        if (pos > head.size()) {
            return false;
        }
        const void* nl = std::memchr(head.data() + pos, '\n', head.size() - pos);
        size_t end = nl == nullptr
                         ? head.size()
                         : static_cast<size_t>(static_cast<const char*>(nl) - head.data());
        line = head.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        pos = end + 1;
        return true;
    };
    size_t pos = 0;
    std::string_view line;
    if (!nextLine(pos, line) || !ParseStartLine(line, *msg)) {
        return nullptr;
    }
    if (pos <= head.size() && pos < head.size() && IsWs(head[pos])) {
        return nullptr; // the start line is never folded
    }
    long contentLength = -1;
    size_t count = 0;
    std::string folded;
    while (nextLine(pos, line)) {
        if (++count > kMaxHeaders) {
            return nullptr;
        }
        std::string_view text = line;
        if (pos < head.size() && IsWs(head[pos])) {
            folded.assign(line);
            std::string_view more;
            while (pos < head.size() && IsWs(head[pos]) && nextLine(pos, more)) {
                folded.push_back(' ');
                folded.append(Trim(more));
            }
            text = folded;
        }
        size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            return nullptr;
        }
        std::string_view name = Trim(text.substr(0, colon));
        if (!IsToken(name) ||
            !AddHeader(*msg, KindOf(name), name, Trim(text.substr(colon + 1)), contentLength)) {
            return nullptr;
        }
    }
    if (msg->vias.empty() || !msg->from || !msg->to || msg->callId.empty() ||
        msg->cseqMethod.empty()) {
        return nullptr;
    }
    if (msg->request && msg->cseqMethod != msg->method) {
        return nullptr;
    }
    std::string_view rest = data.substr(std::min(bodyStart, data.size()));
    if (contentLength >= 0) {
        if (static_cast<size_t>(contentLength) > rest.size()) {
            return nullptr; // the body claims more bytes than the datagram holds
        }
        rest = rest.substr(0, static_cast<size_t>(contentLength));
    }
    if (!rest.empty() || msg->body) {
        if (!msg->body) {
            msg->body = std::make_unique<Body>();
        }
        msg->body->text.assign(rest);
    }
    return msg;
}

} // namespace sipkit
