// Call legs under load: sipp sets up and tears down calls at a few hundred calls per second
// against a stack with room for 20 call legs, for a bounded number of calls. Every call
// succeeds, every leg ends, and afterwards all 20 legs can be had again (none is stuck); the
// ASan build's LeakSanitizer checks that nothing is leaked.
#include "harness.h"

#include <gtest/gtest.h>

#include <map>

using namespace sipkit_test;

namespace {

TEST(CallLegStress, CallsSetUpAndTornDownRepeatedly) {
    KitHarness kit;
    kit.configure = [](RvSipStackCfg& cfg) {
        cfg.maxCallLegs = 20;
        cfg.maxTransactions = 4000;
        cfg.logFilter = RVSIP_LOG_FILTER_NONE; // no log of every message
        // Short timers: the BYE transactions that wait out Timer J leave the table sooner.
        cfg.retransmissionT1 = 50;
        cfg.retransmissionT2 = 400;
        cfg.retransmissionT4 = 500;
    };
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (e.type == CallEvent::State && e.value == RVSIP_CALL_LEG_STATE_OFFERING) {
            RvSipCallLegProvisionalResponse(e.leg, 100);
            RvSipCallLegProvisionalResponse(e.leg, 180);
            RvSipMsgHandle msg = nullptr;
            RvSipCallLegGetOutboundMsg(e.leg, &msg);
            RvSipMsgSetContentTypeHeader(msg, "application/sdp");
            RvSipMsgSetBody(msg, kCallSdp);
            RvSipCallLegAccept(e.leg);
        }
    };
    ASSERT_TRUE(kit.Start());
    constexpr int kCalls = 2000;
    testutil::ChildProcess sipp;
    int port = testutil::FreeUdpPort();
    ASSERT_TRUE(StartSipp(sipp, "callleg/call_answered.xml", port,
                          "127.0.0.1:" + std::to_string(kit.Port()),
                          {"-m", std::to_string(kCalls), "-r", "250", "-l", "16"}))
        << sipp.ReadLog();
    std::string log;
    EXPECT_EQ(FinishSipp(sipp, &log), 0) << log;

    // Every leg that was offered ended, once.
    auto ended = [&kit] {
        std::map<RvSipCallLegHandle, int> offered;
        std::map<RvSipCallLegHandle, int> terminated;
        for (const auto& e : kit.CallEvents()) {
            if (e.type == CallEvent::State && e.value == RVSIP_CALL_LEG_STATE_OFFERING) {
                ++offered[e.leg];
            }
            if (e.type == CallEvent::State && e.value == RVSIP_CALL_LEG_STATE_TERMINATED) {
                ++terminated[e.leg];
            }
        }
        return offered.size() == static_cast<size_t>(kCalls) && terminated == offered;
    };
    EXPECT_TRUE(testutil::WaitFor(ended, std::chrono::seconds(10)));
    // No leg is stuck: all 20 can be had again, and no 21st.
    std::vector<RvSipCallLegHandle> legs(21, nullptr);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(RvSipCallLegMgrCreateCallLeg(kit.CallMgr(), nullptr, &legs[i]), RV_OK) << i;
    }
    EXPECT_EQ(RvSipCallLegMgrCreateCallLeg(kit.CallMgr(), nullptr, &legs[20]),
              RV_ERROR_OUTOFRESOURCES);
    for (auto leg : legs) {
        if (leg != nullptr) {
            EXPECT_EQ(RvSipCallLegDisconnect(leg), RV_OK);
        }
    }
    kit.Stop();
}

} // namespace
