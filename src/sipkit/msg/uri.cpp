// URIs (sip, sips and other schemes), host and port, and name-addr / addr-spec values.
#include "sipkit/msg/parse.h"

#include <algorithm>
#include <charconv>

namespace sipkit {

namespace parse {

namespace {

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

} // namespace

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

bool ParseUri(std::string_view text, Uri& out, Budget& budget) {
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
    if (semi != std::string_view::npos &&
        !ParseParams(Tail(rest, semi + 1), out.params, true, budget)) {
        return false;
    }
    return true;
}

bool ParseNameAddr(std::string_view text, NameAddr& out, Budget& budget) {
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
        if (FindChar(uri, '<') != std::string_view::npos || !ParseUri(uri, out.uri, budget)) {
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
        if (!ParseUri(uri, out.uri, budget)) {
            return false;
        }
        rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi);
    }
    if (!rest.empty()) {
        if (rest[0] != ';') {
            return false;
        }
        if (!ParseParams(rest.substr(1), out.params, false, budget)) {
            return false;
        }
    }
    return true;
}

} // namespace parse

bool ParseUri(std::string_view text, Uri& out) {
    parse::Budget budget(text.size());
    return parse::ParseUri(text, out, budget);
}

bool ParseNameAddr(std::string_view text, NameAddr& out) {
    parse::Budget budget(text.size());
    return parse::ParseNameAddr(text, out, budget);
}

} // namespace sipkit
