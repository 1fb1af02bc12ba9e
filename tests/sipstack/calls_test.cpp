// Calls against sipp as the B2BUA and the far ends, with the test in the control's role and
// the RTP peer as the far end's media.
#include <string>

#include <gtest/gtest.h>

#include "call_flows.h"
#include "sipstack/sipstack.h"
#include "tone_share.h"

using namespace sipstack_test;

namespace {

class OutgoingCall : public ToneCallTest {};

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

)" + FarSdp(early->Port(), "8 101") +
                                   "]]></send>";
    StartAnsweringB2bua(sipp, "2002", FarSdp(answer->Port(), "0 101"), SendByeAfter(4000), 1000,
                        earlyBlock);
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

// A call the B2BUA refuses: the response code on DISCONNECTED, then the leg's end frees the
// line.
TEST_F(OutgoingCall, BusyHereGivesItsCodeThenTerminated) {
    Sipp sipp;
    StartB2bua(sipp, "b2bua_busy.xml", {{"code", "486"}, {"reason", "Busy Here"}});
    ASSERT_EQ(Phone::Connect(0, "2002"), 1);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_TERMINATED)) << sipp.Diagnostics();
    Finish(sipp);
    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_INVITING, ""},
                                         {1, CALLEV_DISCONNECTED, "486"},
                                         {1, CALLEV_TERMINATED, "0"}}));
    EXPECT_FALSE(Phone::Busy(1));
    EXPECT_EQ(Phone::ActiveLine(), -1);
}

// The INVITE's texts on the wire, and our own hang-up: BYE, DISCONNECTED "0", and the kit's
// later reports on the leg find no line.
TEST_F(OutgoingCall, InviteTextsAndOurHangUp) {
    Sipp sipp;
    CallOut(sipp, 2, "2002", kAwaitBye);
    EXPECT_EQ(Phone::Disconnect(2), 0);
    Finish(sipp);
    EXPECT_EQ(Events(), (std::vector<Ev>{{2, CALLEV_INVITING, ""},
                                         {2, CALLEV_ALERTING, ""},
                                         {2, CALLEV_CONNECTED, ""},
                                         {2, CALLEV_DISCONNECTED, "0"}}));
    auto msgs = sipp.Received();
    const SippMessage* invite = FindReceived(msgs, "INVITE ");
    ASSERT_NE(invite, nullptr) << sipp.Diagnostics();
    EXPECT_EQ(invite->firstLine,
              "INVITE sip:2002@127.0.0.1:" + std::to_string(sipp.Port()) + " SIP/2.0");
    EXPECT_EQ(Compact(invite->Header("contact")),
              "<sip:1001@" + std::string(g_sipStackCfg.localUdpAddress) + ":" +
                  std::to_string(g_sipStackCfg.localUdpPort) + ">");
    char offer[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(offer);
    EXPECT_EQ(BodyOf(*invite), offer);
    EXPECT_NE(FindReceived(msgs, "BYE "), nullptr) << sipp.Diagnostics();
}

class IncomingCall : public ToneCallTest {};

// 100, 180, OFFERED with the From user; answered with the line's answer (the offer's codecs,
// a=sendrecv); media both ways with the offer's first codec; the far end hangs up.
TEST_F(IncomingCall, AcceptedWithMediaThenFarBye) {
    auto farMedia = StartRtpPeer({"--send", "tone", "--hz", "500", "--codec", "pcmu", "--count",
                                  "150", "--delay-ms", "500", "--duration", "20"});
    Sipp sipp;
    const std::string answerRe = "c=IN IP4 127.0.0.1\\r\\nt=0 0\\r\\nm=audio " +
                                 std::to_string(Phone::MediaPort()) +
                                 " RTP/AVP 0 8 101\\r\\na=fmtp:101 0-15\\r\\n"
                                 "a=rtpmap:101 telephone-event/8000\\r\\na=sendrecv\\r\\n";
    StartFarCaller(sipp, "3003", farMedia->Port(), SendByeAfter(4000, kCallerParty), answerRe,
                   "0 8 101");
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_OFFERED)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::Status(1), CALLEV_OFFERED);
    EXPECT_EQ(Phone::User(1), "3003");
    EXPECT_EQ(Phone::SetActive(1), 0);
    EXPECT_EQ(Phone::Accept(1), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_TERMINATED, 1, std::chrono::seconds(20)))
        << sipp.Diagnostics();
    Finish(sipp);
    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_OFFERED, "3003"},
                                         {1, CALLEV_CONNECTED, ""},
                                         {1, CALLEV_DISCONNECTED, "0"},
                                         {1, CALLEV_TERMINATED, "0"}}));
    mediatest::Json r = farMedia->Report();
    ASSERT_GT(r["rtp"].size(), 50u) << farMedia->Log();
    for (size_t i = 0; i < r["rtp"].size(); i++)
        ASSERT_EQ(r["rtp"][i]["pt"].Int(), 0) << i;
    EXPECT_GT(r["tone_share"]["0"].num, 0.9);
    EXPECT_TRUE(r["bye"].b);
    std::vector<int16_t> pcm = ReadWav(SpeakerPath(dir_));
    double best = 0;
    for (size_t at = 0; at + 4000 <= pcm.size(); at += 2000)
        best = std::max(best, testutil::ToneShare(pcm.data() + at, 4000, 500));
    EXPECT_GT(best, 0.8);
}

// A call the control rejects with its code; a From user of 49 characters is kept as 47 in the
// line and posted as 48.
TEST_F(IncomingCall, RejectedWithTheControlsCode) {
    const std::string user(49, 'u');
    Sipp sipp;
    StartCaller(sipp, "caller_rejected.xml",
                {{"from_user", user},
                 {"to_user", "1001"},
                 {"content_type", "Content-Type: application/sdp"},
                 {"body", FarSdp(40000, "8")},
                 {"code", "603"}});
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_OFFERED)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::User(1), user.substr(0, 47));
    EXPECT_EQ(Phone::Reject(1, 603), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_TERMINATED)) << sipp.Diagnostics();
    Finish(sipp);
    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_OFFERED, user.substr(0, 48)},
                                         {1, CALLEV_DISCONNECTED, "0"},
                                         {1, CALLEV_TERMINATED, "0"}}));
    EXPECT_FALSE(Phone::Busy(1));
}

// Five calls ring on the five lines; a sixth gets 100 and 486 and posts nothing. The control's
// hang-up of a ringing line answers it 486.
TEST_F(IncomingCall, SixthCallWithFiveBusyLinesGets486) {
    const std::map<std::string, std::string> vars = {
        {"from_user", "3003"},
        {"to_user", "1001"},
        {"content_type", "Content-Type: application/sdp"},
        {"body", FarSdp(40000, "8")},
        {"code", "486"}};
    Sipp five;
    StartCaller(five, "caller_rejected.xml", vars, {"-m", "5", "-l", "5"});
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_OFFERED, 5)) << five.Diagnostics();
    Sipp sixth;
    StartCaller(sixth, "caller_rejected.xml", vars);
    EXPECT_EQ(sixth.Wait(), 0) << sixth.Diagnostics();
    auto sixthGot = sixth.Received();
    ASSERT_EQ(sixthGot.size(), 2u) << sixth.Diagnostics();
    EXPECT_EQ(sixthGot[0].firstLine.substr(0, 11), "SIP/2.0 100");
    EXPECT_EQ(sixthGot[1].firstLine.substr(0, 11), "SIP/2.0 486");
    sink_->PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(sink_->Count(CALLEV_OFFERED), 5u);
    for (int line = 1; line <= 5; line++)
        EXPECT_EQ(Phone::Disconnect(line), 0);
    Finish(five);
    EXPECT_EQ(sink_->Count(CALLEV_DISCONNECTED), 5u);
    EXPECT_EQ(sink_->Count(CALLEV_TERMINATED), 0u) << "the hung-up lines report nothing more";
}

} // namespace
