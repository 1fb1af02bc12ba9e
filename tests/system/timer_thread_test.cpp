// The timer pool's real tick thread, with starts and stops from two other threads.
#include "system/system.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Atomic because the callback increments it on the timer pool's thread while the test thread polls
// it.
std::atomic<int> g_fires{0};

void Count(void*) {
    g_fires++;
}

TEST(TimerThread, StartsAndStopsFromTwoThreadsAgainstTheTick) {
    ASSERT_EQ(sys_timer_init(5), 0);
    // One timer keeps firing throughout.
    TimerNode* steady = sys_timer_start(100, Count, nullptr, 1, 1);
    ASSERT_NE(steady, nullptr);
    // Each thread holds two timers at a time, so two threads plus the steady timer reach five, the
    // number given to sys_timer_init.
    auto churn = [] {
        for (int i = 0; i < 300; ++i) {
            // The delay cycles through 100, 150 and 200: i = 4 gives 100 + 1 * 50 = 150. The last
            // argument alternates between 0 and 1.
            TimerNode* a = sys_timer_start(100 + (i % 3) * 50, Count, nullptr, 1, i & 1);
            TimerNode* b = sys_timer_start(200, Count, nullptr, 0, 0);
            if (i % 5 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            sys_timer_stop(a);
            sys_timer_stop(b);
        }
    };
    std::thread t1(churn), t2(churn);
    t1.join();
    t2.join();
    // The deadline bounds the polling, so a stalled tick ends in a failed expectation, not a hang.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_fires.load() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(g_fires.load(), 3) << "the periodic timer stopped firing";
    // Must come before the refill below, which needs this node as its fifth.
    sys_timer_stop(steady);
    // All nodes came back.
    TimerNode* nodes[5];
    for (auto& n : nodes)
        ASSERT_NE(n = sys_timer_start(1000, Count, nullptr, 0, 0), nullptr);
    for (auto* n : nodes)
        sys_timer_stop(n);
}

} // namespace
