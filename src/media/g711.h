// G.711 A-law and µ-law conversion between 16-bit linear samples and 8-bit codes.
// The conversions follow the standard's segment tables; they are computed once, at compile
// time, into lookup tables, so each conversion is one table read.
#pragma once

#include <array>
#include <cstdint>

namespace g711 {

// Upper ends of the eight segments: A-law on 13-bit values, µ-law on biased 14-bit values.
inline constexpr int16_t kAlawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
inline constexpr int16_t kUlawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
inline constexpr int kUlawBias = 0x84;
inline constexpr int kUlawClip = 8159;

constexpr int Segment(int value, const int16_t* ends) {
    for (int i = 0; i < 8; i++)
        if (value <= ends[i])
            return i;
    return 8;
}

// A-law of a 13-bit value (the sample shifted right by 3).
constexpr uint8_t AlawFrom13(int v) {
    int mask = 0xD5; // sign bit set for positive values, even bits inverted
    if (v < 0) {
        mask = 0x55;
        v = -v - 1;
    }
    const int seg = Segment(v, kAlawSegEnd);
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    const int code = (seg << 4) | ((seg < 2 ? v >> 1 : v >> seg) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

// µ-law of a 14-bit value (the sample shifted right by 2).
constexpr uint8_t UlawFrom14(int v) {
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    if (v > kUlawClip)
        v = kUlawClip;
    v += kUlawBias >> 2;
    const int seg = Segment(v, kUlawSegEnd);
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    const int code = (seg << 4) | ((v >> (seg + 1)) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

constexpr int16_t AlawDecode(uint8_t code) {
    code ^= 0x55;
    int t = (code & 0x0F) << 4;
    const int seg = (code & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((code & 0x80) ? t : -t);
}

constexpr int16_t UlawDecode(uint8_t code) {
    code = static_cast<uint8_t>(~code);
    int t = ((code & 0x0F) << 3) + kUlawBias;
    t <<= (code & 0x70) >> 4;
    return static_cast<int16_t>((code & 0x80) ? kUlawBias - t : t - kUlawBias);
}

// Encode tables indexed by the shifted sample offset to be non-negative.
inline constexpr auto kAlawEncode = [] {
    std::array<uint8_t, 8192> t{};
    for (int i = 0; i < 8192; i++)
        t[i] = AlawFrom13(i - 4096);
    return t;
}();
inline constexpr auto kUlawEncode = [] {
    std::array<uint8_t, 16384> t{};
    for (int i = 0; i < 16384; i++)
        t[i] = UlawFrom14(i - 8192);
    return t;
}();
inline constexpr auto kAlawDecode = [] {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; i++)
        t[i] = AlawDecode(static_cast<uint8_t>(i));
    return t;
}();
inline constexpr auto kUlawDecode = [] {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; i++)
        t[i] = UlawDecode(static_cast<uint8_t>(i));
    return t;
}();

} // namespace g711

inline uint8_t G711_Linear2Alaw(int16_t sample) {
    return g711::kAlawEncode[(sample >> 3) + 4096];
}
inline int16_t G711_Alaw2Linear(uint8_t code) {
    return g711::kAlawDecode[code];
}
inline uint8_t G711_Linear2Ulaw(int16_t sample) {
    return g711::kUlawEncode[(sample >> 2) + 8192];
}
inline int16_t G711_Ulaw2Linear(uint8_t code) {
    return g711::kUlawDecode[code];
}
