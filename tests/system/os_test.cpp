#include "system/system.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

#include "testutil.h"

namespace {

TEST(SysOs, NullHandles) {
    EXPECT_EQ(sys_mutex_lock(nullptr), -1);
    EXPECT_EQ(sys_mutex_unlock(nullptr), -1);
    EXPECT_EQ(sys_sem_post(nullptr), -1);
    EXPECT_EQ(sys_sem_wait(nullptr), -1);
    EXPECT_EQ(sys_sem_destroy(nullptr), 0);
    sys_mutex_destroy(nullptr);
    sys_free(nullptr);
    EXPECT_EQ(sys_thread_create(0, nullptr, nullptr), nullptr);
    EXPECT_EQ(sys_thread_join(nullptr), -1);
}

TEST(SysOs, MutexIsRecursiveAndExcludesOtherThreads) {
    SysMutex* m = sys_mutex_create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sys_mutex_lock(m), 0);
    EXPECT_EQ(sys_mutex_lock(m), 0);
    static std::atomic<int> counter;
    static std::atomic<pid_t> tid;
    counter = 0;
    tid = 0;
    struct Arg {
        SysMutex* m;
    } arg{m};
    SysThread* t = sys_thread_create(
        0,
        [](void* p) -> unsigned {
            auto* a = static_cast<Arg*>(p);
            tid = testutil::ThreadId();
            sys_mutex_lock(a->m);
            counter = 1;
            sys_mutex_unlock(a->m);
            return 7;
        },
        &arg);
    ASSERT_NE(t, nullptr);
    // Once the other thread sleeps in its lock, it has tried the held mutex.
    ASSERT_TRUE(testutil::WaitFor([] { return tid != 0 && testutil::ThreadAsleep(tid); }));
    EXPECT_EQ(counter.load(), 0) << "the other thread got in while the mutex was held";
    sys_mutex_unlock(m);
    // Still held once: the other thread sleeps on.
    ASSERT_TRUE(testutil::WaitFor([] { return testutil::ThreadAsleep(tid); }));
    EXPECT_EQ(counter.load(), 0);
    sys_mutex_unlock(m);
    EXPECT_EQ(sys_thread_join(t), 0);
    EXPECT_EQ(counter.load(), 1);
    sys_mutex_destroy(m);
}

TEST(SysOs, SemaphoreCountsPosts) {
    SysSem* s = sys_sem_create(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sys_sem_wait(s), 0);
    SysThread* t = sys_thread_create(
        0,
        [](void* p) -> unsigned {
            sys_sleep_us(20000);
            sys_sem_post(static_cast<SysSem*>(p));
            sys_sem_post(static_cast<SysSem*>(p));
            return 0;
        },
        s);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sys_sem_wait(s), 0);
    EXPECT_EQ(sys_sem_wait(s), 0);
    EXPECT_EQ(sys_thread_join(t), 0);
    EXPECT_EQ(sys_sem_destroy(s), 0);
}

TEST(SysOs, MallocZeroesAndSleepTruncates) {
    auto* p = static_cast<unsigned char*>(sys_malloc(4096));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(p[i], 0);
    sys_free(p);

    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    sys_sleep_us(100000);
    EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(100));

    // Values below 1000 us do not sleep: the quick calls end before a 100 ms sleep that
    // started with them, however slowly the machine runs the two.
    static std::atomic<bool> slept;
    slept = false;
    SysThread* t = sys_thread_create(
        0,
        [](void*) -> unsigned {
            sys_sleep_us(100000);
            slept = true;
            return 0;
        },
        nullptr);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 200; ++i) {
        sys_sleep_us(999);
        sys_sleep_us(0);
        sys_sleep_us(-5000);
    }
    EXPECT_FALSE(slept.load()) << "values below 1000 us must not sleep a millisecond each";
    EXPECT_EQ(sys_thread_join(t), 0);
    EXPECT_TRUE(slept.load());
}

} // namespace
