// Subscriptions from sipp: every SUBSCRIBE gets 200 and a NOTIFY "active"; its unsubscribe
// gets 200 and a NOTIFY "terminated".
#include <string>

#include <gtest/gtest.h>

#include "sipstack/sipstack.h"
#include "sipstack_peer.h"

using namespace sipstack_test;

namespace {

// SIP events stay off here (no registration): subscriptions are answered all the same.
class SubscribeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SubscribeTest, AcceptsAndConfirms) {
    StartStackOnce();
    ASSERT_EQ(g_sipEventsEnabled.load(), 0);
    g_sipRunning = 1;
    Sipp sipp;
    std::string target = "127.0.0.1:" + std::to_string(g_sipStackCfg.localUdpPort);
    ASSERT_TRUE(sipp.Start(WriteScenario("subscriber.xml", {{"event", GetParam()}}), 0, {}, target))
        << sipp.Diagnostics();
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    ZEK_SIPSTACK_WakeStack();
}

INSTANTIATE_TEST_SUITE_P(Packages, SubscribeTest, ::testing::Values("presence", "message-summary"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (auto& ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

} // namespace
