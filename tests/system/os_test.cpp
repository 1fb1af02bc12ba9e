#include "system/system.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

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
    counter = 0;
    struct Arg {
        SysMutex* m;
    } arg{m};
    SysThread* t = sys_thread_create(
        0,
        [](void* p) -> unsigned {
            auto* a = static_cast<Arg*>(p);
            sys_mutex_lock(a->m);
            counter = 1;
            sys_mutex_unlock(a->m);
            return 7;
        },
        &arg);
    ASSERT_NE(t, nullptr);
    sys_sleep_us(50000);
    EXPECT_EQ(counter.load(), 0) << "the other thread got in while the mutex was held";
    sys_mutex_unlock(m);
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
    sys_sleep_us(999);
    sys_sleep_us(0);
    sys_sleep_us(-5000);
    auto quick = clock::now() - t0;
    t0 = clock::now();
    sys_sleep_us(100000);
    auto slept = clock::now() - t0;
    EXPECT_GE(slept, std::chrono::milliseconds(100));
    EXPECT_LT(quick, slept) << "values below 1000 us must not sleep a millisecond each";
}

} // namespace
