// SIP message parser: request and status lines, folded and compact headers, header lists,
// URIs and name-addr, Content-Length bounded by the datagram.
#include "sipkit/msg/message.h"

#include "sipkit/msg/chars.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sipkit {

namespace {

constexpr size_t kMaxHeaders = 500;
constexpr size_t npos = std::string_view::npos;

inline bool IsWs(char c) {
    return c == ' ' || c == '\t';
}

inline bool IsTrimmed(char c) {
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

// Parts of a view whose bounds the caller has checked (substr checks them again and may throw).
inline std::string_view Mid(std::string_view s, size_t pos, size_t n) {
    return std::string_view(s.data() + pos, n);
}
inline std::string_view Head(std::string_view s, size_t n) {
    return std::string_view(s.data(), std::min(n, s.size()));
}
inline std::string_view Tail(std::string_view s, size_t pos) {
    return std::string_view(s.data() + pos, s.size() - pos);
}

inline std::string_view TrimView(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsTrimmed(s[b])) {
        ++b;
    }
    while (e > b && IsTrimmed(s[e - 1])) {
        --e;
    }
    return Mid(s, b, e - b);
}

#if defined(__SSE2__)
// Walks [i, n) in 16-byte blocks, n >= 16; hits(at) is the match mask of the block at `at`. The
// last partial block is read as the block that ends at n, so nothing past the text is read.
template <class Hits> inline size_t ScanBlocks(size_t n, size_t i, Hits hits) {
    for (; i + 16 <= n; i += 16) {
        unsigned mask = hits(i);
        if (mask != 0) {
            return i + static_cast<size_t>(std::countr_zero(mask));
        }
    }
    if (i < n) {
        // The last n - i bytes are the top bits of the block that ends at n.
        unsigned mask = hits(n - 16) >> (16 - (n - i));
        if (mask != 0) {
            return i + static_cast<size_t>(std::countr_zero(mask));
        }
    }
    return npos;
}
#endif

// Position of the first of up to four characters at or after `from` (npos when none): 16
// bytes at a time where the CPU has SSE2, the last block overlapping the one before so no
// byte past the text is read; no library call for the short header fields.
inline size_t FindAny(std::string_view s, size_t from, char a, char b, char c, char d) {
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = from;
#if defined(__SSE2__)
    if (n >= 16 && i < n) {
        const __m128i va = _mm_set1_epi8(a);
        const __m128i vb = _mm_set1_epi8(b);
        const __m128i vc = _mm_set1_epi8(c);
        const __m128i vd = _mm_set1_epi8(d);
        auto hits = [&](size_t at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        };
        return ScanBlocks(n, i, hits);
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == a || p[i] == b || p[i] == c || p[i] == d) {
            return i;
        }
    }
    return npos;
}

inline size_t FindChar(std::string_view s, char c, size_t from = 0) {
    const char* p = s.data();
    const size_t n = s.size();
#if defined(__SSE2__)
    if (n >= 16 && from < n) {
        const __m128i vc = _mm_set1_epi8(c);
        auto hits = [&](size_t at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vc)));
        };
        return ScanBlocks(n, from, hits);
    }
#endif
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == c) {
            return i;
        }
    }
    return npos;
}

inline size_t FindWs(std::string_view s, size_t from = 0) {
    for (size_t i = from; i < s.size(); ++i) {
        if (IsWs(s[i])) {
            return i;
        }
    }
    return npos;
}

inline bool IsTokenChar(char c) {
    return chars::Is(c, chars::kToken);
}

// Every character of s in the class (a single class bit); no early exit, so no branch per byte.
inline bool AllIn(std::string_view s, uint8_t cls) {
    uint8_t all = cls;
    for (char c : s) {
        all &= chars::kTable[static_cast<unsigned char>(c)];
    }
    return all != 0;
}

inline bool IsToken(std::string_view s) {
    return !s.empty() && AllIn(s, chars::kToken);
}

inline bool IsHex(char c) {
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

// The whole text as a number, as std::from_chars reads it; short digit runs without the call.
template <typename T> bool ParseWhole(std::string_view s, T& out) {
    if (!s.empty() && s.size() <= 9) {
        uint32_t v = 0;
        size_t i = 0;
        for (; i < s.size(); ++i) {
            unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
            if (d > 9) {
                break;
            }
            v = v * 10 + d;
        }
        if (i == s.size()) {
            out = static_cast<T>(v);
            return true;
        }
    }
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) {
        return false;
    }
    out = v;
    return true;
}

bool ParsePort(std::string_view s, int& port) {
    if (s.empty() || s.size() > 5) {
        return false;
    }
    int v = 0;
    if (!ParseWhole(s, v) || v < 0 || v > 65535) {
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
        size_t e = FindChar(s, ']');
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
        size_t c = FindChar(s, ':');
        h = Head(s, c);
        rest = c == npos ? std::string_view() : Tail(s, c);
        if (h.empty()) {
            return false;
        }
        if (!AllIn(h, chars::kHost)) {
            return false;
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
        // Find the end of this parameter: ';' outside quotes; note the first '='.
        size_t j = i;
        size_t eqAt = npos;
        bool inQuote = false;
        while (true) {
            j = inQuote ? FindAny(s, j, '\\', '"', '=', '=') : FindAny(s, j, ';', '"', '=', '=');
            if (j == npos) {
                j = s.size();
                break;
            }
            char c = s[j];
            if (c == '=') {
                if (eqAt == npos) {
                    eqAt = j;
                }
            } else if (!inQuote) {
                if (c == ';') {
                    break;
                }
                inQuote = true; // '"'
            } else if (c == '"') {
                inQuote = false;
            } else if (j + 1 < s.size()) { // '\\' escapes the next character
                ++j;
                if (s[j] == '=' && eqAt == npos) {
                    eqAt = j;
                }
            }
            ++j;
        }
        if (inQuote) {
            return false;
        }
        std::string_view name = TrimView(Mid(s, i, (eqAt == npos ? j : eqAt) - i));
        if (uriParams ? !CheckEscaped(name, chars::kParam) || name.empty() : !IsToken(name)) {
            return false;
        }
        std::string_view v;
        if (eqAt != npos) {
            v = TrimView(Mid(s, eqAt + 1, j - eqAt - 1));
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
        }
        if (out.empty()) {
            out.reserve(4);
        }
        Param& param = out.emplace_back();
        param.name.assign(name);
        if (eqAt != npos) {
            param.value.assign(v);
            param.hasValue = true;
        }
        if (j >= s.size()) {
            break;
        }
        i = j + 1;
    }
    return true;
}

// Back to the default value, keeping the storage the object already has.
void Reset(Params& p) {
    p.clear();
}

void Reset(Uri& u) {
    u.scheme.clear();
    u.user.clear();
    u.password.clear();
    u.hasUser = false;
    u.hasPassword = false;
    u.host.clear();
    u.port = 0;
    Reset(u.params);
    u.headers.clear();
    u.hasHeaders = false;
    u.opaque.clear();
}

void Reset(NameAddr& a) {
    a.display.clear();
    Reset(a.uri);
    a.angle = false;
    Reset(a.params);
}

// A header name (token characters only) against a known name in lower case. For token
// characters, setting bit 0x20 maps exactly the upper-case letters onto the lower-case ones.
bool TokenNameIs(std::string_view token, std::string_view lower) {
    if (token.size() != lower.size()) {
        return false;
    }
    size_t i = 0;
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
    return TrimView(s);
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

namespace {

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
            break;
        }
    }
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
        if (k.size() == name.size() && chars::Lower(k[0]) == chars::Lower(name[0]) &&
            IEquals(name, k)) {
            return k;
        }
    }
    return name;
}

// CanonicalView for a header name made of token characters only, without the table walk.
std::string_view CanonicalTokenView(std::string_view name) {
    if (name.size() == 1) {
        return CanonicalView(name);
    }
    auto pick = [name](std::initializer_list<std::string_view> known) {
        for (std::string_view k : known) {
            // The known names are letters and '-': their lower case is k with bit 0x20 set.
            size_t i = 0;
            while (i < k.size() &&
                   static_cast<char>(name[i] | 0x20) == static_cast<char>(k[i] | 0x20)) {
                ++i;
            }
            if (i == k.size()) {
                return k;
            }
        }
        return name;
    };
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
        return name;
    }
}

} // namespace

std::string CanonicalName(std::string_view name) {
    return std::string(CanonicalView(name));
}

bool ParseUri(std::string_view text, Uri& out) {
    Reset(out);
    size_t colon = FindChar(text, ':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    std::string_view scheme = Head(text, colon);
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
    std::string_view rest = Tail(text, colon + 1);
    if (std::string_view(out.scheme) != "sip" && std::string_view(out.scheme) != "sips") {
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
    size_t at = FindChar(rest, '@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = Head(rest, at);
        size_t pc = FindChar(userinfo, ':');
        std::string_view user = Head(userinfo, pc);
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
        rest = Tail(rest, at + 1);
    }
    size_t q = FindChar(rest, '?');
    if (q != std::string_view::npos) {
        std::string_view headers = Tail(rest, q + 1);
        rest = Head(rest, q);
        if (!CheckEscaped(headers, chars::kHeader)) {
            return false;
        }
        out.headers.assign(headers);
        out.hasHeaders = true;
    }
    size_t semi = FindChar(rest, ';');
    if (!ParseHostPort(Head(rest, semi), out.host, out.port)) {
        return false;
    }
    if (semi != std::string_view::npos && !ParseParams(Tail(rest, semi + 1), out.params, true)) {
        return false;
    }
    return true;
}

bool ParseNameAddr(std::string_view text, NameAddr& out) {
    Reset(out);
    text = TrimView(text);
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
        std::string_view after = TrimView(text.substr(n));
        if (after.empty() || after[0] != '<') {
            return false;
        }
        lt = text.size() - after.size();
    } else {
        lt = FindChar(text, '<');
        if (lt != std::string_view::npos) {
            std::string_view disp = TrimView(text.substr(0, lt));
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
        size_t gt = FindChar(text, '>', lt);
        if (gt == std::string_view::npos) {
            return false;
        }
        std::string_view uri = Mid(text, lt + 1, gt - lt - 1);
        if (FindChar(uri, '<') != std::string_view::npos || !ParseUri(uri, out.uri)) {
            return false;
        }
        out.angle = true;
        rest = TrimView(Tail(text, gt + 1));
    } else {
        // addr-spec: parameters after the URI belong to the header; the URI has no '?' or ','.
        size_t semi = FindChar(text, ';');
        std::string_view uri = TrimView(text.substr(0, semi));
        for (char c : uri) {
            if (c == ' ' || c == '\t' || c == ',' || c == '?' || c == '>') {
                return false;
            }
        }
        if (!ParseUri(uri, out.uri)) {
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
    out.protocol.clear();
    out.host.clear();
    out.port = 0;
    Reset(out.params);
    text = TrimView(text);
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
    std::string_view rest = TrimView(text.substr(i));
    size_t semi = FindChar(rest, ';');
    std::string_view hp = TrimView(rest.substr(0, semi));
    // White space is allowed around the colon of sent-by, never inside the host.
    if (FindWs(hp) == std::string_view::npos) {
        if (!ParseHostPort(hp, out.host, out.port)) {
            return false;
        }
    } else {
        size_t colon = FindChar(hp, ':');
        if (colon == std::string_view::npos ||
            FindWs(TrimView(hp.substr(0, colon))) != std::string_view::npos) {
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
    out.type.clear();
    out.subtype.clear();
    Reset(out.params);
    text = TrimView(text);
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
    if (semi != std::string_view::npos && !ParseParams(text.substr(semi + 1), out.params, false)) {
        return false;
    }
    return true;
}

namespace {

// Calls fn with each element of a list value, split at commas outside quotes and angle brackets,
// trimmed; stops at the first element fn refuses.
template <typename Fn> bool VisitList(std::string_view value, Fn&& fn) {
    size_t start = 0;
    bool inQuote = false;
    int angle = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        i = inQuote ? FindAny(value, i, '\\', '"', '"', '"')
                    : FindAny(value, i, ',', '"', '<', '>');
        if (i == npos) {
            break;
        }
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
            if (!fn(TrimView(Mid(value, start, i - start)))) {
                return false;
            }
            start = i + 1;
        }
    }
    return fn(TrimView(Tail(value, start)));
}

} // namespace

std::vector<std::string_view> SplitList(std::string_view value) {
    std::vector<std::string_view> out;
    VisitList(value, [&out](std::string_view v) {
        out.push_back(v);
        return true;
    });
    return out;
}

bool SplitHeader(std::string_view text, std::string& name, std::string& value) {
    size_t colon = FindChar(text, ':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view n = TrimView(text.substr(0, colon));
    if (!IsToken(n)) {
        return false;
    }
    name = CanonicalName(n);
    value.assign(TrimView(text.substr(colon + 1)));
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

// The headers the model holds as objects, by name (a token; long or compact form).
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
    if (FindChar(value, ',') == std::string_view::npos) {
        return fn(value);
    }
    return VisitList(value, fn);
}

bool ParseStartLine(std::string_view line, Message& msg) {
    if (line.substr(0, 4) == "SIP/") {
        // Status-Line: SIP-Version SP Status-Code SP Reason-Phrase
        size_t sp1 = FindChar(line, ' ');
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
    size_t sp1 = FindChar(line, ' ');
    if (sp1 == std::string_view::npos) {
        return false;
    }
    size_t sp2 = FindChar(line, ' ', sp1 + 1);
    if (sp2 == std::string_view::npos || FindChar(line, ' ', sp2 + 1) != std::string_view::npos) {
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
        if (!msg.callId.empty() || value.empty() || FindWs(value) != std::string_view::npos) {
            return false;
        }
        msg.callId.assign(value);
    } else if (kind == Hdr::CSeq) {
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
        msg.allows.reserve(msg.allows.size() + 1 +
                           static_cast<size_t>(std::count(value.begin(), value.end(), ',')));
        return VisitList(value, [&msg](std::string_view v) {
            if (v.empty()) {
                return true;
            }
            if (!IsToken(v)) {
                return false;
            }
            msg.allows.push_back(std::make_unique<AllowHeader>(AllowHeader{std::string(v)}));
            return true;
        });
    } else if (kind == Hdr::SubsState) {
        if (msg.subsState) {
            return false;
        }
        msg.subsState = std::make_unique<SubsStateHeader>();
        size_t semi = FindChar(value, ';');
        std::string_view st = TrimView(value.substr(0, semi));
        if (!IsToken(st)) {
            return false;
        }
        msg.subsState->substate.assign(st);
        if (semi != std::string_view::npos &&
            !ParseParams(value.substr(semi + 1), msg.subsState->params, false)) {
            return false;
        }
    } else {
        if (msg.others.empty()) {
            msg.others.reserve(8);
        }
        OtherHeader& h = msg.others.emplace_back();
        h.name.assign(CanonicalTokenView(name));
        h.value.assign(value);
    }
    return true;
}

} // namespace

std::unique_ptr<Message> ParseMessage(std::string_view data) {
    // Leading CRLFs before the start line are ignored (RFC 3261 section 7.5).
    while (data.size() >= 2 && data[0] == '\r' && data[1] == '\n') {
        data.remove_prefix(2);
    }
    // One pass over the lines of the head, which ends at the first empty line; lines end in CRLF
    // (a bare LF is taken too). `pos` is where the next line starts, `lineEnd` where its LF is.
    const char* base = data.data();
    const size_t size = data.size();
    auto findLf = [base, size](size_t from) {
        const void* nl = std::memchr(base + from, '\n', size - from);
        return nl == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(nl) - base);
    };
    auto lineAt = [base](size_t from, size_t lf) {
        size_t end = lf;
        if (end > from && base[end - 1] == '\r') {
            --end;
        }
        return std::string_view(base + from, end - from);
    };
    auto isEmptyLine = [base](size_t from, size_t lf) {
        return lf == from || (lf == from + 1 && base[from] == '\r');
    };
    if (size == 0) {
        return nullptr;
    }
    size_t lf = findLf(0);
    if (lf == npos || isEmptyLine(0, lf)) {
        return nullptr; // no start line, or no line end at all
    }
    auto msg = std::make_unique<Message>();
    if (!ParseStartLine(lineAt(0, lf), *msg)) {
        return nullptr;
    }
    size_t pos = lf + 1;
    if (pos < size && IsWs(base[pos])) {
        return nullptr; // the start line is never folded
    }
    long contentLength = -1;
    size_t count = 0;
    std::string folded;
    size_t bodyStart = npos;
    while (pos < size) {
        lf = findLf(pos);
        if (lf == npos) {
            return nullptr; // no end of the header section inside the datagram
        }
        if (isEmptyLine(pos, lf)) {
            bodyStart = lf + 1;
            break;
        }
        if (++count > kMaxHeaders) {
            return nullptr;
        }
        std::string_view text = lineAt(pos, lf);
        pos = lf + 1;
        if (pos < size && IsWs(base[pos])) {
            folded.assign(text);
            while (pos < size && IsWs(base[pos])) {
                lf = findLf(pos);
                if (lf == npos) {
                    return nullptr;
                }
                folded.push_back(' ');
                folded.append(TrimView(lineAt(pos, lf)));
                pos = lf + 1;
            }
            text = folded;
        }
        size_t colon = FindChar(text, ':');
        if (colon == npos) {
            return nullptr;
        }
        std::string_view name = TrimView(Head(text, colon));
        if (!IsToken(name) ||
            !AddHeader(*msg, KindOf(name), name, TrimView(Tail(text, colon + 1)), contentLength)) {
            return nullptr;
        }
    }
    if (bodyStart == npos) {
        return nullptr; // no end of the header section inside the datagram
    }
    if (std::memchr(base, '\0', bodyStart) != nullptr) {
        return nullptr;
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
