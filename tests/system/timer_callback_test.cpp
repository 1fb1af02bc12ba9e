// Timer callbacks that start and stop timers, and starts and stops on other threads while a
// callback runs. The ticks are driven by hand (from the test or a helper thread).
#include "system/system.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {

using namespace std::chrono_literals;

// A timer whose callback is a test-supplied action; the action sees the timer's own node.
struct Probe {
    int id = 0;
    TimerNode* node = nullptr;
    std::function<void(Probe&)> action;
};

int g_tick = 0;
std::vector<std::string> g_log; // "tick:id" per firing

void Nothing(void*) {}

void Fire(void* ctx) {
    auto* p = static_cast<Probe*>(ctx);
    g_log.push_back(std::to_string(g_tick) + ":" + std::to_string(p->id));
    if (p->action)
        p->action(*p);
}

class TimerCallback : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sys_timer_set_manual(1);
        ASSERT_EQ(sys_timer_init(5), 0);
    }
    void SetUp() override {
        g_log.clear();
        g_tick = 0;
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) {
            ++g_tick;
            sys_timer_tick();
        }
    }
    TimerNode* Start(Probe& p, int periodMs, unsigned char periodic) {
        p.node = sys_timer_start(periodMs, Fire, &p, 1, periodic);
        return p.node;
    }
    // All five nodes can be taken again: nothing leaked, nothing handed out twice.
    static void ExpectAllNodesFree() {
        TimerNode* all[5];
        for (auto& a : all) {
            a = sys_timer_start(1000, Nothing, nullptr, 0, 0);
            ASSERT_NE(a, nullptr);
        }
        EXPECT_EQ(sys_timer_start(1000, Nothing, nullptr, 0, 0), nullptr);
        for (auto* a : all)
            sys_timer_stop(a);
    }
};

TEST_F(TimerCallback, CallbacksStartAndStopTimersTheirOwnIncluded) {
    struct Case {
        const char* name;
        std::function<void(std::vector<Probe>&)> setUp; // starts the probes
        int ticks;
        std::vector<std::string> expected;
    };
    Probe extra; // started by a callback
    extra.id = 9;
    const Case cases[] = {
        {"a one-shot stops itself",
         [&](std::vector<Probe>& p) {
             p[0].action = [](Probe& self) { sys_timer_stop(self.node); };
             Start(p[0], 100, 0);
         },
         3,
         {"1:1"}},
        {"a periodic stops itself on its second firing",
         [&](std::vector<Probe>& p) {
             p[0].action = [n = 0](Probe& self) mutable {
                 if (++n == 2)
                     sys_timer_stop(self.node);
             };
             Start(p[0], 200, 1);
         },
         8,
         {"2:1", "4:1"}},
        {"a callback starts a timer, which fires on a later tick",
         [&](std::vector<Probe>& p) {
             p[0].action = [&](Probe&) {
                 if (extra.node == nullptr)
                     Start(extra, 100, 0);
             };
             Start(p[0], 100, 0);
         },
         3,
         {"1:1", "2:9"}},
        {"a callback stops a timer due in the same tick",
         [&](std::vector<Probe>& p) {
             p[0].action = [&p](Probe&) {
                 sys_timer_stop(p[1].node);
                 p[1].node = nullptr;
             };
             Start(p[0], 300, 0);
             Start(p[1], 300, 0);
         },
         5,
         {"3:1"}},
        {"a periodic restarts itself as a new timer",
         [&](std::vector<Probe>& p) {
             p[0].action = [](Probe& self) {
                 TimerNode* old = self.node;
                 self.node = sys_timer_start(300, Fire, &self, 1, 1);
                 sys_timer_stop(old);
             };
             Start(p[0], 100, 1);
         },
         7,
         {"1:1", "4:1", "7:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        g_tick = 0;
        extra.node = nullptr;
        std::vector<Probe> probes(2);
        probes[0].id = 1;
        probes[1].id = 2;
        c.setUp(probes);
        Ticks(c.ticks);
        EXPECT_EQ(g_log, c.expected);
        for (Probe& p : probes)
            sys_timer_stop(p.node); // a node already given back is left alone
        sys_timer_stop(extra.node);
        ExpectAllNodesFree();
    }
}

// A callback held on the tick's thread: other threads start and stop timers meanwhile, and a
// stop of the held timer returns only after its callback has returned.
TEST_F(TimerCallback, OtherThreadsDoNotWaitForACallbackButItsOwnStopDoes) {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    Probe held;
    held.id = 1;
    held.action = [&](Probe&) {
        entered = true;
        while (!release.load())
            std::this_thread::yield();
        ended = true;
    };
    ASSERT_NE(Start(held, 100, 1), nullptr);
    std::thread ticker([&] { Ticks(1); });
    ASSERT_TRUE(testutil::WaitFor([&] { return entered.load(); }, 10s));

    // Starts and stops on this thread go through while the callback runs.
    TimerNode* other = sys_timer_start(100, Nothing, nullptr, 1, 0);
    ASSERT_NE(other, nullptr);
    TimerNode* parked = sys_timer_start(100, Nothing, nullptr, 0, 0);
    ASSERT_NE(parked, nullptr);
    sys_timer_stop(other);
    sys_timer_stop(parked);

    std::atomic<bool> stopping{false};
    std::atomic<bool> endedBeforeStopReturned{false};
    std::thread stopper([&] {
        stopping = true;
        sys_timer_stop(held.node);
        endedBeforeStopReturned = ended.load();
    });
    ASSERT_TRUE(testutil::WaitFor([&] { return stopping.load(); }, 10s));
    release = true;
    stopper.join();
    ticker.join();
    EXPECT_TRUE(endedBeforeStopReturned.load());
    // The periodic timer was stopped while it fired: it is not armed again.
    Ticks(5);
    EXPECT_EQ(g_log.size(), 1u);
    ExpectAllNodesFree();
}

} // namespace
