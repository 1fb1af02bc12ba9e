#include "media/g711.h"

namespace {

// Upper ends of the eight segments: A-law on 13-bit values, µ-law on biased 14-bit values.
constexpr int16_t kAlawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int16_t kUlawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 8159;

int Segment(int value, const int16_t* ends) {
    for (int i = 0; i < 8; i++)
        if (value <= ends[i])
            return i;
    return 8;
}

} // namespace

uint8_t G711_Linear2Alaw(int16_t sample) {
    int v = sample >> 3;
    int mask;
    if (v >= 0) {
        mask = 0xD5; // sign bit set for positive values, even bits inverted
    } else {
        mask = 0x55;
        v = -v - 1;
    }
    const int seg = Segment(v, kAlawSegEnd);
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = seg << 4;
    code |= seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
    return static_cast<uint8_t>(code ^ mask);
}

int16_t G711_Alaw2Linear(uint8_t code) {
    code ^= 0x55;
    int t = (code & 0x0F) << 4;
    const int seg = (code & 0x70) >> 4;
    switch (seg) {
    case 0:
        t += 8;
        break;
    case 1:
        t += 0x108;
        break;
    default:
        t += 0x108;
        t <<= seg - 1;
    }
    return static_cast<int16_t>((code & 0x80) ? t : -t);
}

uint8_t G711_Linear2Ulaw(int16_t sample) {
    int v = sample >> 2;
    int mask;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    } else {
        mask = 0xFF;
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

int16_t G711_Ulaw2Linear(uint8_t code) {
    code = static_cast<uint8_t>(~code);
    int t = ((code & 0x0F) << 3) + kUlawBias;
    t <<= (code & 0x70) >> 4;
    return static_cast<int16_t>((code & 0x80) ? kUlawBias - t : t - kUlawBias);
}
