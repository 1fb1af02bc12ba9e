// The conference at the B2BUA against sipp: the call to "CONF" is redirected to a target, the
// line calls the target and the member lines are transferred there by blind REFERs.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "call_flows.h"
#include "sipstack/sipstack.h"

using namespace sipstack_test;

namespace {

class Conference : public CallTest {
  protected:
    // Lines 1 and 2: calls that came in and were accepted; each ends as `ending` says.
    void TwoMembers(Sipp& one, Sipp& two, const std::string& ending) {
        Sipp* callers[] = {&one, &two};
        for (int i = 0; i < 2; i++) {
            int line = 0;
            CallIn(*callers[i], "300" + std::to_string(i + 1), 40030 + 2 * i, ending, false, &line);
            ASSERT_EQ(line, i + 1);
        }
    }
};

// Conf on line 3 with members 1 and 2: INVITE to CONF, 302 naming the target, CONF_TARGET,
// INVITE to the target from line 3, blind REFERs of lines 1 and 2 to the target and their
// BYEs once the REFERs are accepted.
TEST_F(Conference, RedirectCallsTheTargetAndMovesTheMembers) {
    Sipp b2bua;
    StartB2bua(b2bua, "b2bua_conf.xml",
               {{"contact", "Contact: <sip:conf77@[local_ip]:[local_port]>"}}, {"-m", "2"});
    const std::string target =
        "Refer-To: *<sip:conf77@127.0.0.1:" + std::to_string(b2bua.Port()) + ">\\r\\n";
    Sipp one, two;
    TwoMembers(one, two, TakeRequest("REFER", target, 202) + kAwaitBye);
    const int members[] = {1, 2};
    ASSERT_EQ(Phone::Conf(0, members, 2), 3);
    EXPECT_EQ(Phone::ActiveLine(), 2);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_TERMINATED, 2, std::chrono::seconds(15)))
        << b2bua.Diagnostics() << one.Diagnostics() << two.Diagnostics();
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_CONNECTED, 3)) << b2bua.Diagnostics();
    Finish(one);
    Finish(two);
    EXPECT_EQ(Phone::User(3), "conf77");
    EXPECT_EQ(Phone::Disconnect(3), 0);
    Finish(b2bua);

    const auto events = Events();
    for (int line : {1, 2}) {
        SCOPED_TRACE(line);
        auto got = OfLine(events, line);
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(got[2], (Ev{line, CALLEV_REQUEST_DONE, ""}));
        EXPECT_EQ(got[3].event, CALLEV_DISCONNECTED);
        EXPECT_EQ(got[4].event, CALLEV_TERMINATED);
    }
    std::vector<Ev> conf = OfLine(events, 3);
    std::vector<Ev> want = {{3, CALLEV_INVITING, ""},
                            {3, CALLEV_CONF_TARGET, "conf77"},
                            {3, CALLEV_INVITING, ""},
                            {3, CALLEV_CONNECTED, ""},
                            {3, CALLEV_DISCONNECTED, "0"}};
    EXPECT_EQ(conf, want);
    auto msgs = b2bua.Received();
    const SippMessage* toConf = FindReceived(msgs, "INVITE ", 0);
    const SippMessage* toTarget = FindReceived(msgs, "INVITE ", 1);
    ASSERT_TRUE(toConf && toTarget) << b2bua.Diagnostics();
    const std::string at = "@127.0.0.1:" + std::to_string(b2bua.Port());
    EXPECT_EQ(toConf->firstLine, "INVITE sip:CONF" + at + " SIP/2.0");
    EXPECT_EQ(toTarget->firstLine, "INVITE sip:conf77" + at + " SIP/2.0");
    EXPECT_EQ(Compact(toTarget->Header("from")), "\"1001\"<sip:1001@127.0.0.1>");
}

} // namespace
