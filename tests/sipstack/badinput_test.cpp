// Bad input from the B2BUA or a far end: no line stays stuck, no leg is left behind and the
// media never point at an address that was not read whole. One table for the answers to our
// calls, one for the far ends' requests.
#include <string>

#include <gtest/gtest.h>

#include "call_flows.h"
#include "sipstack/sipstack.h"

using namespace sipstack_test;

namespace {

struct AnswerCase {
    const char* name;
    const char* type;   // Content-Type line of the 200, "" for none
    std::string answer; // its body; "{port}" is a free port of 127.0.0.1
    std::vector<Ev> events;
    const char* remoteIp; // the line's peer address after the answer
    int codec;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<Ev> kAnsweredThenOurBye = {{1, CALLEV_INVITING, ""},
                                             {1, CALLEV_ALERTING, ""},
                                             {1, CALLEV_CONNECTED, ""},
                                             {1, CALLEV_DISCONNECTED, "0"}};

class BadAnswer : public CallTest, public ::testing::WithParamInterface<AnswerCase> {};

// The B2BUA's answer to our INVITE is unusable: the call is connected as the answer allows,
// the media get no address they could not read, and our hang-up ends it.
TEST_P(BadAnswer, LeavesNoWrongMedia) {
    const AnswerCase& c = GetParam();
    Sipp sipp;
    StartAnsweringB2bua(sipp, "2002", c.answer, kAwaitBye, 0, "", c.type);
    ASSERT_EQ(Phone::Connect(0, "2002"), 1);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_CONNECTED)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::RemoteIp(1), c.remoteIp);
    EXPECT_EQ(Phone::Codec(1), c.codec);
    EXPECT_EQ(Phone::Disconnect(1), 0);
    Finish(sipp);
    EXPECT_EQ(Events(), c.events);
    EXPECT_FALSE(Phone::Busy(1));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadAnswer,
    ::testing::Values(
        // Nothing can be read: no address, the default codec; nothing is sent.
        AnswerCase{"Unparseable", "Content-Type: application/sdp", "this is no SDP\n",
                   kAnsweredThenOurBye, "", 8},
        // A connection line but no audio line: the address is read, the codec stays 8.
        AnswerCase{"NoAudioLine", "Content-Type: application/sdp",
                   "v=0\nc=IN IP4 127.0.0.1\nt=0 0\n", kAnsweredThenOurBye, "127.0.0.1", 8},
        // No codec of the offer: the default codec, as the offer's first.
        AnswerCase{"NoCommonCodec", "Content-Type: application/sdp", FarSdp(40040, "97"),
                   kAnsweredThenOurBye, "127.0.0.1", 8},
        // A 200 without SDP to our offer: no peer address at all.
        AnswerCase{"NoSdp", "", "", kAnsweredThenOurBye, "", 0},
        // An address longer than the field is cut, not written past it.
        AnswerCase{"LongAddress", "Content-Type: application/sdp",
                   FarSdp(40040, "0", "a=sendrecv", "127.000000000000000000001.1"),
                   kAnsweredThenOurBye, "127.000000000000000", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct RedirectCase {
    const char* name;
    bool conference;     // the call is the conference call to "CONF"
    const char* contact; // the 302's Contact line, "" for none
    std::vector<Ev> events;
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.name;
}

class BadRedirect : public CallTest, public ::testing::WithParamInterface<RedirectCase> {};

// A redirect the phone cannot follow: a plain call ends as the kit ends any redirect; a
// conference call without a readable target fails, frees its line and moves no member.
TEST_P(BadRedirect, FreesTheLine) {
    const RedirectCase& c = GetParam();
    Sipp b2bua;
    StartB2bua(b2bua, "b2bua_conf.xml", {{"contact", c.contact}});
    const int members[] = {4};
    if (c.conference) {
        ASSERT_EQ(Phone::Conf(0, members, 1), 1);
    } else {
        // b2bua_conf redirects calls to CONF only; call a user of that name without Conf.
        ASSERT_EQ(Phone::Connect(0, "CONF"), 1);
        LinesGuard guard;
        std::snprintf(g_callLines.lines[0].user, sizeof g_callLines.lines[0].user, "plain");
    }
    ASSERT_TRUE(sink_->WaitForEvent(c.events.back().event)) << b2bua.Diagnostics();
    Finish(b2bua);
    EXPECT_EQ(Events(), c.events);
    EXPECT_FALSE(Phone::Busy(1));
    EXPECT_EQ(Phone::ActiveLine(), -1);
    EXPECT_EQ(b2bua.Received().size(), 2u) << "INVITE and ACK only: no other call, no REFER";
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, BadRedirect,
    ::testing::Values(RedirectCase{"ConferenceWithoutContact",
                                   true,
                                   "",
                                   {{1, CALLEV_INVITING, ""}, {1, CALLEV_DISCONNECTED, ""}}},
                      RedirectCase{"ConferenceContactWithoutUser",
                                   true,
                                   "Contact: <sip:[local_ip]:[local_port]>",
                                   {{1, CALLEV_INVITING, ""}, {1, CALLEV_DISCONNECTED, ""}}},
                      RedirectCase{"ConferenceTargetOf18Characters",
                                   true,
                                   "Contact: <sip:abcdefghijklmnopqr@[local_ip]:[local_port]>",
                                   {{1, CALLEV_INVITING, ""}, {1, CALLEV_DISCONNECTED, ""}}},
                      RedirectCase{"PlainCall",
                                   false,
                                   "Contact: <sip:conf77@[local_ip]:[local_port]>",
                                   {{1, CALLEV_INVITING, ""},
                                    {1, CALLEV_DISCONNECTED, "302"},
                                    {1, CALLEV_TERMINATED, "0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

class BadNumber : public CallTest {};

// A number that makes no To header fails the call's creation; the leg the kit had made is
// ended, so more such attempts than the kit has call legs leave room for a good call.
TEST_F(BadNumber, FailedCreationsLeaveNoLegBehind) {
    for (int i = 0; i < 30; i++) {
        ASSERT_EQ(Phone::Connect(1, "no<user>"), -1) << i;
        EXPECT_FALSE(Phone::Busy(1));
    }
    RvSipCallLegHandle leg = nullptr;
    EXPECT_EQ(ZEK_SIPSTACK_CreateCall("1001", "2002", "1001", nullptr, &leg), 0);
    EXPECT_NE(leg, nullptr);
    EXPECT_EQ(ZEK_SIPSTACK_Disconnect(leg), 0);
    sink_->PumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(Events().empty());
}

class BadRequest : public CallTest {};

// A re-INVITE whose SDP cannot be read keeps the media where they were; it is still answered.
TEST_F(BadRequest, ReinviteWithUnreadableSdpKeepsTheMedia) {
    Sipp sipp;
    StartFarCaller(sipp, "3003", 40050,
                   Pause(300) +
                       FarRequest("INVITE", 2, kCallerParty, "application/sdp", "no SDP here\n",
                                  200, "a=sendrecv") +
                       SendByeAfter(200, kCallerParty));
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_OFFERED)) << sipp.Diagnostics();
    ASSERT_EQ(Phone::SetActive(1), 0);
    ASSERT_EQ(Phone::Accept(1), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REINVITE_RCVD)) << sipp.Diagnostics();
    EXPECT_EQ(Phone::RemoteIp(1), "127.0.0.1");
    EXPECT_EQ(Phone::RemotePort(1), 40050);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_TERMINATED)) << sipp.Diagnostics();
    Finish(sipp);
    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_OFFERED, "3003"},
                                         {1, CALLEV_CONNECTED, ""},
                                         {1, CALLEV_REINVITE_RCVD, ""},
                                         {1, CALLEV_DISCONNECTED, "0"},
                                         {1, CALLEV_TERMINATED, "0"}}));
}

// A BYE from the caller of a line still ringing ends that call: the line does not stay taken.
TEST_F(BadRequest, ByeForARingingLine) {
    Sipp sipp;
    StartCaller(sipp, "caller_bye_early.xml", {{"offer", FarSdp(40052, "8 101")}});
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_OFFERED)) << sipp.Diagnostics();
    Finish(sipp);
    ASSERT_TRUE(testutil::WaitFor([] { return !Phone::Busy(1); })) << "the line stays taken";
    sink_->PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_OFFERED, "3003"},
                                         {1, CALLEV_DISCONNECTED, "0"},
                                         {1, CALLEV_TERMINATED, "0"}}));
}

// A second REFER while the first one's call is being placed comes on the old dialog, which no
// line holds any more: the kit declines it (500, one at a time) and only one new call is
// placed.
TEST_F(BadRequest, ReferWhileATransferRuns) {
    Sipp target;
    StartAnsweringB2bua(target, "5005", FarSdp(40054, "8 101"), kAwaitBye, 800);
    const std::string referTo =
        "Refer-To: <sip:5005@127.0.0.1:" + std::to_string(target.Port()) + ">\n";
    const std::string other =
        "Refer-To: <sip:5006@127.0.0.1:" + std::to_string(target.Port()) + ">\n";
    Sipp referrer;
    StartFarCaller(referrer, "3003", 40056,
                   Pause(300) + FarRequest("REFER", 2, kCallerParty, "", "", 202, "", referTo) +
                       TakeRequest("NOTIFY", "SIP/2.0 100", 200) +
                       FarRequest("REFER", 3, kCallerParty, "", "", 500, "", other) +
                       TakeRequest("NOTIFY", "SIP/2.0 200", 200) + SendByeAfter(0, kCallerParty));
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_OFFERED)) << referrer.Diagnostics();
    ASSERT_EQ(Phone::Accept(1), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_CONNECTED, 2))
        << referrer.Diagnostics() << target.Diagnostics();
    Finish(referrer);
    EXPECT_EQ(Phone::Disconnect(1), 0);
    Finish(target);
    EXPECT_EQ(sink_->Count(CALLEV_REFERRED), 1u);
    EXPECT_EQ(Events().back(), (Ev{1, CALLEV_DISCONNECTED, "0"}));
}

} // namespace
