// Telephone events: the payload bytes, and the packets on the wire from a running session
// whose microphone buffers the test completes itself.
#include "media_test.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using mediatest::Bytes;
using mediatest::ParseRtp;
using mediatest::RecvFrom;
using mediatest::Rtp;
using mediatest::Udp;

TEST(TelephoneEventPayload, BytesPerDigit) {
    struct Case {
        char digit;
        int32_t count;
        int result;
        Bytes start, end;
    } cases[] = {
        {'7', 0, 0, {7, 0x0A, 0, 0}, {7, 0x8A, 0, 0}},
        {'*', 0, 0, {10, 0x0A, 0, 0}, {10, 0x8A, 0, 0}},
        {'#', 3, 0, {11, 0x0A, 0x01, 0xE0}, {11, 0x8A, 0x01, 0xE0}},
        {'A', 1, 0, {12, 0x0A, 0, 160}, {12, 0x8A, 0, 160}},
        {'d', 1, 0, {15, 0x0A, 0, 160}, {15, 0x8A, 0, 160}},
        {'0', 409, 0, {0, 0x0A, 0xFF, 0xA0}, {0, 0x8A, 0xFF, 0xA0}},
        // 410 x 160 = 65600 does not fit: the duration stays at the largest value.
        {'9', 410, 0, {9, 0x0A, 0xFF, 0xFF}, {9, 0x8A, 0xFF, 0xFF}},
        {'1', 100000, 0, {1, 0x0A, 0xFF, 0xFF}, {1, 0x8A, 0xFF, 0xFF}},
        {'E', 0, -1, {}, {}},
        {'x', 0, -1, {}, {}},
        {'\0', 0, -1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.digit << "' x" << c.count);
        g_dtmfCount = c.count;
        uint8_t p[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        int32_t len = -1;
        EXPECT_EQ(RTP_MakeDtmfEvent(c.digit, p, &len), c.result);
        if (c.result == 0) {
            EXPECT_EQ(len, 4);
            EXPECT_EQ(Bytes(p, p + 4), c.start);
        } else {
            EXPECT_EQ(len, 0);
        }
        EXPECT_EQ(RTP_MakeDtmfEventEnd(c.digit, p, &len), c.result);
        if (c.result == 0) {
            EXPECT_EQ(Bytes(p, p + 4), c.end);
        }
    }
    g_dtmfCount = 0;
}

// A running session on the manual microphone, sending to `peer`.
class EventWire : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::WaveSetBackend(platform::WaveBackend::Manual);
        g_dtmfSending = 0;
        ASSERT_TRUE(mediatest::StartOnFreePort(s));
        s.SetRemoteAddress("127.0.0.1", peer.Port());
        ASSERT_EQ(s.OpenAudio(), 0);
        s.ResetJitterAndPlay();
        s.EnableSend();
    }
    void TearDown() override {
        s.Close();
        platform::WaveSetBackend(platform::WaveBackend::FromEnvironment);
    }

    // Completes one microphone buffer (a quiet tone, so the audio is not silence).
    void Speak() {
        int16_t pcm[160];
        for (int i = 0; i < 160; i++)
            pcm[i] = static_cast<int16_t>((i % 20) * 100);
        ASSERT_TRUE(testutil::WaitFor([&] {
            return platform::WaveManualFillInput(s.m_hWaveIn, pcm, 160) == platform::kWaveOk;
        }));
    }

    // The next n packets of our source (or of the given SSRC: a BYE ends a source).
    std::vector<Rtp> Take(Udp& u, size_t n, uint32_t ssrc = 0) {
        std::vector<Rtp> v;
        while (v.size() < n) {
            Bytes b = RecvFrom(u, ssrc != 0 ? ssrc : s.GetLocalSSRC(), 5000);
            if (b.empty())
                break;
            v.push_back(ParseRtp(b));
        }
        return v;
    }

    void ExpectEvent(const std::vector<Rtp>& pk, size_t first, size_t n, uint8_t flags,
                     uint16_t duration, bool marker, uint32_t ts) {
        ASSERT_GE(pk.size(), first + n);
        for (size_t i = first; i < first + n; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pk[i].pt, 101);
            EXPECT_EQ(pk[i].marker, marker);
            EXPECT_EQ(pk[i].ts, ts);
            ASSERT_EQ(pk[i].payload.size(), 4u);
            EXPECT_EQ(pk[i].payload[0], 5);
            EXPECT_EQ(pk[i].payload[1], flags);
            EXPECT_EQ(pk[i].payload[2] << 8 | pk[i].payload[3], duration);
        }
    }

    Udp peer;
    CRtpAudioSession s;
};

TEST_F(EventWire, StartContinuationsEndOnOneTimestamp) {
    Speak();
    auto audio = Take(peer, 1);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].pt, 8);
    const uint32_t ts = audio[0].ts + 160;

    ASSERT_EQ(s.StartTelephoneEvent('5', 101), 0);
    constexpr int k = 4;
    for (int i = 0; i < k; i++)
        Speak();
    auto pk = Take(peer, 3 + k);
    ExpectEvent(pk, 0, 3, 0x0A, 0, true, ts);
    for (int i = 0; i < k; i++)
        ExpectEvent(pk, 3 + i, 1, 0x0A, static_cast<uint16_t>(160 * (i + 1)), false, ts);
    ASSERT_EQ(s.EndTelephoneEvent(), 0);
    auto end = Take(peer, 3);
    ExpectEvent(end, 0, 3, 0x8A, (k + 1) * 160, false, ts);
    EXPECT_EQ(g_dtmfCount, 1);

    // Audio resumes on the event's timestamp, then advances again.
    Speak();
    Speak();
    auto after = Take(peer, 2);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].pt, 8);
    EXPECT_EQ(after[0].ts, ts);
    EXPECT_EQ(after[1].ts, ts + 160);
    EXPECT_EQ(static_cast<uint16_t>(after[1].seq - audio[0].seq), 3 + k + 3 + 2);
}

TEST_F(EventWire, SendingOffKeepsStartAndEndOnly) {
    s.DisableSend();
    ASSERT_EQ(s.StartTelephoneEvent('5', 101), 0);
    Speak();
    Speak();
    auto pk = Take(peer, 3);
    ExpectEvent(pk, 0, 3, 0x0A, 0, true, pk.empty() ? 0 : pk[0].ts);
    EXPECT_EQ(g_dtmfCount, 0) << "no continuation while sending is off";
    ASSERT_EQ(s.EndTelephoneEvent(), 0);
    auto end = Take(peer, 3);
    ExpectEvent(end, 0, 3, 0x8A, 160, false, pk.empty() ? 0 : pk[0].ts);
    EXPECT_TRUE(RecvFrom(peer, s.GetLocalSSRC(), 200).empty());
}

TEST_F(EventWire, UnusableDigitsAndPayloadTypesSendNothing) {
    for (int pt : {72, 73, 128, -1, 300})
        EXPECT_EQ(s.StartTelephoneEvent('5', pt), -1) << pt;
    EXPECT_EQ(s.StartTelephoneEvent('e', 101), -1);
    EXPECT_EQ(g_dtmfSending, 0);
    EXPECT_TRUE(RecvFrom(peer, s.GetLocalSSRC(), 200).empty());
    EXPECT_EQ(s.EndTelephoneEvent(), 0) << "no event running: nothing to end";
    EXPECT_TRUE(RecvFrom(peer, s.GetLocalSSRC(), 100).empty());
}

// A stuck event (its stop lost) ends when the peer changes, audio closes or the session
// stops; the end packets go to the peer the event was sent to.
TEST_F(EventWire, StuckEventEndsOnAddressChangeCloseAndStop) {
    struct Case {
        const char* name;
        std::function<void(CRtpAudioSession&, uint16_t)> act;
    } cases[] = {
        {"address change",
         [](CRtpAudioSession& s, uint16_t other) { s.SetRemoteAddress("127.0.0.1", other); }},
        {"audio close", [](CRtpAudioSession& s, uint16_t) { s.CloseAudio(); }},
        {"session stop", [](CRtpAudioSession& s, uint16_t) { s.StopSession(); }},
    };
    Udp other;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!s.m_bRunning) {
            ASSERT_EQ(s.StartSession(), 0);
        }
        s.SetRemoteAddress("127.0.0.1", peer.Port());
        s.OpenAudio();
        s.EnableSend();
        while (!RecvFrom(peer, s.GetLocalSSRC(), 50).empty()) {
        }
        ASSERT_EQ(s.StartTelephoneEvent('5', 101), 0);
        const uint32_t eventSsrc = s.GetLocalSSRC();
        auto start = Take(peer, 3);
        ASSERT_EQ(start.size(), 3u);
        c.act(s, other.Port());
        EXPECT_EQ(g_dtmfSending, 0);
        auto end = Take(peer, 3, eventSsrc);
        ExpectEvent(end, 0, 3, 0x8A, 160, false, start[0].ts);
        // The next call's audio is audio again.
        if (s.m_bRunning) {
            s.SetRemoteAddress("127.0.0.1", peer.Port());
            s.OpenAudio();
            s.EnableSend();
            Speak();
            auto a = Take(peer, 1);
            ASSERT_EQ(a.size(), 1u);
            EXPECT_EQ(a[0].pt, 8);
        }
        EXPECT_TRUE(RecvFrom(other, eventSsrc, 100).empty())
            << "nothing of the event went to the new peer";
    }
}

} // namespace
