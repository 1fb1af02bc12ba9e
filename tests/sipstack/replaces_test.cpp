// An INVITE with Replaces against sipp: it takes over the line of the call it names, answered
// by the state of that line; one that names no call gets 481.
#include <string>

#include <gtest/gtest.h>

#include "call_flows.h"
#include "sipstack/sipstack.h"

using namespace sipstack_test;

namespace {

enum class Replaced { ConnectedActive, ConnectedInactive, Ringing, NoCall };

struct ReplacesCase {
    const char* name;
    Replaced line;
};

// gtest finds this by argument-dependent lookup and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const ReplacesCase& c, std::ostream* os) {
    *os << c.name;
}

// The Replaces value that names line 1's call as its peer would write it: the Call-ID, to-tag
// the phone's own tag (the To tag of a received call), from-tag the peer's.
std::string ReplacesOfLine1() {
    // Stays in scope until the return, so it covers reading the leg as well as the queries made on
    // it.
    LinesGuard guard;
    RvSipCallLegHandle leg = g_callLines.lines[0].leg;
    char callId[256];
    char ours[128];
    char peer[128];
    RvInt32 n = 0;
    RvUint len = 0;
    RvSipPartyHeaderHandle to = nullptr;
    RvSipPartyHeaderHandle from = nullptr;
    // The order of the chain counts: the header handles are filled before their tags are asked
    // for, and the first failure stops it. The caller asserts that the result is not empty before
    // using it.
    if (leg == nullptr || RvSipCallLegGetCallId(leg, sizeof callId, callId, &n) != 0 ||
        RvSipCallLegGetToHeader(leg, &to) != 0 || RvSipCallLegGetFromHeader(leg, &from) != 0 ||
        RvSipPartyHeaderGetTag(to, ours, sizeof ours, &len) != 0 ||
        RvSipPartyHeaderGetTag(from, peer, sizeof peer, &len) != 0)
        return "";
    return std::string(callId) + ";to-tag=" + ours + ";from-tag=" + peer;
}

// The replacing caller's side of an answered call: 200 whose body matches `re`, then its ACK.
std::string Answered(const std::string& re) {
    // The pattern lands inside an XML attribute, so it must hold no double quote or other
    // character that XML reserves. The To header is captured whole because the ACK has to repeat
    // the phone's tag, and the Reference element keeps sipp from rejecting a variable that is
    // assigned but not used again.
    return R"(<recv response="200" rrs="true">
    <action>
      <ereg regexp=")" +
           re + R"(" search_in="body" check_it="true" assign_to="answer"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="phone"/>
    </action>
  </recv>
  <Reference variables="answer"/>
  <send><![CDATA[

ACK sip:1001@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:6006@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: [$phone]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
)";
}

// A refusal is a final response too and needs its ACK. The 100 is not listed here because the test
// puts it in front for every case.
const char* const kRefused481 = R"(<recv response="481"/>
  <send><![CDATA[

ACK sip:1001@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:6006@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:1001@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
)";

class ReplacesTest : public CallTest, public ::testing::WithParamInterface<ReplacesCase> {};

TEST_P(ReplacesTest, TakesOverTheLineOfTheCallItNames) {
    const Replaced kind = GetParam().line;
    // The second caller offers port 40012, two higher, so the media ports of the two calls never
    // coincide.
    const int farPort = 40010;
    // The call to be replaced, from 3003 on line 1; it ends with the phone's hang-up of it.
    Sipp first;
    // Left unanswered, this INVITE must still get a final response when its call is replaced, so
    // the first scenario waits for 487 instead of a BYE.
    if (kind == Replaced::Ringing) {
        StartCaller(first, "caller_rejected.xml",
                    {{"from_user", "3003"},
                     {"to_user", "1001"},
                     {"content_type", "Content-Type: application/sdp"},
                     {"body", FarSdp(farPort, "8 101")},
                     {"code", "487"}});
        ASSERT_TRUE(sink_->WaitForEvent(CALLEV_OFFERED)) << first.Diagnostics();
    } else if (kind != Replaced::NoCall) {
        StartFarCaller(first, "3003", farPort, kAwaitBye);
        ASSERT_TRUE(sink_->WaitForEvent(CALLEV_OFFERED)) << first.Diagnostics();
        // This is what separates the two connected cases: the line made active must answer the
        // second caller with sendrecv, the other one with the hold text.
        if (kind == Replaced::ConnectedActive) {
            ASSERT_EQ(Phone::SetActive(1), 0);
        }
        ASSERT_EQ(Phone::Accept(1), 0);
        ASSERT_TRUE(sink_->WaitForEvent(CALLEV_CONNECTED)) << first.Diagnostics();
    }
    const std::string replaces =
        kind == Replaced::NoCall ? "nosuchcall@127.0.0.1;to-tag=1;from-tag=2" : ReplacesOfLine1();
    ASSERT_FALSE(replaces.empty());
    const std::string port = std::to_string(Phone::MediaPort());
    // A ringing line sends 180 and waits for Accept, while a connected one answers with 200 at
    // once. The active line narrows its answer to the offered 0 101; the held text keeps the full
    // list 8 18 0 101.
    std::string responses = "<recv response=\"100\"/>\n";
    if (kind == Replaced::NoCall)
        responses += kRefused481;
    else if (kind == Replaced::Ringing)
        responses += "<recv response=\"180\"/>\n" + Answered("a=sendrecv");
    else if (kind == Replaced::ConnectedActive)
        responses += Answered("c=IN IP4 127.0.0.1.*m=audio " + port + " RTP/AVP 0 101.*a=sendrecv");
    else
        responses +=
            Answered("c=IN IP4 0.0.0.0.*m=audio " + port + " RTP/AVP 8 18 0 101.*a=sendonly");
    Sipp second;
    StartCaller(second, "replacing_caller.xml",
                {{"replaces", replaces},
                 {"offer", FarSdp(farPort + 2, "0 101")},
                 {"responses", responses},
                 {"ending", kind == Replaced::NoCall ? kNothingMore : kAwaitBye}});
    if (kind == Replaced::NoCall) {
        Finish(second);
        EXPECT_TRUE(Events().empty());
        EXPECT_FALSE(Phone::Busy(1));
        return;
    }
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REPLACED)) << second.Diagnostics();
    EXPECT_EQ(Phone::User(1), "6006");
    Finish(first); // the old call was ended by the phone
    if (kind == Replaced::Ringing) {
        EXPECT_EQ(Phone::Status(1), CALLEV_REPLACED) << "rings on the same line";
        ASSERT_EQ(Phone::Accept(1), 0);
        ASSERT_TRUE(sink_->WaitForEvent(CALLEV_CONNECTED)) << second.Diagnostics();
    } else {
        // The count is 2 because accepting the first call already posted one CALLEV_CONNECTED.
        ASSERT_TRUE(sink_->WaitForEvent(CALLEV_CONNECTED, 2)) << second.Diagnostics();
    }
    EXPECT_EQ(Phone::Disconnect(1), 0);
    Finish(second);
    // The replaced call adds no CALLEV_DISCONNECTED of its own, so the only one expected comes
    // from the hang-up above.
    std::vector<Ev> want = {{1, CALLEV_OFFERED, "3003"}};
    if (kind != Replaced::Ringing)
        want.push_back({1, CALLEV_CONNECTED, ""});
    want.push_back({1, CALLEV_REPLACED, "6006"});
    want.push_back({1, CALLEV_CONNECTED, ""});
    want.push_back({1, CALLEV_DISCONNECTED, "0"});
    EXPECT_EQ(Events(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReplacesTest,
    ::testing::Values(ReplacesCase{"ConnectedActive", Replaced::ConnectedActive},
                      ReplacesCase{"ConnectedInactive", Replaced::ConnectedInactive},
                      ReplacesCase{"Ringing", Replaced::Ringing},
                      ReplacesCase{"NamesNoCall", Replaced::NoCall}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
