// The platform's side of the OS layer: posix/ and win32/ each define these calls once. The
// layer's own files (sys_os.cpp, sys_sock.cpp) check the arguments, keep the books and map the
// results to the SYS_ codes; a face call only reaches the platform.
#pragma once

#include "system/sys_os.h"

#ifdef _WIN32
#include <windows.h>

struct SysMutex {
    HANDLE h;
};
struct SysSem {
    HANDLE h;
};
#else
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>

struct SysMutex {
    pthread_mutex_t m;
};
struct SysSem {
    sem_t s;
};
#endif

namespace sys_face {

// A mutex recursive for its owner, not owned at first, in the cell. false when none was made.
bool MutexOpen(SysMutex* m);
void MutexClose(SysMutex* m);
// Waits without time-out: true when the wait ended with the mutex taken.
bool MutexWait(SysMutex* m);
void MutexRelease(SysMutex* m);

// A counting semaphore (initial count >= 0, maximum 0x7fffffff) in the cell.
bool SemOpen(SysSem* s, int initial);
void SemClose(SysSem* s);
bool SemWait(SysSem* s);
void SemRelease(SysSem* s);

// Runs RunThread(start) on a new thread at once; writes its handle and id into t.
bool ThreadBegin(SysThread* t, void* start);
bool ThreadIsCurrent(const SysThread* t);
// Waits for the thread's end and releases its handle; false when the wait failed.
bool ThreadWait(SysThread* t);
// Defined by the layer (sys_os.cpp): runs a start record's function and frees the record.
unsigned RunThread(void* start);

// Sleeps ms milliseconds (ms >= 0); 0 only yields.
void SleepMs(int ms);

// Loads and starts the socket library: SYS_OK or SYS_ERR_SOCKLIB. Called until it succeeds.
int SockLoad();
// An AF_INET socket of the type; SYS_INVALID_SOCKET when none.
sys_sock_t SockOpen(int type);
bool SockSetOpt(sys_sock_t s, int name, const void* value, int len); // at SOL_SOCKET
void SockShutdown(sys_sock_t s);                                     // both directions
bool SockClose(sys_sock_t s);
bool SockBind(sys_sock_t s, const sockaddr_in& a);
bool SockName(sys_sock_t s, sockaddr_in* a);
// The address as dotted text with its NUL into out; false when it has none.
bool AddrText(const in_addr& a, char (&out)[16]);
// Bytes sent, taken or -1; a send raises no signal.
int SockSend(sys_sock_t s, const char* p, int len);
int SockSendTo(sys_sock_t s, const void* buf, int len, const sockaddr_in& to);
int SockRecv(sys_sock_t s, void* buf, int cap);
int SockSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* timeout);
uint32_t Htonl(uint32_t v);
uint16_t Htons(uint16_t v);
uint16_t Ntohs(uint16_t v);
uint32_t InetAddr(const char* dotted);

} // namespace sys_face
