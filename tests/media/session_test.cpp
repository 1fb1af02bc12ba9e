// The media session's start, stop, addressing and codec choice on real loopback sockets.
#include "media_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

using mediatest::Bytes;
using mediatest::ParseRtp;
using mediatest::RecvFrom;
using mediatest::StartOnFreePort;
using mediatest::Udp;

class Session : public ::testing::Test {
  protected:
    void SetUp() override { platform::WaveSetBackend(platform::WaveBackend::Manual); }
    void TearDown() override {
        s.Close();
        platform::WaveSetBackend(platform::WaveBackend::FromEnvironment);
    }
    bool Start() { return StartOnFreePort(s); }
    // Sends one frame from the manual microphone; true once the capture step has handled it
    // (its buffer is back in the device's queue), so whatever it sent is on the wire.
    bool Speak() {
        const int queued = platform::WaveManualQueued(s.m_hWaveIn);
        int16_t pcm[160] = {};
        return queued > 0 && testutil::WaitFor([&] {
                   return platform::WaveManualFillInput(s.m_hWaveIn, pcm, 160) == platform::kWaveOk;
               }) &&
               testutil::WaitFor([&] { return platform::WaveManualQueued(s.m_hWaveIn) >= queued; });
    }
    // Packets the session has counted from `ssrc` and packets of it still queued for the
    // poll step.
    std::pair<uint32_t, size_t> Source(uint32_t ssrc) {
        std::pair<uint32_t, size_t> r{0, 0};
        s.BeginDataAccess();
        for (bool more = s.GotoFirstSource(); more; more = s.GotoNextSource()) {
            RTPSourceData* d = s.GetCurrentSourceInfo();
            if (d != nullptr && d->GetSSRC() == ssrc)
                r = {d->GetNumPacketsReceived(), d->QueuedPackets()};
        }
        s.EndDataAccess();
        return r;
    }
    CRtpAudioSession s;
};

TEST_F(Session, ConstructedDefaults) {
    EXPECT_EQ(s.GetLocalRtpPort(), 30300);
    EXPECT_EQ(s.m_payloadType, PT_PCMA);
    EXPECT_EQ(s.m_bRunning, 0);
    EXPECT_EQ(s.m_bSend, 0);
    EXPECT_EQ(s.m_bPlay, 0);
    EXPECT_EQ(s.m_hWaveIn, 0u);
    EXPECT_EQ(g_micDeviceId, -1);
    EXPECT_EQ(g_speakerDeviceId, -1);
}

TEST_F(Session, SetCodecTable) {
    ASSERT_TRUE(Start());
    Udp peer;
    s.SetRemoteAddress("127.0.0.1", peer.Port());
    ASSERT_EQ(s.OpenAudio(), 0);
    s.EnableSend();
    struct Case {
        int32_t in, chosen;
        size_t payload;
    } cases[] = {{0, 0, 160},   {8, 8, 160},  {18, 18, 20}, {98, 98, 320},
                 {101, 8, 160}, {99, 8, 160}, {-1, 8, 160}, {3, 8, 160}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(s.SetCodec(c.in), 0);
        EXPECT_EQ(s.m_payloadType, c.chosen);
        ASSERT_TRUE(Speak());
        auto p = ParseRtp(RecvFrom(peer, s.GetLocalSSRC(), 5000));
        EXPECT_EQ(p.pt, c.chosen) << "the session's default payload type follows";
        EXPECT_EQ(p.payload.size(), c.payload);
    }
}

// Whether a port pair (RTP, RTCP) could be bound a moment ago.
bool PairFree(int base) {
    Udp a(static_cast<uint16_t>(base)), b(static_cast<uint16_t>(base + 1));
    return a.Bound() && b.Bound();
}

TEST_F(Session, PortFallbackAndCreep) {
    // Three port bases held by the test, as 30300, 30302 and 30304 would be.
    for (int attempt = 0; attempt < 20; attempt++) {
        const int base = testutil::FreeUdpPort(true);
        if (base + 8 > 65534 || !PairFree(base + 6))
            continue;
        Udp a(static_cast<uint16_t>(base)), b(static_cast<uint16_t>(base + 2)),
            c(static_cast<uint16_t>(base + 4));
        if (!a.Bound() || !b.Bound() || !c.Bound())
            continue;
        s.m_rtpPort = base;
        EXPECT_EQ(s.StartSession(), -1);
        EXPECT_EQ(s.m_rtpPort, base + 4);
        EXPECT_EQ(s.m_bRunning, 0) << "a failed start leaves nothing running";
        EXPECT_EQ(s.m_hCaptureThread, nullptr);
        EXPECT_EQ(s.StopSession(), 0);
        EXPECT_EQ(s.m_hCaptureThread, nullptr);

        // The next start goes on from the last base: base + 4 (still held), then base + 6.
        if (s.StartSession() != 0 && !PairFree(base + 6))
            continue; // someone else took it meanwhile
        EXPECT_EQ(s.GetLocalRtpPort(), base + 6);
        EXPECT_EQ(s.m_bRunning, 1);
        return;
    }
    FAIL() << "no free run of ports";
}

TEST_F(Session, TakenRtcpPortMovesTheBaseToo) {
    for (int attempt = 0; attempt < 20; attempt++) {
        const int base = testutil::FreeUdpPort(true);
        if (!PairFree(base + 2))
            continue;
        Udp rtcp(static_cast<uint16_t>(base + 1));
        if (!rtcp.Bound())
            continue;
        s.m_rtpPort = base;
        if (s.StartSession() != 0)
            continue;
        EXPECT_EQ(s.GetLocalRtpPort(), base + 2);
        return;
    }
    FAIL() << "no free run of ports";
}

TEST_F(Session, StartStopAndCloseAreIdempotent) {
    ASSERT_TRUE(Start());
    const int port = s.GetLocalRtpPort();
    SysThread* capture = s.m_hCaptureThread;
    EXPECT_EQ(s.StartSession(), 0) << "running: nothing changes";
    EXPECT_EQ(s.GetLocalRtpPort(), port);
    EXPECT_EQ(s.m_hCaptureThread, capture);

    EXPECT_EQ(s.CloseAudio(), 0) << "closed devices: nothing to do";
    ASSERT_EQ(s.OpenAudio(), 0);
    const platform::WaveHandle in = s.m_hWaveIn;
    EXPECT_EQ(s.OpenAudio(), 0) << "open: the devices stay";
    EXPECT_EQ(s.m_hWaveIn, in);

    s.EnableSend();
    s.ResetJitterAndPlay();
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.m_bRunning, 0);
    EXPECT_EQ(s.m_bAudioOpen, 0);
    EXPECT_EQ(s.m_hWaveIn, 0u);
    EXPECT_EQ(s.m_hCaptureThread, nullptr);
    EXPECT_EQ(s.m_hPlayoutThread, nullptr);
    EXPECT_FALSE(s.IsActive());
    EXPECT_TRUE(PairFree(port)) << "the ports are released";
    EXPECT_EQ(s.Close(), 0);
    s.m_bSend = 1;
    s.m_bPlay = 1;
    EXPECT_EQ(s.StopSession(), 0);
    EXPECT_EQ(s.m_bSend, 0) << "a stop while stopped only clears the switches";
    EXPECT_EQ(s.m_bPlay, 0);

    // And it starts again.
    ASSERT_TRUE(Start());
    EXPECT_EQ(s.m_bRunning, 1);
}

TEST_F(Session, RemoteAddressIsStoredAsGiven) {
    struct Case {
        const char* in;
        const char* stored;
    } cases[] = {
        {"", "0.0.0.0"},
        {"127.0.0.1", "127.0.0.1"},
        {"192.168.100.200.300.400", "192.168.100.200.300"}, // the first 19
        {"not-an-address", "not-an-address"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.SetRemoteAddress(c.in, 4000), 0);
        EXPECT_STREQ(s.m_remoteIp, c.stored);
        EXPECT_EQ(s.m_remotePort, 4000);
    }
    EXPECT_EQ(s.SetRemoteAddress(nullptr, 5), 0);
    EXPECT_STREQ(s.m_remoteIp, "0.0.0.0");
}

TEST_F(Session, NothingGoesToAnUnusableDestination) {
    ASSERT_TRUE(Start());
    // A socket on the port: on this system a send to 0.0.0.0 would reach it. The witness is a
    // proper destination: a frame that reaches it shows the frames before it were handled.
    Udp trap;
    Udp witness;
    ASSERT_EQ(s.OpenAudio(), 0);
    s.EnableSend();
    struct Case {
        const char* ip;
        int32_t port;
    } cases[] = {{"", trap.Port()}, {"0.0.0.0", trap.Port()},           {"bogus", trap.Port()},
                 {"127.0.0.1", 0},  {"127.0.0.1", 65536 + trap.Port()}, {"127.0.0.1", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ip << ":" << c.port);
        s.SetRemoteAddress(c.ip, c.port);
        s.OpenAudio(); // applies the destination again
        s.EnableSend();
        ASSERT_TRUE(Speak());
        ASSERT_TRUE(Speak());
        s.SetRemoteAddress("127.0.0.1", witness.Port());
        s.OpenAudio();
        s.EnableSend();
        ASSERT_TRUE(Speak());
        EXPECT_FALSE(RecvFrom(witness, s.GetLocalSSRC(), 5000).empty());
        EXPECT_TRUE(RecvFrom(trap, s.GetLocalSSRC(), 0).empty());
    }
    // The same socket as a proper destination does receive.
    s.SetRemoteAddress("127.0.0.1", trap.Port());
    s.OpenAudio();
    s.EnableSend();
    ASSERT_TRUE(Speak());
    EXPECT_FALSE(RecvFrom(trap, s.GetLocalSSRC(), 5000).empty());
}

TEST_F(Session, ReceivedPacketsReachTheBufferOnlyWhilePlaying) {
    ASSERT_TRUE(Start());
    Udp peer;
    s.SetRemoteAddress("127.0.0.1", peer.Port());
    auto send = [&](uint16_t seq) {
        Bytes b = {
            0x80, 8, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0, 0, 0,
            0,    42};
        b.resize(12 + 160, 0xD5);
        peer.SendTo(static_cast<uint16_t>(s.GetLocalRtpPort()), b);
    };
    auto count = [&] {
        sys_mutex_lock(s.m_sessionMutex);
        const int32_t n = s.m_jitter.count;
        sys_mutex_unlock(s.m_sessionMutex);
        return n;
    };
    for (uint16_t q = 1; q <= 4; q++)
        send(q);
    // With playing off the poll thread takes the packets and drops them: once the session has
    // counted them and none is left queued, the buffer is still empty.
    EXPECT_TRUE(testutil::WaitFor([&] {
        auto [received, queued] = Source(42);
        return received >= 3 && queued == 0;
    })) << Source(42).first;
    EXPECT_EQ(count(), 0);
    s.ResetJitterAndPlay();
    for (uint16_t q = 5; q <= 7; q++)
        send(q);
    EXPECT_TRUE(testutil::WaitFor([&] { return count() == 3; }));
    // Another source port of the same address is not the peer, even with a run of sequence
    // numbers that would take a source through probation.
    Udp stranger;
    Bytes b = {0x80, 8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 43};
    b.resize(172, 0xD5);
    for (uint8_t i = 0; i < 3; i++) {
        b[3] = static_cast<uint8_t>(9 + i);
        stranger.SendTo(static_cast<uint16_t>(s.GetLocalRtpPort()), b);
    }
    // The peer's next packet arrives behind them: once it is taken, they were not.
    send(8);
    EXPECT_TRUE(testutil::WaitFor([&] { return count() >= 4; }));
    EXPECT_EQ(count(), 4);
}

TEST(SessionLifetime, DevicesOpenAndCloseWhileTheMediaThreadsRun) {
    // Both media threads use the devices while the test closes and opens them, as the SIP
    // thread and the container do.
    platform::WaveSetBackend(platform::WaveBackend::Virtual);
    setenv("ZEK_WAVE_IN", "tone:440", 1);
    CRtpAudioSession s;
    ASSERT_TRUE(StartOnFreePort(s));
    ASSERT_EQ(s.m_bRunning, 1);
    Udp peer;
    s.SetRemoteAddress("127.0.0.1", peer.Port());
    for (int i = 0; i < 15; i++) {
        ASSERT_EQ(s.OpenAudio(), 0);
        s.ResetJitterAndPlay();
        s.EnableSend();
        // Something to play, from the peer's address and port.
        Bytes b = {0x80, 8, 0, static_cast<uint8_t>(i), 0, 0, 0, 0, 0, 0, 0, 42};
        b.resize(172, 0xD5);
        for (int k = 0; k < 10; k++) {
            b[3] = static_cast<uint8_t>(10 * i + k);
            peer.SendTo(static_cast<uint16_t>(s.GetLocalRtpPort()), b);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (i % 5)));
        EXPECT_EQ(s.CloseAudio(), 0);
    }
    EXPECT_EQ(s.Close(), 0);
    unsetenv("ZEK_WAVE_IN");
    platform::WaveSetBackend(platform::WaveBackend::FromEnvironment);
}

TEST(SessionLifetime, DestructorClosesARunningSession) {
    platform::WaveSetBackend(platform::WaveBackend::Manual);
    int port = 0;
    {
        CRtpAudioSession s;
        ASSERT_TRUE(StartOnFreePort(s));
        ASSERT_EQ(s.m_bRunning, 1);
        ASSERT_EQ(s.OpenAudio(), 0);
        s.EnableSend();
        s.ResetJitterAndPlay();
        port = s.GetLocalRtpPort();
    }
    EXPECT_TRUE(PairFree(port));
    platform::WaveSetBackend(platform::WaveBackend::FromEnvironment);
}

} // namespace
