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

// No name is looked up on the SIP thread: a Contact that names a host gets its NOTIFYs at the
// address its SUBSCRIBE came from (were "localhost" looked up, they would go to port 1).
TEST_F(SubscribeFromSipp, ContactWithAHostNameGetsNotifiesAtItsSourceAddress) {
    ASSERT_NO_FATAL_FAILURE(Run("subscribe_host_contact.xml"));
    ASSERT_TRUE(testutil::WaitFor([&] { return Has(RVSIP_SUBS_STATE_TERMINATED); }));
}

// Left to the subscriber (the wrapper accepts with -1), the expiry granted is an hour at most.
TEST_F(SubscribeFromSipp, LongExpiriesAreGrantedForAnHour) {
    ASSERT_NO_FATAL_FAILURE(Run("subscribe_long.xml"));
    ASSERT_TRUE(testutil::WaitFor([&] { return Has(RVSIP_SUBS_STATE_TERMINATED); }));
}

// A refresh starts the subscription's NOTIFY state afresh: the NOTIFYs of earlier periods,
// answered, are not kept.
TEST_F(SubscribeFromSipp, RefreshesKeepNoEarlierNotifies) {
    ASSERT_NO_FATAL_FAILURE(Run("subscribe_refresh.xml"));
    ASSERT_TRUE(testutil::WaitFor([&] { return Has(RVSIP_SUBS_STATE_TERMINATED); }));
    auto states = States();
    EXPECT_EQ(std::count(states.begin(), states.end(), RVSIP_SUBS_STATE_REFRESH_RCVD), 4);
    EXPECT_EQ(kit.maxEarlierNotifiesHeld, 0);
}

// The refer package (only a REFER makes such subscriptions) and an Event that names no package
// get 489 and reach no handler; a served package with a parameter is taken.
TEST_F(SubscribeFromSipp, UnservedEventPackagesGet489) {
    ASSERT_NO_FATAL_FAILURE(Run("subscribe_events.xml"));
    ASSERT_TRUE(testutil::WaitFor([&] { return Has(RVSIP_SUBS_STATE_TERMINATED); }));
    auto states = States();
    EXPECT_EQ(states.front(), RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD);
    EXPECT_FALSE(Has(RVSIP_SUBS_STATE_SUBS_RCVD));
    auto reports = kit.SubsReports();
    for (const auto& r : reports) {
        EXPECT_EQ(r.subs, reports.front().subs); // one subscription only
    }
}
