// Timer pool schedules, driven by hand: the tick thread runs but leaves the ticks to the test.
#include "log_capture.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

using Fire = std::pair<int, int>; // tick, timer id

std::vector<Fire> g_fired;
int g_tick = 0;

void Record(void* ctx) {
    g_fired.emplace_back(g_tick, static_cast<int>(reinterpret_cast<intptr_t>(ctx)));
}

void* Id(int id) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

class TimerPool : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sys_timer_set_manual(1);
        ASSERT_EQ(sys_timer_init(5), 0);
    }
    void SetUp() override {
        g_fired.clear();
        g_tick = 0;
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) {
            ++g_tick;
            sys_timer_tick();
        }
    }
};

struct Start {
    int periodMs;
    unsigned char activate;
    unsigned char periodic;
};

struct Schedule {
    const char* name;
    std::vector<Start> starts; // ids are 1, 2, ... in start order
    int stopBeforeTicks;       // id to stop right after starting, 0 for none
    int ticks;
    std::vector<Fire> expected;
};

TEST_F(TimerPool, Schedules) {
    const Schedule cases[] = {
        {"1 ms fires on the first tick", {{1, 1, 0}}, 0, 3, {{1, 1}}},
        {"100 ms on the first tick", {{100, 1, 0}}, 0, 3, {{1, 1}}},
        {"150 ms on the second tick", {{150, 1, 0}}, 0, 3, {{2, 1}}},
        {"two of 300 ms in start order", {{300, 1, 0}, {300, 1, 0}}, 0, 4, {{3, 1}, {3, 2}}},
        {"150 and 180 together, 150 first", {{150, 1, 0}, {180, 1, 0}}, 0, 3, {{2, 1}, {2, 2}}},
        {"180 started before 150 still fires second",
         {{180, 1, 0}, {150, 1, 0}},
         0,
         3,
         {{2, 2}, {2, 1}}},
        {"stopping the first of 300 and 500 leaves 500",
         {{300, 1, 0}, {500, 1, 0}},
         1,
         6,
         {{5, 2}}},
        {"stopping the second of 300 and 500", {{300, 1, 0}, {500, 1, 0}}, 2, 6, {{3, 1}}},
        {"activate 0 never fires", {{100, 0, 0}, {100, 0, 1}}, 0, 10, {}},
        {"periodic 200 re-arms from its tick", {{200, 1, 1}}, 0, 7, {{2, 1}, {4, 1}, {6, 1}}},
        {"periodic and one-shot interleave",
         {{300, 1, 1}, {400, 1, 0}},
         0,
         7,
         {{3, 1}, {4, 2}, {6, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fired.clear();
        g_tick = 0;
        std::vector<TimerNode*> nodes;
        for (size_t i = 0; i < c.starts.size(); ++i) {
            const Start& s = c.starts[i];
            TimerNode* n = sys_timer_start(s.periodMs, Record, Id(static_cast<int>(i) + 1),
                                           s.activate, s.periodic);
            ASSERT_NE(n, nullptr);
            nodes.push_back(n);
        }
        if (c.stopBeforeTicks) {
            sys_timer_stop(nodes[c.stopBeforeTicks - 1]);
            nodes[c.stopBeforeTicks - 1] = nullptr;
        }
        Ticks(c.ticks);
        EXPECT_EQ(g_fired, c.expected);
        for (TimerNode* n : nodes)
            sys_timer_stop(n);
    }
}

TEST_F(TimerPool, FiredOneShotParksUntilStopped) {
    TimerNode* n = sys_timer_start(100, Record, Id(1), 1, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->idle, 0);
    Ticks(1);
    EXPECT_EQ(g_fired, (std::vector<Fire>{{1, 1}}));
    EXPECT_EQ(n->idle, 1);
    Ticks(5);
    EXPECT_EQ(g_fired.size(), 1u);
    sys_timer_stop(n);
    sys_timer_stop(n); // a second stop of the same node does nothing
    // Every node is back: all five can be taken again, and each exactly once.
    TimerNode* all[5];
    for (auto& a : all) {
        a = sys_timer_start(1000, Record, nullptr, 0, 0);
        ASSERT_NE(a, nullptr);
    }
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(all[i], all[j]);
    for (auto* a : all)
        sys_timer_stop(a);
}

TEST_F(TimerPool, SixthStartFailsWithTheFatalRecord) {
    StartLogCapture();
    TimerNode* nodes[5];
    for (auto& n : nodes) {
        n = sys_timer_start(500, Record, nullptr, 1, 1);
        ASSERT_NE(n, nullptr);
    }
    EXPECT_EQ(sys_timer_start(500, Record, nullptr, 1, 1), nullptr);
    ASSERT_EQ(CapturedLogs().size(), 1u);
    EXPECT_EQ(CapturedLogs()[0].level, SYS_LOG_FATAL);
    EXPECT_EQ(CapturedLogs()[0].text, "Lack of objects in ObjPool:Timer pool !!\n");
    StopLogCapture();
    for (auto* n : nodes)
        sys_timer_stop(n);
}

TEST_F(TimerPool, RefusesBadStartsAndASecondInit) {
    EXPECT_EQ(sys_timer_init(5), -1);
    EXPECT_EQ(sys_timer_start(0, Record, nullptr, 1, 1), nullptr);
    EXPECT_EQ(sys_timer_start(-100, Record, nullptr, 1, 0), nullptr);
    sys_timer_stop(nullptr);
    // The pool still has all five nodes.
    TimerNode* nodes[5];
    for (auto& n : nodes)
        ASSERT_NE(n = sys_timer_start(100, Record, nullptr, 0, 0), nullptr);
    for (auto* n : nodes)
        sys_timer_stop(n);
}

} // namespace
