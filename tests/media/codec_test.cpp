// G.711 against a reference built here from the standard's segment tables, the codec
// switch's sizes per payload type, and a G.729 Annex A round trip.
#include "media/media.h"
#include "tone_share.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using testutil::ToneShare;

// ---- reference G.711, from the tables of the standard ----
// A-law: 13-bit magnitudes; segment 0 covers 0..31 in steps of 2, segment s >= 1 covers
// 16 * 2^s .. 32 * 2^s - 1 in steps of 2^s. The reconstruction is the middle of the step.
// The code's even bits are inverted and the sign bit is 1 for positive values.
uint8_t RefAlawEncode(int16_t x) {
    const int v = x >> 3; // 13-bit value
    const bool positive = v >= 0;
    const int m = positive ? v : -v - 1; // magnitude, 0..4095
    int seg = 0;
    while (seg < 7 && m >= (32 << seg))
        seg++;
    const int step = seg == 0 ? 2 : (1 << seg);
    const int base = seg == 0 ? 0 : (16 << seg);
    const int q = std::min((m - base) / step, 15);
    const int code = (positive ? 0x80 : 0) | (seg << 4) | q;
    return static_cast<uint8_t>(code ^ 0x55);
}

int16_t RefAlawDecode(uint8_t c) {
    const int code = c ^ 0x55;
    const int seg = (code >> 4) & 7, q = code & 15;
    const int step = seg == 0 ? 2 : (1 << seg);
    const int base = seg == 0 ? 0 : (16 << seg);
    const int mid13 = base + q * step + step / 2; // 13-bit magnitude
    return static_cast<int16_t>((code & 0x80) ? 8 * mid13 : -8 * mid13);
}

// µ-law: 14-bit magnitudes biased by 33; segment s covers biased values 32 * 2^s ..
// 64 * 2^s - 1 in steps of 2^(s+1); every bit of the code is inverted; sign bit 1 = negative
// before inversion.
uint8_t RefUlawEncode(int16_t x) {
    int v = x >> 2;
    const bool negative = v < 0;
    int m = negative ? -v : v;
    m = std::min(m, 8159) + 33;
    int seg = 0;
    while (seg < 7 && m >= (64 << seg))
        seg++;
    const int q = std::min((m - (32 << seg)) >> (seg + 1), 15);
    const int code = (negative ? 0x80 : 0) | (seg << 4) | q;
    return static_cast<uint8_t>(~code & 0xFF);
}

int16_t RefUlawDecode(uint8_t c) {
    const int code = ~c & 0xFF;
    const int seg = (code >> 4) & 7, q = code & 15;
    const int biased = (32 << seg) + q * (2 << seg) + (1 << seg); // middle of the step
    const int mag = 4 * (biased - 33);
    return static_cast<int16_t>((code & 0x80) ? -mag : mag);
}

TEST(G711, EveryInputMatchesTheReference) {
    for (int x = -32768; x <= 32767; x++) {
        const auto s = static_cast<int16_t>(x);
        ASSERT_EQ(G711_Linear2Alaw(s), RefAlawEncode(s)) << x;
        ASSERT_EQ(G711_Linear2Ulaw(s), RefUlawEncode(s)) << x;
    }
    for (int c = 0; c < 256; c++) {
        const auto b = static_cast<uint8_t>(c);
        ASSERT_EQ(G711_Alaw2Linear(b), RefAlawDecode(b)) << c;
        ASSERT_EQ(G711_Ulaw2Linear(b), RefUlawDecode(b)) << c;
    }
}

TEST(G711, ListedValuesAndRoundTrips) {
    struct Enc {
        int16_t x;
        uint8_t alaw, ulaw;
    };
    const Enc enc[] = {
        {0, 0xD5, 0xFF}, {-1, 0x55, 0x7E}, {32767, 0xAA, 0x80}, {-32768, 0x2A, 0x00}};
    for (const auto& e : enc) {
        EXPECT_EQ(G711_Linear2Alaw(e.x), e.alaw) << e.x;
        EXPECT_EQ(G711_Linear2Ulaw(e.x), e.ulaw) << e.x;
    }
    EXPECT_EQ(G711_Alaw2Linear(0xD5), 8);
    EXPECT_EQ(G711_Ulaw2Linear(0xFF), 0);
    // Every code decodes to a value that encodes back to the same code (µ-law 0x7F and 0xFF
    // are both zero).
    for (int c = 0; c < 256; c++) {
        const auto b = static_cast<uint8_t>(c);
        EXPECT_EQ(G711_Linear2Alaw(G711_Alaw2Linear(b)), b) << c;
        if (b != 0x7F) {
            EXPECT_EQ(G711_Linear2Ulaw(G711_Ulaw2Linear(b)), b) << c;
        }
    }
}

std::vector<int16_t> Tone(double hz, size_t n, double amp = 8000) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * hz * i / 8000.0)));
    return s;
}

TEST(CodecSwitch, EncodeSizesByPayloadType) {
    CRtpAudioSession s;
    const auto pcm = Tone(440, 160);
    struct Case {
        int32_t pt;
        int32_t bytes;
    } cases[] = {{PT_PCMU, 160},    {PT_PCMA, 160}, {PT_G729, 20},
                 {PT_RAW_PCM, 320}, {101, 320},     {3, 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pt);
        uint8_t out[640] = {};
        int32_t n = -1;
        s.Encode(pcm.data(), 320, out, &n, c.pt);
        EXPECT_EQ(n, c.bytes);
        if (c.pt != PT_PCMU && c.pt != PT_PCMA && c.pt != PT_G729) {
            EXPECT_EQ(std::memcmp(out, pcm.data(), 320), 0) << "copied unchanged";
        }
    }
    // The A-law bytes are those of the per-sample function; 640 bytes give 40 of G.729.
    uint8_t out[640];
    int32_t n = 0;
    s.Encode(pcm.data(), 320, out, &n, PT_PCMA);
    for (int i = 0; i < 160; i++)
        ASSERT_EQ(out[i], G711_Linear2Alaw(pcm[i]));
    const auto longer = Tone(440, 320);
    s.Encode(longer.data(), 640, out, &n, PT_G729);
    EXPECT_EQ(n, 40);
    s.Encode(longer.data(), 642, out, &n, PT_PCMA);
    EXPECT_EQ(n, 0) << "more than the buffer's room is refused";
}

TEST(CodecSwitch, DcOffsetAppliesToAlawOnly) {
    CRtpAudioSession s;
    const auto pcm = Tone(300, 160, 3000);
    uint8_t plain[160], shifted[160], ulaw0[160], ulaw1[160];
    int32_t n;
    s.Encode(pcm.data(), 320, plain, &n, PT_PCMA);
    s.Encode(pcm.data(), 320, ulaw0, &n, PT_PCMU);
    s.m_dcOffset = 500;
    s.Encode(pcm.data(), 320, shifted, &n, PT_PCMA);
    s.Encode(pcm.data(), 320, ulaw1, &n, PT_PCMU);
    s.m_dcOffset = 0;
    for (int i = 0; i < 160; i++)
        ASSERT_EQ(shifted[i], G711_Linear2Alaw(static_cast<int16_t>(pcm[i] - 500)));
    EXPECT_NE(std::memcmp(plain, shifted, 160), 0);
    EXPECT_EQ(std::memcmp(ulaw0, ulaw1, 160), 0) << "µ-law ignores the offset";
}

TEST(CodecSwitch, DecodeSizesAndOversizedPayloads) {
    CRtpAudioSession s;
    struct Case {
        int32_t pt, bytes, reported;
        bool written;
    } cases[] = {
        {PT_PCMA, 160, 320, true},  {PT_PCMU, 160, 320, true}, {PT_G729, 20, 320, true},
        {PT_G729, 30, 480, false},  {101, 4, 4, true},         {PT_RAW_PCM, 320, 320, true},
        {PT_PCMA, 161, 322, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pt << "/" << c.bytes);
        std::vector<uint8_t> payload(static_cast<size_t>(c.bytes), 0x12);
        int16_t pcm[160];
        std::fill(std::begin(pcm), std::end(pcm), int16_t(0x5A5A));
        int32_t n = -1;
        s.Decode(payload.data(), c.bytes, pcm, &n, c.pt);
        EXPECT_EQ(n, c.reported);
        EXPECT_EQ(pcm[0] != int16_t(0x5A5A), c.written);
    }
}

TEST(CodecSwitch, G729RoundTripKeepsA1kHzTone) {
    CRtpAudioSession s;
    const auto in = Tone(1000, 160 * 50);
    std::vector<int16_t> out;
    for (size_t f = 0; f < 50; f++) {
        uint8_t payload[20];
        int32_t n = 0;
        s.Encode(in.data() + 160 * f, 320, payload, &n, PT_G729);
        ASSERT_EQ(n, 20);
        int16_t pcm[160];
        int32_t m = 0;
        s.Decode(payload, n, pcm, &m, PT_G729);
        ASSERT_EQ(m, 320);
        out.insert(out.end(), pcm, pcm + 160);
    }
    // Past the codec's start-up, the output is mostly the tone at about the input's power.
    const size_t skip = 160 * 10, n = out.size() - skip;
    double pin = 0, pout = 0;
    for (size_t i = skip; i < out.size(); i++) {
        pin += static_cast<double>(in[i]) * in[i];
        pout += static_cast<double>(out[i]) * out[i];
    }
    EXPECT_GT(ToneShare(out.data() + skip, n, 1000), 0.8);
    EXPECT_GT(pout / pin, 0.5);
    EXPECT_LT(pout / pin, 2.0);
}

} // namespace
