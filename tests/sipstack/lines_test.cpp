// The line table's lookups, the free-line claim and the line events posted to the control.
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sipstack/sipstack.h"

namespace {

// Turns a small number into a leg handle. The tests store and compare such handles but do not
// follow them, so they need not point to a real call leg.
RvSipCallLegHandle Leg(uintptr_t n) {
    return reinterpret_cast<RvSipCallLegHandle>(n);
}

class LinesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Zeroing leaves null legs, which the lookups take as free lines. The count has to be set
        // afterwards, because the same memset wipes it.
        std::memset(&g_callLines, 0, sizeof g_callLines);
        g_callLines.lineCount = 5;
    }
};

TEST_F(LinesTest, Lookups) {
    EXPECT_EQ(ZEK_SIPSTACK_FindLine(nullptr), -1);
    EXPECT_EQ(ZEK_SIPSTACK_FindFreeLine(), 0);
    EXPECT_EQ(ZEK_SIPSTACK_CountBusyLines(), 0);

    // With a count of 5, legs now sit at 0, 1 and 3, so 2 is the first free index and three lines
    // are busy. Index 7 adds nothing to that count and cannot be found.
    g_callLines.lines[1].leg = Leg(0x10);
    g_callLines.lines[3].leg = Leg(0x10); // the first match wins
    g_callLines.lines[0].leg = Leg(0x20);
    g_callLines.lines[7].leg = Leg(0x30); // beyond lineCount: not a line
    EXPECT_EQ(ZEK_SIPSTACK_FindLine(Leg(0x10)), 1);
    EXPECT_EQ(ZEK_SIPSTACK_FindLine(Leg(0x20)), 0);
    EXPECT_EQ(ZEK_SIPSTACK_FindLine(Leg(0x30)), -1);
    EXPECT_EQ(ZEK_SIPSTACK_FindLine(nullptr), -1); // even with free lines
    EXPECT_EQ(ZEK_SIPSTACK_FindFreeLine(), 2);
    EXPECT_EQ(ZEK_SIPSTACK_CountBusyLines(), 3);

    // All five counted lines are taken now. The slots past the count still include null legs, and
    // -1 shows that the search does not run on into them.
    g_callLines.lines[2].leg = Leg(0x40);
    g_callLines.lines[4].leg = Leg(0x50);
    EXPECT_EQ(ZEK_SIPSTACK_FindFreeLine(), -1);
    EXPECT_EQ(ZEK_SIPSTACK_CountBusyLines(), 5);
}

// Two threads claim lines at once, as the call handler and Connect do: no line is taken twice
// and every claim keeps its own leg and status.
TEST_F(LinesTest, FreeLineClaimFromTwoThreads) {
    g_linesMutex = sys_mutex_create();
    ASSERT_NE(g_linesMutex, nullptr);
    for (int round = 0; round < 200; round++) {
        // Only the lines are cleared, so the count of 5 from the fixture holds for every round.
        std::memset(g_callLines.lines, 0, sizeof g_callLines.lines);
        // One list per thread, so the recording needs no lock; the test reads them after both
        // joins.
        std::vector<std::pair<int, uintptr_t>> claimed[2];
        auto claimer = [&](int who) {
            for (uintptr_t n = 1;; n++) {
                // The legs differ between the threads: thread 0 uses 0x1001, 0x1002 and so on,
                // thread 1 uses 0x2001 onwards. A slot overwritten by the other thread therefore
                // shows the wrong leg.
                const uintptr_t leg = (who + 1) * 0x1000 + n;
                int i = ZEK_SIPSTACK_ClaimFreeLine(Leg(leg), who + 1);
                // A thread stops only when no line is free, so the two together must use up the
                // table.
                if (i < 0)
                    return;
                claimed[who].emplace_back(i, leg);
            }
        };
        std::thread a(claimer, 0);
        std::thread b(claimer, 1);
        a.join();
        b.join();
        std::set<int> all;
        for (int who = 0; who < 2; who++) {
            for (const auto& [i, leg] : claimed[who]) {
                // The set drops repeated indices. If one line were handed out twice, the lists
                // could still total five entries while the set held four.
                all.insert(i);
                EXPECT_EQ(g_callLines.lines[i].leg, Leg(leg)) << "round " << round;
                EXPECT_EQ(g_callLines.lines[i].status, who + 1) << "round " << round;
            }
        }
        ASSERT_EQ(claimed[0].size() + claimed[1].size(), 5u) << "round " << round;
        ASSERT_EQ(all.size(), 5u) << "round " << round;
        EXPECT_EQ(ZEK_SIPSTACK_ClaimFreeLine(Leg(0x99), 1), -1);
    }
    sys_mutex_destroy(g_linesMutex);
    g_linesMutex = nullptr;
}

// A copy of one delivered record, needed because the handler deletes the record before the test
// compares anything.
struct Received {
    std::thread::id thread;
    uint32_t msg;
    uintptr_t wParam;
    int32_t line;
    int32_t event;
    std::string text;
    bool zeroFilled;
};

// The control's stand-in: owns the window on the test's thread and frees what it receives.
class EventTest : public LinesTest {
  protected:
    void SetUp() override {
        LinesTest::SetUp();
        control_ = std::make_unique<platform::ControlBase>();
        control_->Window().SetHandler([this](uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
            auto* rec = reinterpret_cast<CallEventRecord*>(lParam);
            Received r{
                std::this_thread::get_id(), msg, wParam, rec->line, rec->event, rec->text, true};
            // Starts at the terminator, so for "alice" the characters from index 5 to the end of
            // the array must be zero.
            for (size_t i = std::strlen(rec->text); i < sizeof rec->text; i++)
                r.zeroFilled = r.zeroFilled && rec->text[i] == '\0';
            got_.push_back(r);
            // A record that was posted successfully belongs to the receiver, which has to free it.
            delete rec;
        });
        // Published last, when the window already has its handler.
        g_control = control_.get();
    }
    void TearDown() override {
        // The global is cleared before the object goes, so that it does not point to a destroyed
        // control.
        g_control = nullptr;
        control_.reset();
    }
    std::unique_ptr<platform::ControlBase> control_;
    std::vector<Received> got_;
};

TEST_F(EventTest, PostedRecordsArriveOnTheOwnersThreadInOrder) {
    const std::string long60(60, 'u');
    std::thread poster([&] {
        EXPECT_NE(ZEK_SIPSTACK_PostEvent(1, CALLEV_OFFERED, "alice"), 0);
        EXPECT_NE(ZEK_SIPSTACK_PostEvent(0, CALLEV_REGISTERED, nullptr), 0);
        EXPECT_NE(ZEK_SIPSTACK_PostEvent(3, CALLEV_DISCONNECTED, long60.c_str()), 0);
        EXPECT_NE(ZEK_SIPSTACK_PostEvent(5, CALLEV_DTMF, std::string(48, 'x').c_str()), 0);
    });
    // The poster has finished before the first pump, so the records have waited in the queue and
    // their order there is what the test sees.
    poster.join();
    while (got_.size() < 4 && control_->Window().WaitAndPump(5000) > 0) {
    }
    ASSERT_EQ(got_.size(), 4u);
    const struct {
        int32_t line;
        int32_t event;
        std::string text;
    } want[] = {
        {1, 1, "alice"}, {0, 24, ""}, {3, 12, std::string(48, 'u')}, {5, 15, std::string(48, 'x')}};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(got_[i].thread, std::this_thread::get_id());
        EXPECT_EQ(got_[i].msg, WM_CONTROL_EVENT);
        EXPECT_EQ(got_[i].wParam, CTRL_EVENT_SIP);
        EXPECT_EQ(got_[i].line, want[i].line);
        EXPECT_EQ(got_[i].event, want[i].event);
        EXPECT_EQ(got_[i].text, want[i].text);
        EXPECT_TRUE(got_[i].zeroFilled);
    }
}

// Without a control nothing is posted; a closed window refuses the post and the poster frees
// the record (LeakSanitizer checks that part).
TEST_F(EventTest, NoControlOrClosedWindowPostsNothing) {
    g_control = nullptr;
    EXPECT_EQ(ZEK_SIPSTACK_PostEvent(1, CALLEV_OFFERED, "x"), 0);
    g_control = control_.get();
    control_->Window().Close();
    EXPECT_EQ(ZEK_SIPSTACK_PostEvent(1, CALLEV_OFFERED, "x"), 0);
    // Pumping once more would deliver a record that had been queued in spite of the zero result.
    control_->Window().Pump();
    EXPECT_TRUE(got_.empty());
}

TEST(LastRespCode, DecimalText) {
    const struct {
        int code;
        const char* text;
    } cases[] = {{0, "0"}, {486, "486"}, {200, "200"}, {65535, "-1"}, {40000, "-25536"}};
    for (const auto& c : cases) {
        // The code is kept in 16 signed bits, so larger values wrap: 65535 becomes -1, and 40000
        // becomes 40000 - 65536 = -25536.
        g_lastRespCode = static_cast<int16_t>(c.code);
        char text[12];
        ZEK_SIPSTACK_RespCodeText(text);
        EXPECT_STREQ(text, c.text);
    }
    g_lastRespCode = 0;
}

} // namespace
