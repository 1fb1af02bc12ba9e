// Calls against sipp as the B2BUA and the far ends, with the test in the control's role and
// the RTP peer as the far end's media.
#include <string>

#include <gtest/gtest.h>

#include "call_flows.h"
#include "sipstack/sipstack.h"
#include "tone_share.h"

using namespace sipstack_test;

namespace {

class OutgoingCall : public CallTest {
  protected:
    void SetUp() override {
        mic_ = "tone:1000";
        CallTest::SetUp();
    }
};

// 180 without SDP, 183 with SDP: early media goes to the 183's address; the 200's answer moves
// it to the answer's address and codec; the far end hangs up.
TEST_F(OutgoingCall, EarlyMediaThenAnswerThenFarBye) {
    auto early = StartRtpPeer({"--send", "none", "--duration", "20"});
    auto answer = StartRtpPeer({"--send", "tone", "--hz", "500", "--codec", "pcmu", "--count",
                                "150", "--delay-ms", "1500", "--duration", "20"});
    Sipp sipp;
    const std::string earlyBlock = R"(<send><![CDATA[

SIP/2.0 183 Session Progress
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Type: application/sdp
Content-Length: [len]

)" + FarSdp(early->Port(), "8 101") + "]]></send>";
    StartB2bua(sipp, "b2bua_answer.xml",
               {{"to_user", "2002"},
                {"early", earlyBlock},
                {"ring_ms", "1000"},
                {"answer_type", "Content-Type: application/sdp"},
                {"answer", FarSdp(answer->Port(), "0 101")},
                {"ending", SendByeAfter(4000)}});
    ASSERT_EQ(Phone::Connect(0, "2002"), 1);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_TERMINATED, 1, std::chrono::seconds(20)))
        << sipp.Diagnostics();
    Finish(sipp);

    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_INVITING, ""},
                                         {1, CALLEV_ALERTING, ""},
                                         {1, CALLEV_ALERTING, ""},
                                         {1, CALLEV_CONNECTED, ""},
                                         {1, CALLEV_DISCONNECTED, "200"},
                                         {1, CALLEV_TERMINATED, "0"}}));
    EXPECT_FALSE(Phone::Busy(1));
    EXPECT_EQ(Phone::ActiveLine(), -1);

    // Early media: A-law from the 183's offer, the microphone's tone.
    mediatest::Json e = early->Report();
    ASSERT_GT(e["rtp"].size(), 10u) << early->Log();
    EXPECT_EQ(e["rtp"][0]["pt"].Int(), 8);
    EXPECT_GT(e["tone_share"]["8"].num, 0.9);
    EXPECT_TRUE(e["bye"].b) << "the media left the early address with a BYE";

    // The answer chose µ-law: only that codec reached the answer's address, with the tone.
    mediatest::Json a = answer->Report();
    ASSERT_GT(a["rtp"].size(), 50u) << answer->Log();
    for (size_t i = 0; i < a["rtp"].size(); i++)
        ASSERT_EQ(a["rtp"][i]["pt"].Int(), 0) << i;
    EXPECT_GT(a["tone_share"]["0"].num, 0.9);
    EXPECT_TRUE(a["bye"].b);

    // The far end's tone came out of the speaker.
    std::vector<int16_t> pcm = ReadWav(SpeakerPath(dir_));
    ASSERT_GT(pcm.size(), 8000u);
    double best = 0;
    for (size_t at = 0; at + 4000 <= pcm.size(); at += 2000)
        best = std::max(best, testutil::ToneShare(pcm.data() + at, 4000, 500));
    EXPECT_GT(best, 0.8);
}

} // namespace
