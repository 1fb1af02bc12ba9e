// The OS layer's calls over POSIX threads.
#include "system/sys_face.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sched.h>

namespace {

void* ThreadMain(void* start) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(sys_face::RunThread(start)));
}

// POSIX threads have no small numeric id; the layer numbers them from 1.
std::atomic<uint32_t> g_nextThreadId{1};

} // namespace

namespace sys_face {

bool MutexOpen(SysMutex* m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&m->m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0;
}

void MutexClose(SysMutex* m) {
    pthread_mutex_destroy(&m->m);
}

bool MutexWait(SysMutex* m) {
    return pthread_mutex_lock(&m->m) == 0;
}

void MutexRelease(SysMutex* m) {
    pthread_mutex_unlock(&m->m);
}

bool SemOpen(SysSem* s, int initial) {
    return sem_init(&s->s, 0, static_cast<unsigned>(initial)) == 0;
}

void SemClose(SysSem* s) {
    sem_destroy(&s->s);
}

bool SemWait(SysSem* s) {
    int rc;
    do {
        rc = sem_wait(&s->s);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void SemRelease(SysSem* s) {
    sem_post(&s->s);
}

bool ThreadBegin(SysThread* t, void* start) {
    pthread_t th;
    if (pthread_create(&th, nullptr, ThreadMain, start) != 0)
        return false;
    t->handle = static_cast<uintptr_t>(th);
    t->id = g_nextThreadId.fetch_add(1);
    return true;
}

bool ThreadIsCurrent(const SysThread* t) {
    return pthread_equal(static_cast<pthread_t>(t->handle), pthread_self()) != 0;
}

bool ThreadWait(SysThread* t) {
    return pthread_join(static_cast<pthread_t>(t->handle), nullptr) == 0;
}

void SleepMs(int ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace sys_face
