// The OS layer's calls over Win32: kernel mutexes and semaphores, threads of the C runtime,
// Sleep.
#include "system/sys_face.h"

#include <process.h>

namespace {

// WAIT_OBJECT_0 is a wait that ended with the object signalled.
bool Wait(HANDLE h) {
    return WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0;
}

// The runtime calls its thread function with __stdcall.
unsigned __stdcall ThreadMain(void* start) {
    return sys_face::RunThread(start);
}

} // namespace

namespace sys_face {

bool MutexOpen(SysMutex* m) {
    m->h = CreateMutexA(nullptr, FALSE, nullptr);
    return m->h != nullptr;
}

void MutexClose(SysMutex* m) {
    CloseHandle(m->h);
}

bool MutexWait(SysMutex* m) {
    return Wait(m->h);
}

void MutexRelease(SysMutex* m) {
    ReleaseMutex(m->h);
}

bool SemOpen(SysSem* s, int initial) {
    s->h = CreateSemaphoreA(nullptr, initial, 0x7fffffff, nullptr);
    return s->h != nullptr;
}

void SemClose(SysSem* s) {
    CloseHandle(s->h);
}

bool SemWait(SysSem* s) {
    return Wait(s->h);
}

void SemRelease(SysSem* s) {
    ReleaseSemaphore(s->h, 1, nullptr);
}

bool ThreadBegin(SysThread* t, void* start) {
    unsigned id = 0;
    uintptr_t h = _beginthreadex(nullptr, 0, ThreadMain, start, 0, &id);
    if (h == 0)
        return false;
    t->handle = h;
    t->id = id;
    return true;
}

bool ThreadIsCurrent(const SysThread* t) {
    return t->id == GetCurrentThreadId();
}

bool ThreadWait(SysThread* t) {
    auto h = reinterpret_cast<HANDLE>(t->handle);
    if (!Wait(h))
        return false;
    CloseHandle(h);
    return true;
}

void SleepMs(int ms) {
    Sleep(static_cast<DWORD>(ms));
}

} // namespace sys_face
