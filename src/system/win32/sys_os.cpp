// OS layer over Win32: kernel mutexes and semaphores, threads of the C runtime, Sleep.
#include "system/sys_os.h"

#include <process.h>
#include <windows.h>

struct SysMutex {
    HANDLE h;
};

struct SysSem {
    HANDLE h;
};

namespace {

// WAIT_OBJECT_0 is a wait that ended with the object signalled; anything else (an abandoned
// mutex too) is SYS_ERR_WAIT.
int WaitResult(HANDLE h) {
    return WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 ? SYS_OK : SYS_ERR_WAIT;
}

struct ThreadStart {
    SysThreadFunc fn;
    void* arg;
};

// The runtime calls its thread function with __stdcall; ours is a plain function.
unsigned __stdcall ThreadMain(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    sys_free(p);
    return start.fn(start.arg);
}

} // namespace

SysMutex* sys_mutex_create() {
    auto* m = static_cast<SysMutex*>(sys_malloc(sizeof(SysMutex)));
    if (!m)
        return nullptr;
    m->h = CreateMutexA(nullptr, FALSE, nullptr);
    if (!m->h) {
        sys_free(m);
        return nullptr;
    }
    return m;
}

void sys_mutex_destroy(SysMutex* m) {
    if (!m)
        return;
    CloseHandle(m->h);
    sys_free(m);
}

int sys_mutex_lock(SysMutex* m) {
    return m ? WaitResult(m->h) : -1;
}

int sys_mutex_unlock(SysMutex* m) {
    if (!m)
        return -1;
    ReleaseMutex(m->h);
    return SYS_OK;
}

SysSem* sys_sem_create(int initial) {
    if (initial < 0)
        return nullptr;
    auto* s = static_cast<SysSem*>(sys_malloc(sizeof(SysSem)));
    if (!s)
        return nullptr;
    s->h = CreateSemaphoreA(nullptr, initial, 0x7fffffff, nullptr);
    if (!s->h) {
        sys_free(s);
        return nullptr;
    }
    return s;
}

int sys_sem_destroy(SysSem* s) {
    if (!s)
        return SYS_OK;
    CloseHandle(s->h);
    sys_free(s);
    return SYS_OK;
}

int sys_sem_post(SysSem* s) {
    if (!s)
        return -1;
    ReleaseSemaphore(s->h, 1, nullptr);
    return SYS_OK;
}

int sys_sem_wait(SysSem* s) {
    return s ? WaitResult(s->h) : -1;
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
    unsigned id = 0;
    uintptr_t h = _beginthreadex(nullptr, 0, ThreadMain, start, 0, &id);
    if (h == 0) {
        sys_free(start);
        sys_free(t);
        return nullptr;
    }
    t->handle = h;
    t->id = id;
    return t;
}

int sys_thread_join(SysThread* t) {
    if (!t || t->id == GetCurrentThreadId())
        return -1;
    auto h = reinterpret_cast<HANDLE>(t->handle);
    if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0)
        return -1;
    CloseHandle(h);
    sys_free(t);
    return SYS_OK;
}

void sys_sleep_us(int us) {
    // Truncating toward zero: below 1000 us is Sleep(0); a negative time is no wait either.
    int ms = us / 1000;
    Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0);
}
