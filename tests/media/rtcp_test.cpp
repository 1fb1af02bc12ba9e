// Our RTCP as the RTP peer of the tests reads it: the BYE at every end of a call, and the loss
// figures of our receiver reports (RFC 3550 6.4.1, A.3).
#include "media_test.h"
#include "rtp_peer_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using mediatest::Json;
using mediatest::RtpPeerRun;

class Rtcp : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeTempDir("media-rtcp");
        platform::WaveSetBackend(platform::WaveBackend::Virtual);
        setenv("ZEK_WAVE_IN", "tone:1000", 1);
        setenv("ZEK_WAVE_OUT", "null", 1);
        ASSERT_TRUE(mediatest::StartOnFreePort(s));
        peer_ = std::make_unique<RtpPeerRun>(dir_);
    }
    void TearDown() override {
        s.Close();
        peer_.reset();
        platform::WaveSetBackend(platform::WaveBackend::FromEnvironment);
        unsetenv("ZEK_WAVE_IN");
        unsetenv("ZEK_WAVE_OUT");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Starts the peer with the session already pointed at it, so none of its packets meets
    // a closed accept list.
    void StartPeer(const std::vector<std::string>& extra) {
        ASSERT_TRUE(peer_->Start(s.GetLocalRtpPort(), extra, [&](int port) {
            s.SetRemoteAddress("127.0.0.1", port);
        })) << peer_->Log();
    }

    // The call's media as the call-state handler starts it.
    void StartMedia(bool send) {
        ASSERT_EQ(s.OpenAudio(), 0);
        s.ResetJitterAndPlay();
        if (send)
            s.EnableSend();
        else
            s.DisableSend();
    }

    CRtpAudioSession s;
    std::string dir_;
    std::unique_ptr<RtpPeerRun> peer_;
};

// The RTCP compounds of the report that carry a BYE.
std::vector<const Json*> Byes(const Json& r) {
    std::vector<const Json*> v;
    for (const auto& c : r["rtcp"].arr)
        if (c["bye"].b)
            v.push_back(&c);
    return v;
}

// Every way a call's media ends says BYE to its peer, once, for the source the peer heard,
// after everything else that source sent it; a session that goes on does so as a new source.
TEST_F(Rtcp, ByeReachesThePeerAtEveryEndOfACall) {
    struct Case {
        const char* name;
        bool sending;      // the call sends audio (else it is held: reports only)
        bool sessionLives; // the session goes on after the end
        std::function<void(CRtpAudioSession&, uint16_t other)> end;
    } cases[] = {
        {"close", true, false, [](CRtpAudioSession& s, uint16_t) { s.Close(); }},
        {"close while held", false, false, [](CRtpAudioSession& s, uint16_t) { s.Close(); }},
        {"session stop", true, false, [](CRtpAudioSession& s, uint16_t) { s.StopSession(); }},
        {"last line ends", true, true,
         [](CRtpAudioSession& s, uint16_t) {
             s.DisablePlay();
             s.DisableSend();
             s.CloseAudio();
         }},
        {"media moves to another peer", true, true,
         [](CRtpAudioSession& s, uint16_t other) { s.SetRemoteAddress("127.0.0.1", other); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!s.m_bRunning) {
            ASSERT_TRUE(mediatest::StartOnFreePort(s));
        }
        mediatest::Udp other;
        peer_ = std::make_unique<RtpPeerRun>(dir_);
        StartPeer({"--send", "none", "--duration", "30"});
        StartMedia(c.sending);
        // A report of ours has reached the peer, so it knows this source.
        ASSERT_TRUE(peer_->WaitLog(c.sending ? "rtcp 200," : "rtcp 201,", std::chrono::seconds(20)))
            << peer_->Log();
        const uint32_t ssrc = s.GetLocalSSRC();
        c.end(s, other.Port());
        const Json r = peer_->Report();

        EXPECT_TRUE(r["bye"].b);
        const auto byes = Byes(r);
        ASSERT_EQ(byes.size(), 1u) << peer_->Log();
        const Json& bye = *byes[0];
        EXPECT_TRUE(bye["valid"].b);
        EXPECT_EQ(static_cast<uint32_t>(bye["reporter"].num), ssrc);
        ASSERT_EQ(bye["bye_ssrcs"].size(), 1u);
        EXPECT_EQ(static_cast<uint32_t>(bye["bye_ssrcs"][0].num), ssrc);
        ASSERT_GE(bye["types"].size(), 3u);
        EXPECT_EQ(bye["types"][0].Int(), c.sending ? 200 : 201) << "a last report leads the BYE";
        EXPECT_EQ(bye["types"][bye["types"].size() - 1].Int(), 203);
        // The BYE is the last this peer hears of us, and a new source never reaches it.
        EXPECT_EQ(&r["rtcp"][r["rtcp"].size() - 1], byes[0]);
        for (const auto& k : r["rtcp"].arr)
            EXPECT_EQ(static_cast<uint32_t>(k["reporter"].num), ssrc);
        for (const auto& p : r["rtp"].arr)
            EXPECT_EQ(static_cast<uint32_t>(p["ssrc"].num), ssrc);
        if (!c.sending) {
            EXPECT_EQ(r["rtp"].size(), 0u) << "a held call sends no audio";
        }

        EXPECT_EQ(s.m_bRunning.load(), c.sessionLives ? 1 : 0);
        if (c.sessionLives) {
            EXPECT_NE(s.GetLocalSSRC(), ssrc) << "a new source after the BYE";
        }
        if (std::string(c.name) == "media moves to another peer") {
            // The audio goes on to the new peer, from the new source.
            EXPECT_FALSE(mediatest::RecvFrom(other, s.GetLocalSSRC(), 5000).empty());
        }
        s.Close();
    }
}

// Media that stays with its peer (a hold or a resume re-INVITE names the same address) says
// no BYE, and its audio goes on as one source.
TEST_F(Rtcp, NoByeWhileTheMediaStaysWithItsPeer) {
    StartPeer({"--send", "none", "--duration", "3"});
    StartMedia(true);
    ASSERT_TRUE(peer_->WaitLog("rtcp 200,", std::chrono::seconds(20))) << peer_->Log();
    const uint32_t ssrc = s.GetLocalSSRC();
    s.SetRemoteAddress("127.0.0.1", peer_->Port());
    s.OpenAudio();
    s.ResetJitterAndPlay();
    s.EnableSend();
    const Json r = peer_->Report();
    EXPECT_FALSE(r["bye"].b);
    EXPECT_EQ(s.GetLocalSSRC(), ssrc);
    ASSERT_GT(r["rtp"].size(), 10u);
    for (const auto& p : r["rtp"].arr)
        EXPECT_EQ(static_cast<uint32_t>(p["ssrc"].num), ssrc);
}

struct LossCase {
    const char* name;
    int firstSeq;
    std::vector<int> frames; // in the order sent; a frame's number fixes its sequence number
    int lost;                // cumulative lost of the last report
    int top;                 // the highest frame number: the extended highest sequence
    int fraction;            // fraction lost of a report that covers the whole stream
};

std::vector<int> Range(int n, std::vector<int> drop = {}) {
    std::vector<int> v;
    for (int i = 0; i < n; i++)
        if (std::find(drop.begin(), drop.end(), i) == drop.end())
            v.push_back(i);
    return v;
}

std::vector<int> With(std::vector<int> v, const std::function<void(std::vector<int>&)>& f) {
    f(v);
    return v;
}

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

const LossCase kLossCases[] = {
    {"no_loss", 1000, Range(50), 0, 49, 0},
    {"real_loss", 1000, Range(50, {20, 21, 35}), 3, 49, 3 * 256 / 50},
    {"reorder", 1000,
     With(Range(50),
          [](std::vector<int>& v) {
              std::swap(v[10], v[11]);
              std::swap(v[30], v[33]);
          }),
     0, 49, 0},
    // Duplicates count as received (RFC 3550 6.4.1): the loss goes below zero.
    {"duplicates", 1000,
     With(Range(50),
          [](std::vector<int>& v) {
              v.insert(v.begin() + 21, 20);
              v.push_back(49);
          }),
     -2, 49, 0},
    {"wrap", 65500, Range(100), 0, 99, 0},
    {"loss_at_the_wrap", 65530, Range(60, {5, 6}), 2, 59, 2 * 256 / 60},
};

class RtcpLoss : public Rtcp, public ::testing::WithParamInterface<LossCase> {};

// The peer sends a stream of numbered frames; every report block of ours about it must give
// the figures of appendix A.3, and the last one the whole stream's loss and highest number.
TEST_P(RtcpLoss, ReportBlocksAsThePeerReadsThem) {
    const LossCase& c = GetParam();
    std::string order;
    for (int f : c.frames)
        order += std::to_string(f) + ",";
    StartPeer({"--send", "frames", "--order", order, "--first-seq", std::to_string(c.firstSeq),
               "--interval-ms", "5", "--until-report", "--duration", "25"});
    const Json r = peer_->Report();
    ASSERT_EQ(r["sent"].Int(), static_cast<int>(c.frames.size()));
    ASSERT_EQ(r["first_seq"].Int(), c.firstSeq);
    const uint32_t peerSsrc = static_cast<uint32_t>(r["ssrc"].num);

    // The blocks about the peer's stream, in the order our reports carried them.
    std::vector<const Json*> blocks;
    for (const auto& k : r["rtcp"].arr) {
        if (static_cast<uint32_t>(k["reporter"].num) != s.GetLocalSSRC())
            continue;
        EXPECT_EQ(k["types"][0].Int(), 201) << "we send nothing: receiver reports";
        for (const auto& b : k["blocks"].arr)
            if (static_cast<uint32_t>(b["ssrc"].num) == peerSsrc)
                blocks.push_back(&b);
    }
    ASSERT_FALSE(blocks.empty()) << peer_->Log();

    const Json& last = *blocks.back();
    EXPECT_EQ(last["lost"].Int(), c.lost);
    EXPECT_EQ(static_cast<int64_t>(last["highest"].num), int64_t{c.firstSeq} + c.top);

    // Each block's fraction is the loss of its own interval (A.3): what was expected and not
    // received since the block before, in 256ths.
    int64_t expectedPrior = 0, lostPrior = 0;
    for (size_t i = 0; i < blocks.size(); i++) {
        SCOPED_TRACE(i);
        const int64_t expected = static_cast<int64_t>((*blocks[i])["highest"].num) - c.firstSeq + 1;
        const int64_t lost = (*blocks[i])["lost"].Int();
        const int64_t expInterval = expected - expectedPrior;
        const int64_t lostInterval = lost - lostPrior;
        const int64_t fraction =
            expInterval == 0 || lostInterval <= 0 ? 0 : (lostInterval << 8) / expInterval;
        EXPECT_EQ((*blocks[i])["fraction"].Int(), fraction);
        expectedPrior = expected;
        lostPrior = lost;
    }
    // Usually one report covers the whole stream; then it gives the whole stream's fraction.
    if (blocks.size() == 1) {
        EXPECT_EQ(last["fraction"].Int(), c.fraction);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RtcpLoss, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
