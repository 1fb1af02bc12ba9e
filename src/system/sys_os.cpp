// OS layer: mutexes, semaphores, threads and sleep, over the platform's calls (sys_face.h).
#include "system/sys_face.h"

namespace {

struct ThreadStart {
    SysThreadFunc fn;
    void* arg;
};

} // namespace

unsigned sys_face::RunThread(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    sys_free(p);
    return start.fn(start.arg);
}

SysMutex* sys_mutex_create() {
    auto* m = static_cast<SysMutex*>(sys_malloc(sizeof(SysMutex)));
    if (!m)
        return nullptr;
    if (!sys_face::MutexOpen(m)) {
        sys_free(m);
        return nullptr;
    }
    return m;
}

void sys_mutex_destroy(SysMutex* m) {
    if (!m)
        return;
    sys_face::MutexClose(m);
    sys_free(m);
}

// Anything but a wait that ended with the object taken (an abandoned mutex too) is
// SYS_ERR_WAIT.
int sys_mutex_lock(SysMutex* m) {
    if (!m)
        return -1;
    return sys_face::MutexWait(m) ? SYS_OK : SYS_ERR_WAIT;
}

int sys_mutex_unlock(SysMutex* m) {
    if (!m)
        return -1;
    sys_face::MutexRelease(m); // a failed release is not reported
    return SYS_OK;
}

SysSem* sys_sem_create(int initial) {
    if (initial < 0)
        return nullptr;
    auto* s = static_cast<SysSem*>(sys_malloc(sizeof(SysSem)));
    if (!s)
        return nullptr;
    if (!sys_face::SemOpen(s, initial)) {
        sys_free(s);
        return nullptr;
    }
    return s;
}

int sys_sem_destroy(SysSem* s) {
    if (!s)
        return SYS_OK;
    sys_face::SemClose(s);
    sys_free(s);
    return SYS_OK;
}

int sys_sem_post(SysSem* s) {
    if (!s)
        return -1;
    sys_face::SemRelease(s); // a failed release is not reported
    return SYS_OK;
}

int sys_sem_wait(SysSem* s) {
    if (!s)
        return -1;
    return sys_face::SemWait(s) ? SYS_OK : SYS_ERR_WAIT;
}

SysThread* sys_thread_create(int /*unused*/, SysThreadFunc fn, void* arg) {
    if (!fn)
        return nullptr;
    auto* t = static_cast<SysThread*>(sys_malloc(sizeof(SysThread)));
    auto* start = static_cast<ThreadStart*>(sys_malloc(sizeof(ThreadStart)));
    if (!t || !start) {
        sys_free(t);
        sys_free(start);
        return nullptr;
    }
    start->fn = fn;
    start->arg = arg;
    if (!sys_face::ThreadBegin(t, start)) {
        sys_free(start);
        sys_free(t);
        return nullptr;
    }
    return t;
}

int sys_thread_join(SysThread* t) {
    if (!t || sys_face::ThreadIsCurrent(t) || !sys_face::ThreadWait(t))
        return -1;
    sys_free(t);
    return SYS_OK;
}

void sys_sleep_us(int us) {
    // Truncating toward zero: below 1000 us is no wait (a yield); so is a negative time.
    int ms = us / 1000;
    sys_face::SleepMs(ms > 0 ? ms : 0);
}
