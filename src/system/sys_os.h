// OS layer: mutexes, semaphores, threads, heap, sleep and the socket calls.
// Every call returns 0 on success or one of the SYS_ codes; creators return null on failure
// and then hold nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
// Windows' legacy pointer qualifiers, empty macros that would eat names like `far` and `near`.
#undef far
#undef near
#else
#include <sys/select.h>
#endif

enum {
    SYS_OK = 0,
    SYS_ERR_WAIT = 16,     // a wait did not end with the object signalled
    SYS_ERR_NOMEM = -12,   // memory or the pool's mutex not available
    SYS_ERR_SOCKLIB = -32, // socket library missing or not started; null pool record
    SYS_ERR_SOCKET = -44,  // a socket call failed, or the socket is the invalid socket
};

struct SysMutex;
struct SysSem;

// Thread record: the platform's thread handle and the thread id, filled at start.
struct SysThread {
    uintptr_t handle;
    uint32_t id;
};

typedef unsigned (*SysThreadFunc)(void* arg);

// The platform's socket value; -1 is the invalid socket (0 is a valid descriptor on POSIX).
typedef intptr_t sys_sock_t;
constexpr sys_sock_t SYS_INVALID_SOCKET = -1;

SysMutex* sys_mutex_create();
void sys_mutex_destroy(SysMutex* m);
int sys_mutex_lock(SysMutex* m);
int sys_mutex_unlock(SysMutex* m);

SysSem* sys_sem_create(int initial);
int sys_sem_destroy(SysSem* s);
int sys_sem_post(SysSem* s);
int sys_sem_wait(SysSem* s);

// Starts `fn(arg)` at once. `unused` is kept for the callers' signature; every caller passes 0.
SysThread* sys_thread_create(int unused, SysThreadFunc fn, void* arg);
// Waits for the thread to end and frees its record. -1 for null or the calling thread itself.
int sys_thread_join(SysThread* t);

void* sys_malloc(size_t size); // zero-filled
void sys_free(void* p);
void sys_sleep_us(int us); // us / 1000 milliseconds; 0 or less sleeps 0

int sys_sock_init();
int sys_sock_tcp(sys_sock_t* out);
int sys_sock_udp(sys_sock_t* out);
int sys_sock_close(sys_sock_t s);
int sys_sock_bind(sys_sock_t s, uint32_t hostAddr, int port);
// Local address as dotted text (with its NUL, only when it fits `size`) and port (host order).
int sys_sock_getname(sys_sock_t s, char* text, int size, int* port);
int sys_sock_send(sys_sock_t s, const void* buf, int len); // whole buffer, no SIGPIPE
int sys_sock_sendto(sys_sock_t s, const void* buf, int len, const char* ip, int port);
int sys_sock_recv(sys_sock_t s, void* buf, int cap);
int sys_sock_select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* timeout);
