// Subscriptions, notifier side, against sipp as the subscriber on loopback.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sipkit_test;

namespace {

class SubscribeFromSipp : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(kit.Start()); }

    void Run(const std::string& scenario) {
        int port = testutil::FreeUdpPort();
        ASSERT_TRUE(StartSipp(sipp, scenario, port, "127.0.0.1:" + std::to_string(kit.Port())))
            << sipp.ReadLog();
        std::string log;
        EXPECT_EQ(FinishSipp(sipp, &log), 0) << log;
    }

    std::vector<RvSipSubsState> States() {
        std::vector<RvSipSubsState> out;
        for (const auto& r : kit.SubsReports()) {
            EXPECT_TRUE(r.onSipThread);
            out.push_back(r.state);
        }
        return out;
    }

    bool Has(RvSipSubsState s) {
        auto v = States();
        return std::find(v.begin(), v.end(), s) != v.end();
    }

    KitHarness kit;
    testutil::ChildProcess sipp;
};

} // namespace

TEST_F(SubscribeFromSipp, AcceptedWithActiveNotifyThenUnsubscribedWithTerminatedNotify) {
    ASSERT_NO_FATAL_FAILURE(Run("subscribe.xml"));
    EXPECT_EQ(kit.notifyRequestsReceived, 1); // the NOTIFY sipp sent inside the dialog, answered
    ASSERT_TRUE(testutil::WaitFor([&] { return Has(RVSIP_SUBS_STATE_TERMINATED); }));
    auto states = States();
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), RVSIP_SUBS_STATE_SUBS_RCVD);
    EXPECT_TRUE(Has(RVSIP_SUBS_STATE_REFRESH_RCVD));
    EXPECT_TRUE(Has(RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD));
    EXPECT_EQ(states.back(), RVSIP_SUBS_STATE_TERMINATED);
    // One subscription throughout.
    auto reports = kit.SubsReports();
    for (const auto& r : reports) {
        EXPECT_EQ(r.subs, reports.front().subs);
    }
    // Ended and freed: its handle is refused.
    ASSERT_TRUE(testutil::WaitFor([&] {
        return RvSipSubsRespondAccept(reports.front().subs, -1) == RV_ERROR_INVALID_HANDLE;
    }));
}

TEST_F(SubscribeFromSipp, FetchWithExpiresZeroGetsTerminatedNotify) {
    ASSERT_NO_FATAL_FAILURE(Run("subscribe_fetch.xml"));
    ASSERT_TRUE(testutil::WaitFor([&] { return Has(RVSIP_SUBS_STATE_TERMINATED); }));
    EXPECT_EQ(States().front(), RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD);
    EXPECT_FALSE(Has(RVSIP_SUBS_STATE_SUBS_RCVD));
}

TEST_F(SubscribeFromSipp, RoutedDialogKeepsItsRouteTargetAndSequence) {
    ASSERT_NO_FATAL_FAILURE(Run("subscribe_dialog.xml"));
    ASSERT_TRUE(testutil::WaitFor([&] { return Has(RVSIP_SUBS_STATE_TERMINATED); }));
    auto states = States();
    // The out-of-order refresh never reached the application.
    EXPECT_EQ(std::count(states.begin(), states.end(), RVSIP_SUBS_STATE_REFRESH_RCVD), 0);
    EXPECT_EQ(states.front(), RVSIP_SUBS_STATE_SUBS_RCVD);
    EXPECT_TRUE(Has(RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD));
}
