// Text helpers of the message model: case-insensitive comparison, trimming, unescaping, quoted
// strings, header texts handed in from outside and list values.
#include "sipkit/msg/parse.h"

namespace sipkit {

namespace parse {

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

} // namespace parse

using namespace parse;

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

std::vector<std::string_view> SplitList(std::string_view value) {
    std::vector<std::string_view> out;
    VisitList(value, [&out](std::string_view v) {
        out.push_back(v);
        return true;
    });
    return out;
}

} // namespace sipkit
