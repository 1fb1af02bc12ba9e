/*
 * Treats the window as a message queue whose handler runs on the owner thread when that thread
 * pumps. Payloads travel as pointers in lParam: an accepted post hands the memory to the handler,
 * a refused one leaves it with the poster. The last test goes through the global g_control, which
 * must point to a live control while events are posted.
 */
#include "platform/platform.h"

#include "port/net.h"
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using platform::MessageWindow;

struct Record {
    int poster;
    int seq;
};

TEST(MessageWindow, PostsFromManyThreadsArriveInOrderOnTheOwnerThread) {
    MessageWindow w;
    constexpr int kPosters = 4, kEach = 2000;
    // The next sequence number expected from each poster. Order is checked per poster only, as
    // messages of different threads may interleave: number 5 from poster 2 makes next[2] 6.
    std::vector<int> next(kPosters, 0);
    int received = 0;
    bool wrongThread = false, outOfOrder = false;
    auto owner = std::this_thread::get_id();
    w.SetHandler([&](uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
        auto* r = reinterpret_cast<Record*>(lParam);
        // These are plain variables, which works because the handler runs inside the owner's pump.
        wrongThread |= std::this_thread::get_id() != owner;
        outOfOrder |=
            msg != WM_CONTROL_EVENT || wParam != CTRL_EVENT_SIP || r->seq != next[r->poster];
        next[r->poster] = r->seq + 1;
        ++received;
        delete r;
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&w, p] {
            for (int i = 0; i < kEach; ++i) {
                auto* r = new Record{p, i};
                if (!w.Post(WM_CONTROL_EVENT, CTRL_EVENT_SIP, reinterpret_cast<uintptr_t>(r)))
                    delete r;
            }
        });
    while (received < kPosters * kEach) {
#ifdef _WIN32
        // No descriptor on Windows: the wait is for the posted messages themselves (a wake
        // may deliver none when a pump just took them).
        const int before = received;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (received == before && std::chrono::steady_clock::now() < until)
            w.WaitAndPump(100);
        ASSERT_GT(received, before) << "no message arrived";
#else
        // The descriptor tells the owner that messages wait, and the pump then takes them. The 5
        // second limit turns a lost wake into a failure instead of a hang.
        pollfd p = port::PollIn(w.Fd());
        ASSERT_GT(port::Poll(&p, 1, 5000), 0) << "the descriptor never became readable";
        w.Pump();
#endif
    }
    for (auto& t : posters)
        t.join();
    EXPECT_FALSE(wrongThread);
    EXPECT_FALSE(outOfOrder);
    EXPECT_EQ(w.Pump(), 0);
}

TEST(MessageWindow, PumpRefusesOtherThreadsAndWaitTimesOut) {
    MessageWindow w;
    int got = 0;
    w.SetHandler([&](uint32_t, uintptr_t, uintptr_t) { ++got; });
    ASSERT_TRUE(w.Post(1, 2, 3));
    int other = 0;
    std::thread([&] { other = w.Pump(); }).join();
    // Refusal is -1, apart from 0 for an empty queue, and the message stays queued: the owner's
    // pump below still delivers it.
    EXPECT_EQ(other, -1);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(w.WaitAndPump(1000), 1);
    EXPECT_EQ(w.WaitAndPump(30), 0);
    // A handler may post again; the new message is delivered in the same pump.
    w.SetHandler([&](uint32_t msg, uintptr_t, uintptr_t) {
        ++got;
        if (msg == 1)
            w.Post(2, 0, 0);
    });
    // The handler answers message 1 by posting 2 and posts nothing for 2, so the pump counts two
    // and ends.
    w.Post(1, 0, 0);
    EXPECT_EQ(w.Pump(), 2);
}

TEST(MessageWindow, PostAfterCloseFailsAndThePosterFrees) {
    int handled = 0;
    {
        // The inner scope destroys the window before handled is checked; the counter lives outside
        // because the handler still runs during destruction.
        MessageWindow w;
        w.SetHandler([&](uint32_t, uintptr_t, uintptr_t lParam) {
            free(reinterpret_cast<void*>(lParam));
            ++handled;
        });
        void* accepted = malloc(32);
        ASSERT_TRUE(
            w.Post(WM_CONTROL_EVENT, CTRL_EVENT_KWEL, reinterpret_cast<uintptr_t>(accepted)));
        w.Close();
        EXPECT_TRUE(w.IsClosed());
        void* refused = malloc(32);
        if (!w.Post(WM_CONTROL_EVENT, CTRL_EVENT_KWEL, reinterpret_cast<uintptr_t>(refused)))
            free(refused);
        else
            ADD_FAILURE() << "a closed window accepted a post";
        // The message accepted before the close still reaches the handler at destruction.
    }
    EXPECT_EQ(handled, 1);
}

TEST(MessageWindow, ControlEventGoesToTheControlOnlyWhileOneExists) {
    // Only the address of v matters, as a payload to recognise.
    int v = 0;
    EXPECT_FALSE(platform::PostControlEvent(CTRL_EVENT_SIP, &v));
    platform::ControlBase control;
    g_control = &control;
    uintptr_t seen = 0;
    control.Window().SetHandler([&](uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
        EXPECT_EQ(msg, WM_CONTROL_EVENT);
        seen = wParam;
        EXPECT_EQ(lParam, reinterpret_cast<uintptr_t>(&v));
    });
    EXPECT_TRUE(platform::PostControlEvent(CTRL_EVENT_CALLCONTROL, &v));
    EXPECT_EQ(control.Window().Pump(), 1);
    EXPECT_EQ(seen, CTRL_EVENT_CALLCONTROL);
    // g_control is still set here, so the refusal comes from the closed window.
    control.Window().Close();
    EXPECT_FALSE(platform::PostControlEvent(CTRL_EVENT_SIP, &v));
    // Cleared before control goes out of scope, or the global would be left pointing to a
    // destroyed object.
    g_control = nullptr;
}

} // namespace
