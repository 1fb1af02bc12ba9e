#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using platform::Event;
using platform::WaitResult;
using namespace std::chrono_literals;

TEST(Event, TimedWaitTimesOutAndNullFails) {
    Event e;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(e.Wait(50), WaitResult::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
    EXPECT_EQ(e.Wait(0), WaitResult::TimedOut);
    EXPECT_EQ(platform::WaitFor(nullptr, 10), WaitResult::Failed);
    EXPECT_EQ(platform::WaitFor(nullptr, platform::kInfinite), WaitResult::Failed);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    Event e(false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (e.Wait(platform::kInfinite) == WaitResult::Signalled)
                woken++;
        });
    std::this_thread::sleep_for(50ms);
    e.Set();
    ASSERT_TRUE([&] {
        for (int i = 0; i < 400 && woken.load() < 1; ++i)
            std::this_thread::sleep_for(5ms);
        return woken.load() == 1;
    }());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(woken.load(), 1) << "one Set released more than one waiter";
    // Each further Set releases one more (a Set on a set event adds nothing, so wait between).
    for (int want = 2; want <= 3; ++want) {
        e.Set();
        for (int i = 0; i < 400 && woken.load() < want; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(woken.load(), want);
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(e.Wait(0), WaitResult::TimedOut) << "an auto-reset event resets when taken";
}

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(true);
    e.Set();
    EXPECT_EQ(e.Wait(0), WaitResult::Signalled);
    EXPECT_EQ(e.Wait(platform::kInfinite), WaitResult::Signalled);
    e.Reset();
    EXPECT_EQ(e.Wait(10), WaitResult::TimedOut);
    Event pre(false, true);
    EXPECT_EQ(pre.Wait(0), WaitResult::Signalled);
    EXPECT_EQ(pre.Wait(0), WaitResult::TimedOut);
}

} // namespace
