// OS layer over POSIX threads.
#include "system/sys_os.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>

struct SysMutex {
    pthread_mutex_t m;
};

struct SysSem {
    sem_t s;
};

SysMutex* sys_mutex_create() {
    auto* m = static_cast<SysMutex*>(sys_malloc(sizeof(SysMutex)));
    if (!m)
        return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive for its owning thread, as the platform mutex it stands for.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&m->m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        sys_free(m);
        return nullptr;
    }
    return m;
}

void sys_mutex_destroy(SysMutex* m) {
    if (!m)
        return;
    pthread_mutex_destroy(&m->m);
    sys_free(m);
}

int sys_mutex_lock(SysMutex* m) {
    if (!m)
        return -1;
    return pthread_mutex_lock(&m->m) == 0 ? SYS_OK : SYS_ERR_WAIT;
}

int sys_mutex_unlock(SysMutex* m) {
    if (!m)
        return -1;
    pthread_mutex_unlock(&m->m);
    return SYS_OK;
}

SysSem* sys_sem_create(int initial) {
    if (initial < 0)
        return nullptr;
    auto* s = static_cast<SysSem*>(sys_malloc(sizeof(SysSem)));
    if (!s)
        return nullptr;
    if (sem_init(&s->s, 0, static_cast<unsigned>(initial)) != 0) {
        sys_free(s);
        return nullptr;
    }
    return s;
}

int sys_sem_destroy(SysSem* s) {
    if (!s)
        return SYS_OK;
    sem_destroy(&s->s);
    sys_free(s);
    return SYS_OK;
}

int sys_sem_post(SysSem* s) {
    if (!s)
        return -1;
    sem_post(&s->s);
    return SYS_OK;
}

int sys_sem_wait(SysSem* s) {
    if (!s)
        return -1;
    int rc;
    do {
        rc = sem_wait(&s->s);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? SYS_OK : SYS_ERR_WAIT;
}

namespace {

struct ThreadStart {
    SysThreadFunc fn;
    void* arg;
};

void* ThreadMain(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    sys_free(p);
    unsigned code = start.fn(start.arg);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(code));
}

std::atomic<uint32_t> g_nextThreadId{1};

} // namespace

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
    pthread_t th;
    if (pthread_create(&th, nullptr, ThreadMain, start) != 0) {
        sys_free(start);
        sys_free(t);
        return nullptr;
    }
    t->handle = static_cast<uintptr_t>(th);
    t->id = g_nextThreadId.fetch_add(1);
    return t;
}

int sys_thread_join(SysThread* t) {
    if (!t)
        return -1;
    auto th = static_cast<pthread_t>(t->handle);
    if (pthread_equal(th, pthread_self()))
        return -1;
    if (pthread_join(th, nullptr) != 0)
        return -1;
    sys_free(t);
    return SYS_OK;
}

void sys_sleep_us(int us) {
    int ms = us / 1000;
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
