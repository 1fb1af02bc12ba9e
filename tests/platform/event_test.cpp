/*
 * Drives the event through timed, endless and zero-length waits, in its auto-reset and
 * manual-reset forms. In the threaded test the waiters publish their progress in atomics, and the
 * main thread lets each round settle before the next Set.
 */
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

#include "testutil.h"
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
    // Only the lower bound is checked, since a busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
    EXPECT_EQ(e.Wait(0), WaitResult::TimedOut);
    EXPECT_EQ(platform::WaitFor(nullptr, 10), WaitResult::Failed);
    EXPECT_EQ(platform::WaitFor(nullptr, platform::kInfinite), WaitResult::Failed);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    Event e(false);
    std::atomic<int> woken{0};
    std::atomic<pid_t> tids[3] = {0, 0, 0};
    std::atomic<bool> out[3] = {false, false, false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&, i] {
            // Published before the wait; until it is nonzero, asleep() answers false for this
            // thread.
            tids[i] = testutil::ThreadId();
            if (e.Wait(platform::kInfinite) == WaitResult::Signalled)
                woken++;
            out[i] = true;
        });
    // Every waiter asleep in its wait: a Set now finds all three waiting.
    auto asleep = [&](int i) { return tids[i] != 0 && testutil::ThreadAsleep(tids[i]); };
    // An auto-reset event does not count its Sets: two with nobody waiting leave one signal, and a
    // waiter would hang.
    ASSERT_TRUE(testutil::WaitFor([&] { return asleep(0) && asleep(1) && asleep(2); }));
    // Each Set releases one waiter: once it is out, the others are asleep again (or still).
    for (int want = 1; want <= 3; ++want) {
        e.Set();
        ASSERT_TRUE(testutil::WaitFor([&] { return woken.load() >= want; }));
        ASSERT_TRUE(testutil::WaitFor([&] {
            int left = 0;
            for (int i = 0; i < 3; ++i)
                left += !out[i] && asleep(i) ? 1 : 0;
            // After the second Set this needs woken at 2 and one thread still asleep in its wait.
            return left == 3 - want && woken.load() == want;
        })) << "one Set released more than one waiter: "
            << woken.load() << " for " << want;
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
    // The second argument sets the initial state, so the first wait succeeds without a Set and
    // uses the signal up.
    Event pre(false, true);
    EXPECT_EQ(pre.Wait(0), WaitResult::Signalled);
    EXPECT_EQ(pre.Wait(0), WaitResult::TimedOut);
}

} // namespace
