// Test helpers: SIP texts written with LF line ends, sent with CRLF.
#pragma once

#include <string>

namespace sipkit_test {

// Replaces every "\n" by "\r\n", then "{LEN}" by the length of what follows the first empty
// line (the body).
inline std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\r\n";
        } else {
            out.push_back(c);
        }
    }
    size_t len = out.find("{LEN}");
    if (len != std::string::npos) {
        size_t body = out.find("\r\n\r\n");
        size_t bodyLen = body == std::string::npos ? 0 : out.size() - (body + 4);
        std::string n = std::to_string(bodyLen);
        out.replace(len, 5, n);
        // The replacement changes nothing after the empty line, so the count still holds.
    }
    return out;
}

} // namespace sipkit_test
