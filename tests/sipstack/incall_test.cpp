// Inside a call: hold and resume both ways, the media moved by a re-INVITE, DTMF by INFO both
// ways and UPDATE, against sipp and the RTP peer.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "call_flows.h"
#include "sipstack/sipstack.h"

using namespace sipstack_test;

namespace {

class InCall : public ToneCallTest {
  protected:
    // The far end 3003 calls; the control makes the line active and accepts it.
    void AcceptIncoming(Sipp& sipp, int farPort, const std::string& ending) {
        CallIn(sipp, "3003", farPort, ending, true);
    }
    std::string OurAnswerRe() const {
        return "m=audio " + std::to_string(Phone::MediaPort()) +
               " RTP/AVP 8 101\\r\\n.*a=sendrecv\\r\\n";
    }
};

// Hold by the control (the hold text), resume through SetActive (the one-codec text), a hold
// refused with 488; localHold follows the accepted ones only.
TEST_F(InCall, PhoneHoldsResumesAndIsRefused) {
    Sipp sipp;
    StartAnsweringB2bua(
        sipp, "2002", FarSdp(40000, "8 101"),
        TakeRequest("INVITE", "c=IN IP4 0.0.0.0.*a=sendonly", 200,
                    FarSdp(40000, "8 101", "a=recvonly")) +
            TakeRequest("INVITE", "RTP/AVP 8\\r\\na=sendrecv", 200, FarSdp(40000, "8 101")) +
            TakeRequest("INVITE", "a=sendonly", 488) + kAwaitBye);
    ASSERT_EQ(Phone::Connect(0, "2002"), 1);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_CONNECTED)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::Hold(1), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_HELD)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::LocalHold(1), 1);
    // Away from a held line sends nothing; back to it resumes.
    EXPECT_EQ(Phone::SetActive(0), 0);
    EXPECT_EQ(Phone::SetActive(1), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_CONNECTED, 2)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::LocalHold(1), 0);
    EXPECT_EQ(Phone::Hold(1), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REINVITE_FAILED)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::LocalHold(1), 0);
    EXPECT_EQ(Phone::Disconnect(1), 0);
    Finish(sipp);

    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_INVITING, ""},
                                         {1, CALLEV_ALERTING, ""},
                                         {1, CALLEV_CONNECTED, ""},
                                         {1, CALLEV_HELD, ""},
                                         {1, CALLEV_CONNECTED, ""},
                                         {1, CALLEV_REINVITE_FAILED, ""},
                                         {1, CALLEV_DISCONNECTED, "0"}}));
    auto msgs = sipp.Received();
    char hold[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyHold(hold);
    const SippMessage* first = FindReceived(msgs, "INVITE ", 0);
    const SippMessage* held = FindReceived(msgs, "INVITE ", 1);
    const SippMessage* resumed = FindReceived(msgs, "INVITE ", 2);
    const SippMessage* refused = FindReceived(msgs, "INVITE ", 3);
    ASSERT_TRUE(first && held && resumed && refused) << sipp.Diagnostics();
    EXPECT_EQ(BodyOf(*held), hold);
    EXPECT_EQ(BodyOf(*refused), hold);
    const std::string port = std::to_string(Phone::MediaPort());
    EXPECT_EQ(BodyOf(*resumed), "v=0\r\no=- 88316899 88370050 IN IP4 127.0.0.1\r\ns=-\r\n"
                                "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                                    port + " RTP/AVP 8\r\na=sendrecv\r\n");
    // Every offer of the call carries the first offer's origin line.
    for (const auto* m : {first, held, resumed})
        EXPECT_NE(BodyOf(*m).find("o=- 88316899 88370050 IN IP4 "), std::string::npos);
}

// The far end holds (a=sendonly): 200 with a=sendrecv, nothing more is sent to it; its next
// re-INVITE moves the media to another address and resumes the sending there.
TEST_F(InCall, FarEndHoldsThenMovesTheMedia) {
    auto first = StartRtpPeer({"--send", "none", "--duration", "20"});
    auto second = StartRtpPeer({"--send", "none", "--duration", "20"});
    Sipp sipp;
    AcceptIncoming(sipp, first->Port(),
                   Pause(1500) +
                       FarRequest("INVITE", 2, kCallerParty, "application/sdp",
                                  FarSdp(first->Port(), "8 101", "a=sendonly"), 200,
                                  OurAnswerRe()) +
                       Pause(2000) +
                       FarRequest("INVITE", 3, kCallerParty, "application/sdp",
                                  FarSdp(second->Port(), "8 101"), 200, OurAnswerRe()) +
                       SendByeAfter(1500, kCallerParty));
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REINVITE_RCVD)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::RemoteHold(1), 1);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REINVITE_RCVD, 2)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::RemoteHold(1), 0);
    EXPECT_EQ(Phone::RemotePort(1), second->Port());
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_TERMINATED, 1, std::chrono::seconds(20)))
        << sipp.Diagnostics();
    Finish(sipp);
    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_OFFERED, "3003"},
                                         {1, CALLEV_CONNECTED, ""},
                                         {1, CALLEV_REINVITE_RCVD, ""},
                                         {1, CALLEV_REINVITE_RCVD, ""},
                                         {1, CALLEV_DISCONNECTED, "0"},
                                         {1, CALLEV_TERMINATED, "0"}}));

    // The first address: media until the hold, then silence for the hold, then its BYE.
    mediatest::Json a = first->Report();
    ASSERT_GT(a["rtp"].size(), 20u) << first->Log();
    double byeAt = -1;
    for (size_t i = 0; i < a["rtcp"].size(); i++)
        if (a["rtcp"][i]["bye"].b && byeAt < 0)
            byeAt = a["rtcp"][i]["t"].num;
    ASSERT_GT(byeAt, 0) << "the media left the first address with a BYE";
    const double lastRtp = a["rtp"][a["rtp"].size() - 1]["t"].num;
    EXPECT_GT(byeAt - lastRtp, 1.5) << "RTP went on during the far end's hold";
    // The second address: the resumed media, A-law.
    mediatest::Json b = second->Report();
    ASSERT_GT(b["rtp"].size(), 30u) << second->Log();
    EXPECT_EQ(b["rtp"][0]["pt"].Int(), 8);
    EXPECT_GT(b["tone_share"]["8"].num, 0.9);
}

// DTMF by INFO both ways ("*" as 10, "#" as 11), each own INFO ending in REQUEST_DONE; the far
// end's INFOs give DTMF events (none without a signal) and 200; an UPDATE is answered 200
// without SDP and its SDP kept for the line.
TEST_F(InCall, DtmfBothWaysAndUpdate) {
    Sipp sipp;
    const std::string info = "application/dtmf-relay";
    AcceptIncoming(
        sipp, 40000,
        TakeRequest("INFO", "signal=10\\r\\nduration=250") +
            TakeRequest("INFO", "signal=11\\r\\nduration=250") +
            TakeRequest("INFO", "signal=7\\r\\nduration=250") +
            FarRequest("INFO", 2, kCallerParty, info, "signal=10\nduration=250\n") +
            FarRequest("INFO", 3, kCallerParty, info, "Signal=11\nDuration=250\n") +
            FarRequest("INFO", 4, kCallerParty, info, "SIGNAL=A\nduration=250\n") +
            FarRequest("INFO", 5, kCallerParty, info, "duration=250\nsignal=5\n") +
            FarRequest("INFO", 6, kCallerParty, info, "signal=\n") +
            FarRequest("UPDATE", 7, kCallerParty, "application/sdp", FarSdp(41000, "0 101")) +
            kAwaitBye);
    EXPECT_EQ(Phone::SendDtmf(1, '*'), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REQUEST_DONE, 1)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::SendDtmf(1, '#'), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REQUEST_DONE, 2)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::SendDtmf(1, '7'), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REQUEST_DONE, 3)) << sipp.Diagnostics();
    ASSERT_TRUE(
        testutil::WaitFor([] { return Phone::RemotePort(1) == 41000; }, std::chrono::seconds(10)))
        << sipp.Diagnostics();
    EXPECT_EQ(Phone::Codec(1), 0);
    EXPECT_EQ(Phone::Disconnect(1), 0);
    Finish(sipp);

    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_OFFERED, "3003"},
                                         {1, CALLEV_CONNECTED, ""},
                                         {1, CALLEV_REQUEST_DONE, ""},
                                         {1, CALLEV_REQUEST_DONE, ""},
                                         {1, CALLEV_REQUEST_DONE, ""},
                                         {1, CALLEV_DTMF, "*"},
                                         {1, CALLEV_DTMF, "#"},
                                         {1, CALLEV_DTMF, "a"},
                                         {1, CALLEV_DISCONNECTED, "0"}}));
    // Our INFOs: the relay type and the exact bodies.
    auto msgs = sipp.Received();
    const char* bodies[] = {"signal=10\r\nduration=250", "signal=11\r\nduration=250",
                            "signal=7\r\nduration=250"};
    for (int i = 0; i < 3; i++) {
        const SippMessage* m = FindReceived(msgs, "INFO ", static_cast<size_t>(i));
        ASSERT_NE(m, nullptr) << sipp.Diagnostics();
        EXPECT_EQ(BodyOf(*m), bodies[i]);
        EXPECT_EQ(Compact(m->Header("content-type")), "application/dtmf-relay");
    }
    // The UPDATE's 200 carries no SDP.
    for (const auto& m : msgs) {
        if (m.firstLine.rfind("SIP/2.0 200", 0) == 0 &&
            m.Header("cseq").find("UPDATE") != std::string::npos) {
            EXPECT_EQ(BodyOf(m), "");
            EXPECT_EQ(m.headers.count("content-type"), 0u);
        }
    }
}

// SetActive to another connected line: the old active line is held by re-INVITE, the new one
// gets the one-codec re-INVITE, and the media leave the old peer (with a BYE) for the new one.
// An accepted own re-INVITE flips localHold whatever it offered: the new line reports HELD.
TEST_F(InCall, SetActiveMovesTheMediaToTheOtherLine) {
    auto peerOne = StartRtpPeer({"--send", "none", "--duration", "20"});
    auto peerTwo = StartRtpPeer({"--send", "none", "--duration", "20"});
    Sipp one;
    AcceptIncoming(one, peerOne->Port(),
                   TakeRequest("INVITE", "c=IN IP4 0.0.0.0.*a=sendonly", 200,
                               FarSdp(peerOne->Port(), "8 101", "a=recvonly")) +
                       kAwaitBye);
    Sipp two;
    int second = 0;
    CallIn(
        two, "3004", peerTwo->Port(),
        TakeRequest("INVITE", "RTP/AVP 8\\r\\na=sendrecv", 200, FarSdp(peerTwo->Port(), "8 101")) +
            kAwaitBye,
        false, &second);
    ASSERT_EQ(second, 2);
    // Media on line 1 for a while, then on line 2.
    ASSERT_TRUE(peerOne->WaitLog("rtcp", std::chrono::seconds(10))) << peerOne->Log();
    ASSERT_EQ(Phone::SetActive(2), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_HELD, 2)) << one.Diagnostics() << two.Diagnostics();
    EXPECT_EQ(Phone::ActiveLine(), 1);
    ASSERT_TRUE(peerTwo->WaitLog("rtcp", std::chrono::seconds(10))) << peerTwo->Log();
    EXPECT_EQ(Phone::Disconnect(1), 0);
    EXPECT_EQ(Phone::Disconnect(2), 0);
    Finish(one);
    Finish(two);

    mediatest::Json a = peerOne->Report();
    mediatest::Json b = peerTwo->Report();
    EXPECT_GT(a["rtp"].size(), 20u);
    EXPECT_TRUE(a["bye"].b) << "the media left line 1's peer with a BYE";
    ASSERT_GT(b["rtp"].size(), 20u) << peerTwo->Log();
    EXPECT_GT(b["tone_share"]["8"].num, 0.9);
    std::vector<Ev> held;
    for (const auto& e : Events())
        if (e.event == CALLEV_HELD)
            held.push_back(e);
    // The two answers come from two far ends, in either order.
    std::sort(held.begin(), held.end(), [](const Ev& x, const Ev& y) { return x.line < y.line; });
    EXPECT_EQ(held, (std::vector<Ev>{{1, CALLEV_HELD, ""}, {2, CALLEV_HELD, ""}}));
}

} // namespace
