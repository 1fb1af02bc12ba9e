// Character classes of the SIP grammar as one lookup table.
#pragma once

#include <array>
#include <cstdint>

namespace sipkit::chars {

enum : uint8_t {
    kAlnum = 1,
    kToken = 2,    // token (RFC 3261 25.1)
    kUser = 4,     // unreserved / user-unreserved
    kPassword = 8, // unreserved / "&=+$,"
    kParam = 16,   // paramchar and hnv-unreserved, without '%'
    kHex = 32,
    kHost = 64,    // alnum, '-', '.'
    kHeader = 128, // hname / hvalue of URI headers, without '%'
};

constexpr std::array<uint8_t, 256> MakeTable() {
    std::array<uint8_t, 256> t{};
    auto add = [&t](const char* set, uint8_t cls) {
        for (const char* p = set; *p != '\0'; ++p) {
            t[static_cast<unsigned char>(*p)] |= cls;
        }
    };
    for (int c = 0; c < 256; ++c) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum) {
            t[c] |= kAlnum | kToken | kUser | kPassword | kParam | kHost | kHeader;
        }
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            t[c] |= kHex;
        }
    }
    add("-.!%*_+`'~", kToken);
    add("-_.!~*'()&=+$,;?/", kUser);
    add("-_.!~*'()&=+$,", kPassword);
    add("-_.!~*'()[]/:&+$", kParam);
    add("-.", kHost);
    add("-_.!~*'()[]/:&+$?=", kHeader);
    return t;
}

inline constexpr std::array<uint8_t, 256> kTable = MakeTable();

inline bool Is(char c, uint8_t cls) {
    return (kTable[static_cast<unsigned char>(c)] & cls) != 0;
}
inline char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

} // namespace sipkit::chars
