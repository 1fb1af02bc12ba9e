// Jitter buffer and playout against the manual output device: the test completes the
// device's buffers itself, so the queue thresholds of the playout step are exact.
#include "media/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using platform::WaveBackend;

// A raw-PCM frame whose samples all carry the frame's id.
int16_t IdOf(uint32_t seq) {
    return static_cast<int16_t>(seq % 30000 + 1);
}

class Playout : public ::testing::Test {
  public:
    void SetUp() override {
        platform::WaveSetBackend(WaveBackend::Manual);
        ASSERT_EQ(s.OpenAudio(), 0);
        s.ResetJitterAndPlay();
    }
    void TearDown() override {
        s.CloseAudio();
        platform::WaveSetBackend(WaveBackend::FromEnvironment);
    }

    int32_t Put(uint32_t seq, int32_t len = 320, int32_t pt = PT_RAW_PCM) {
        std::vector<uint8_t> d(static_cast<size_t>(std::max(len, 1)));
        if (pt == PT_RAW_PCM) {
            for (size_t i = 0; i + 1 < d.size(); i += 2) {
                const int16_t v = IdOf(seq);
                d[i] = static_cast<uint8_t>(v);
                d[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
            }
        } else {
            std::fill(d.begin(), d.end(), uint8_t(0xD5)); // A-law 8
        }
        return s.JitterPut(d.data(), pt, len, seq);
    }

    // Frames already queued in the output device, with id 7777.
    void Preload(int n) {
        std::vector<int16_t> f(160, 7777);
        for (int i = 0; i < n; i++)
            s.PlayFrame(f.data(), 320, 0);
    }

    // Completes every queued output buffer and gives the first sample of each, in order.
    std::vector<int> Played() {
        std::vector<int> ids;
        std::vector<uint8_t> b;
        while (platform::WaveManualCompleteOutput(s.m_hWaveOut, &b) == platform::kWaveOk)
            ids.push_back(static_cast<int16_t>(b[0] | b[1] << 8));
        return ids;
    }

    std::vector<uint32_t> Remaining() {
        std::vector<uint32_t> r;
        for (int i = 0; i < kJitterSlots; i++)
            if (s.m_jitter.len[i])
                r.push_back(s.m_jitter.seq[i]);
        std::sort(r.begin(), r.end());
        return r;
    }

    CRtpAudioSession s;
};

std::vector<int> Ids(std::initializer_list<uint32_t> seqs) {
    std::vector<int> v;
    for (uint32_t q : seqs)
        v.push_back(IdOf(q));
    return v;
}

std::vector<uint32_t> Range(uint32_t a, uint32_t b) {
    std::vector<uint32_t> v;
    for (uint32_t q = a; q <= b; q++)
        v.push_back(q);
    return v;
}

TEST_F(Playout, JitterAndPlayoutTable) {
    struct Case {
        const char* name;
        uint32_t lastSeq;
        int32_t playing;
        std::vector<uint32_t> puts;
        int preload;
        // What the case does after the puts; by default one playout step.
        std::function<void(Playout&)> act;
        std::vector<int> played;
        std::vector<uint32_t> remaining;
        uint32_t lastSeqAfter;
        int32_t playingAfter;
    };
    const std::vector<int> q2 = {7777, 7777};
    const Case cases[] = {
        {"7 packets after a clear: nothing plays",
         0,
         0,
         Range(1000, 1006),
         0,
         nullptr,
         {},
         Range(1000, 1006),
         0,
         0},
        {"the 8th starts playout from the lowest",
         0,
         0,
         Range(1000, 1007),
         0,
         nullptr,
         Ids({1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}),
         {},
         1007,
         1},
        {"lastSeq 100 with 103, 105, 200: two silent frames, then 103",
         100,
         1,
         {103, 105, 200},
         0,
         nullptr,
         {0, 0, IdOf(103)},
         {105, 200},
         103,
         1},
        {"more than 2 frames queued: the gap waits for the device",
         100,
         1,
         {103},
         3,
         nullptr,
         {7777, 7777, 7777},
         {103},
         100,
         1},
        {"2 frames queued: the gap is filled",
         100,
         1,
         {102},
         2,
         nullptr,
         {7777, 7777, 0, IdOf(102)},
         {},
         102,
         1},
        {"a gap of 16 gets 16 silent frames",
         100,
         1,
         Range(117, 121),
         0,
         nullptr,
         [] {
             std::vector<int> v(16, 0);
             for (uint32_t q = 117; q <= 121; q++)
                 v.push_back(IdOf(q));
             return v;
         }(),
         {},
         121,
         1},
        {"a gap of 17 is jumped without silence",
         100,
         1,
         Range(118, 122),
         0,
         nullptr,
         Ids({118, 119, 120, 121, 122}),
         {},
         122,
         1},
        {"sweep after playing: 150, 95 and 251 go, 152..250 stay",
         149,
         1,
         {150, 150, 95, 251, 152, 250},
         0,
         nullptr,
         Ids({150}),
         {152, 250},
         150,
         1},
        {"skip with 200..207 from 100 takes 200",
         100,
         1,
         Range(200, 207),
         0,
         [](Playout& t) {
             uint8_t out[320];
             int32_t pt, len;
             uint32_t seq = 0;
             EXPECT_EQ(t.s.JitterGet(out, &pt, &len, &seq, 1), 0);
             EXPECT_EQ(seq, 200u);
             EXPECT_EQ(t.s.JitterGet(out, &pt, &len, &seq, 0), 0) << "201 is next now";
         },
         {},
         Range(202, 207),
         201,
         1},
        {"skip with 200..203 from 100 takes nothing",
         100,
         1,
         Range(200, 203),
         0,
         [](Playout& t) {
             uint8_t out[320];
             int32_t pt, len;
             uint32_t seq;
             EXPECT_EQ(t.s.JitterGet(out, &pt, &len, &seq, 1), -1);
             EXPECT_EQ(t.s.JitterGet(out, &pt, &len, &seq, 0), -2);
         },
         {},
         Range(200, 203),
         100,
         1},
        {"skip prefers the window over the lowest",
         100,
         1,
         {90, 91, 92, 93, 110, 104},
         0,
         [](Playout& t) {
             uint8_t out[320];
             int32_t pt, len;
             uint32_t seq = 0;
             EXPECT_EQ(t.s.JitterGet(out, &pt, &len, &seq, 1), 0);
             EXPECT_EQ(seq, 104u);
         },
         {},
         {90, 91, 92, 93, 110},
         104,
         1},
        {"nothing buffered and 1 queued: back to prefill", 5, 1, {}, 1, nullptr, {7777}, {}, 5, 0},
        {"nothing buffered and 2 queued: still playing", 5, 1, {}, 2, nullptr, q2, {}, 5, 1},
        {"17th packet replaces the earliest arrival",
         0,
         0,
         [] {
             std::vector<uint32_t> v = {5};
             for (uint32_t q = 20; q < 35; q++)
                 v.push_back(q);
             v.push_back(50);
             return v;
         }(),
         0,
         [](Playout&) {},
         {},
         [] {
             std::vector<uint32_t> v = Range(20, 34);
             v.push_back(50);
             return v;
         }(),
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.ResetJitterAndPlay();
        Played();
        s.m_jitter.lastSeq = c.lastSeq;
        s.m_jitter.playing = c.playing;
        for (uint32_t q : c.puts)
            ASSERT_EQ(Put(q), 0);
        Preload(c.preload);
        if (c.act)
            c.act(*this);
        else
            s.PlayoutStep();
        EXPECT_EQ(Played(), c.played);
        EXPECT_EQ(Remaining(), c.remaining);
        EXPECT_EQ(s.m_jitter.count, static_cast<int32_t>(c.remaining.size()));
        EXPECT_EQ(s.m_jitter.lastSeq, c.lastSeqAfter);
        EXPECT_EQ(s.m_jitter.playing, c.playingAfter);
    }
}

TEST_F(Playout, PutRefusesBadLengths) {
    EXPECT_EQ(Put(1, 0), -1);
    EXPECT_EQ(Put(1, 321), -1);
    EXPECT_EQ(s.m_jitter.count, 0);
    EXPECT_EQ(Put(1, 320), 0);
    EXPECT_EQ(Put(1, 1), 0) << "a duplicate takes a slot of its own";
    EXPECT_EQ(s.m_jitter.count, 2);
}

TEST_F(Playout, EventPayloadIsDroppedAndAlawPlaysOneFrame) {
    s.m_jitter.lastSeq = 10;
    s.m_jitter.playing = 1;
    Put(11, 4, 101);
    Put(12, 160, PT_PCMA);
    s.PlayoutStep();
    EXPECT_EQ(Played(), std::vector<int>{8});
    EXPECT_EQ(s.m_jitter.lastSeq, 12u);
}

TEST_F(Playout, PlayFrameRules) {
    std::vector<int16_t> f(160, 42);
    s.PlayFrame(f.data(), 318, 0);
    EXPECT_EQ(s.CountQueuedPlayBuffers(), 0) << "only 320-byte frames play";

    // With playing off the frame is copied into the free buffer, but not written.
    s.DisablePlay();
    s.PlayFrame(f.data(), 320, 0);
    EXPECT_EQ(s.m_outIndex, 0);
    EXPECT_EQ(s.CountQueuedPlayBuffers(), 0);
    EXPECT_EQ(reinterpret_cast<int16_t*>(s.m_outBuf[0])[0], 42);

    // A full ring drops the frame.
    s.ResetJitterAndPlay();
    for (int i = 0; i < kWaveRing; i++)
        s.PlayFrame(f.data(), 320, 0);
    EXPECT_EQ(s.CountQueuedPlayBuffers(), kWaveRing);
    EXPECT_EQ(s.m_outIndex, 0);
    f[0] = 99;
    s.PlayFrame(f.data(), 320, 0);
    EXPECT_EQ(s.CountQueuedPlayBuffers(), kWaveRing);
    EXPECT_EQ(reinterpret_cast<int16_t*>(s.m_outBuf[0])[0], 42);
    std::vector<uint8_t> b;
    ASSERT_EQ(platform::WaveManualCompleteOutput(s.m_hWaveOut, &b), platform::kWaveOk);
    EXPECT_EQ(s.CountQueuedPlayBuffers(), kWaveRing - 1);
    s.PlayFrame(f.data(), 320, 0);
    EXPECT_EQ(s.m_outIndex, 1);
}

TEST_F(Playout, CloseWhilePlayoutRunsIsSafe) {
    // The playout step and a close of the devices from another thread, many times over.
    std::atomic<bool> stop{false};
    std::thread player([&] {
        while (!stop) {
            for (uint32_t q = 0; q < 8; q++)
                Put(q + 1);
            s.PlayoutStep();
        }
    });
    for (int i = 0; i < 20; i++) {
        s.CloseAudio();
        ASSERT_EQ(s.OpenAudio(), 0);
        s.ResetJitterAndPlay();
    }
    stop = true;
    player.join();
}

} // namespace
