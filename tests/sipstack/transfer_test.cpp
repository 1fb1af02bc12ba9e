// Transfer by REFER against sipp: blind (refused, then accepted), attended with the Replaces of
// an outgoing and of an incoming second line, and being transferred.
#include <string>

#include <gtest/gtest.h>

#include "call_flows.h"
#include "sipstack/sipstack.h"

using namespace sipstack_test;

namespace {

std::string TagOf(const std::string& header) {
    size_t p = header.find(";tag=");
    if (p == std::string::npos)
        return "";
    size_t end = header.find_first_of(";> \r", p + 5);
    return header.substr(p + 5, end == std::string::npos ? std::string::npos : end - p - 5);
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

class Transfer : public CallTest {};

// A blind transfer refused with 603 keeps the call; accepted with 202 it hangs the call up.
// An empty number and a Refer-To that does not fit send nothing.
TEST_F(Transfer, BlindRefusedThenAccepted) {
    Sipp sipp;
    CallOut(sipp, 1, "2002",
            TakeRequest("REFER", "Refer-To: *<sip:4004@127.0.0.1:[0-9]+>\\r\\n", 603) +
                TakeRequest("REFER", "Refer-To: *<sip:4005@127.0.0.1:[0-9]+>\\r\\n", 202) +
                kAwaitBye);
    EXPECT_EQ(Phone::BlindTransfer(1, ""), -1);
    EXPECT_EQ(Phone::BlindTransfer(1, std::string(290, '9')), -1);
    EXPECT_EQ(Phone::BlindTransfer(1, "4004"), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REQUEST_DONE)) << sipp.Diagnostics();
    EXPECT_TRUE(Phone::Busy(1));
    EXPECT_EQ(Phone::Status(1), CALLEV_CONNECTED);
    EXPECT_EQ(Phone::BlindTransfer(1, "4005"), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_TERMINATED)) << sipp.Diagnostics();
    Finish(sipp);
    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_INVITING, ""},
                                         {1, CALLEV_ALERTING, ""},
                                         {1, CALLEV_CONNECTED, ""},
                                         {1, CALLEV_REQUEST_DONE, ""},
                                         {1, CALLEV_REQUEST_DONE, ""},
                                         {1, CALLEV_DISCONNECTED, "200"},
                                         {1, CALLEV_TERMINATED, "0"}}));
    auto msgs = sipp.Received();
    const SippMessage* refer = FindReceived(msgs, "REFER ", 0);
    ASSERT_NE(refer, nullptr);
    EXPECT_EQ(Compact(refer->Header("refer-to")),
              "<sip:4004@127.0.0.1:" + std::to_string(sipp.Port()) + ">");
    EXPECT_EQ(FindReceived(msgs, "REFER ", 2), nullptr);
}

struct AttendedCase {
    const char* name;
    bool secondIncoming; // line 2's call came in (its tags swap in the Replaces)
};

void PrintTo(const AttendedCase& c, std::ostream* os) {
    *os << c.name;
}

class Attended : public Transfer, public ::testing::WithParamInterface<AttendedCase> {};

// Line 1's call is referred to line 2's peer: the Refer-To names that peer's user at the
// B2BUA and carries line 2's Call-ID with to-tag the peer's tag and from-tag ours.
TEST_P(Attended, ReplacesNamesTheSecondCall) {
    const bool incoming = GetParam().secondIncoming;
    const std::string refer = TakeRequest("REFER", "Refer-To:", 202) + kAwaitBye;
    Sipp b2bua;
    Sipp caller;
    int second = 0;
    if (incoming) {
        CallOut(b2bua, 1, "2002", refer);
        CallIn(caller, "3003", 40002, kAwaitBye);
        second = 2;
    } else {
        CallIn(caller, "3003", 40002, refer);
        CallOut(b2bua, 2, "2003", kAwaitBye);
        second = 2;
    }
    ASSERT_EQ(sink_->Events().back().line, second);
    ASSERT_EQ(Phone::Transfer(1, second), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_TERMINATED))
        << b2bua.Diagnostics() << caller.Diagnostics();
    EXPECT_EQ(Phone::Disconnect(second), 0);
    Finish(b2bua);
    Finish(caller);

    auto fromB2bua = b2bua.Received();
    auto fromCaller = caller.Received();
    // Line 2's dialog as its peer (sipp) saw it.
    std::string callId, peerTag, ourTag, peerUser;
    if (incoming) {
        const SippMessage* ok = FindReceived(fromCaller, "SIP/2.0 200");
        ASSERT_NE(ok, nullptr);
        callId = ok->Header("call-id");
        peerTag = TagOf(ok->Header("from"));
        ourTag = TagOf(ok->Header("to"));
        peerUser = "3003";
    } else {
        const SippMessage* ack = FindReceived(fromB2bua, "ACK ");
        ASSERT_NE(ack, nullptr);
        callId = ack->Header("call-id");
        peerTag = TagOf(ack->Header("to"));
        ourTag = TagOf(ack->Header("from"));
        peerUser = "2003";
    }
    const SippMessage* req = FindReceived(incoming ? fromB2bua : fromCaller, "REFER ");
    ASSERT_NE(req, nullptr);
    const std::string referTo = Unescape(req->Header("refer-to"));
    const std::string target = "sip:" + peerUser + "@127.0.0.1:" + std::to_string(b2bua.Port());
    EXPECT_NE(referTo.find("<" + target + "?"), std::string::npos) << referTo;
    EXPECT_NE(referTo.find("Replaces=" + callId + ";to-tag=" + peerTag + ";from-tag=" + ourTag),
              std::string::npos)
        << referTo;
    EXPECT_EQ(OfLine(Events(), 1).back(), (Ev{1, CALLEV_TERMINATED, "0"}));
    EXPECT_NE(std::find(Events().begin(), Events().end(), Ev{1, CALLEV_REQUEST_DONE, ""}),
              Events().end());
}

INSTANTIATE_TEST_SUITE_P(SecondLine, Attended,
                         ::testing::Values(AttendedCase{"Outgoing", false},
                                           AttendedCase{"Incoming", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The far end refers the phone's active line to a number at the B2BUA: 202, the new call from
// our user on the same line, REFERRED with the target, NOTIFYs of the kit's first 100 and of
// the new call's 200; the referrer's BYE of the old call posts nothing.
TEST_F(Transfer, BeingTransferredCallsTheTargetOnTheSameLine) {
    Sipp target;
    StartAnsweringB2bua(target, "5005", FarSdp(40004, "0 101"), kAwaitBye, 200);
    Sipp referrer;
    const std::string referTo =
        "Refer-To: <sip:5005@127.0.0.1:" + std::to_string(target.Port()) + ">\n";
    StartFarCaller(referrer, "3003", 40002,
                   Pause(300) + FarRequest("REFER", 2, kCallerParty, "", "", 202, "", referTo) +
                       TakeRequest("NOTIFY", "SIP/2.0 100", 200) +
                       TakeRequest("NOTIFY", "SIP/2.0 200", 200) + SendByeAfter(0, kCallerParty));
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_OFFERED)) << referrer.Diagnostics();
    ASSERT_EQ(Phone::SetActive(1), 0);
    ASSERT_EQ(Phone::Accept(1), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_CONNECTED, 2))
        << referrer.Diagnostics() << target.Diagnostics();
    Finish(referrer);
    EXPECT_EQ(Phone::ActiveLine(), 0);
    EXPECT_EQ(Phone::Codec(1), 0) << "the media follow the new call's answer";
    EXPECT_EQ(Phone::Disconnect(1), 0);
    Finish(target);
    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_OFFERED, "3003"},
                                         {1, CALLEV_CONNECTED, ""},
                                         {1, CALLEV_REFERRED, "5005"},
                                         {1, CALLEV_INVITING, ""},
                                         {1, CALLEV_ALERTING, ""},
                                         {1, CALLEV_CONNECTED, ""},
                                         {1, CALLEV_DISCONNECTED, "0"}}));
    const auto targetGot = target.Received();
    const SippMessage* invite = FindReceived(targetGot, "INVITE ");
    ASSERT_NE(invite, nullptr);
    char offer[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(offer);
    EXPECT_EQ(BodyOf(*invite), offer);
}

struct ForeignCase {
    const char* name;
    const char* host; // "{b2bua}" stands for the B2BUA's address
    int port;         // 0: the B2BUA's port
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

class ForeignReferTo : public Transfer, public ::testing::WithParamInterface<ForeignCase> {};

// A Refer-To that names anything but the B2BUA is declined with 403; the call stays as it is
// and no call is placed.
TEST_P(ForeignReferTo, IsDeclinedWith403) {
    const ForeignCase& c = GetParam();
    Sipp b2bua;
    StartB2bua(b2bua, "b2bua_busy.xml", {{"code", "486"}, {"reason", "Busy Here"}});
    const int port = c.port != 0 ? c.port : b2bua.Port();
    const std::string referTo =
        std::string("Refer-To: <sip:5005@") + c.host + ":" + std::to_string(port) + ">\n";
    Sipp referrer;
    StartFarCaller(referrer, "3003", 40002,
                   Pause(300) + FarRequest("REFER", 2, kCallerParty, "", "", 403, "", referTo) +
                       SendByeAfter(300, kCallerParty));
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_OFFERED)) << referrer.Diagnostics();
    ASSERT_EQ(Phone::Accept(1), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_TERMINATED)) << referrer.Diagnostics();
    Finish(referrer);
    EXPECT_EQ(Events(), (std::vector<Ev>{{1, CALLEV_OFFERED, "3003"},
                                         {1, CALLEV_CONNECTED, ""},
                                         {1, CALLEV_DISCONNECTED, "0"},
                                         {1, CALLEV_TERMINATED, "0"}}));
    EXPECT_TRUE(b2bua.Received().empty()) << "no call was placed";
}

INSTANTIATE_TEST_SUITE_P(Targets, ForeignReferTo,
                         ::testing::Values(ForeignCase{"OtherHost", "192.0.2.77", 0},
                                           ForeignCase{"OtherPort", "127.0.0.1", 9},
                                           ForeignCase{"HostName", "localhost", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
