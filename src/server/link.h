// The one TCP link to the KWEL server: client block, connect, receive thread, disconnect and
// the keep-alive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "server/framing.h"
#include "system/system.h"

enum {
    KWEL_WAIT_ALWAYS = 0,
    KWEL_WAIT_NEVER = 1,
    KWEL_WAIT_OWN = 2,
};

// Link events, posted with module KWEL_MOD_LINK.
enum {
    KWEL_LINK_UP = 0,
    KWEL_LINK_DOWN = 1,
};

constexpr int KWEL_KEEPALIVE_MS = 20000;
constexpr int KWEL_TIMEOUT_DEFAULT = 7000;
constexpr int KWEL_CONNECT_WAIT_MS = 6000;
constexpr int KWEL_FD_SET_MAX = 64;

// The client block. iAsynFlag, iTimeOut and iSocket are read by the container's thread while the
// receive thread may clear them on a link loss, so they are atomic.
struct KwelClient {
    std::atomic<int32_t> iAsynFlag{KWEL_WAIT_ALWAYS};
    std::atomic<int32_t> iTimeOut{KWEL_TIMEOUT_DEFAULT};
    int32_t iLocalPort = 0;
    char cRemoteIp[20] = {};
    int32_t iRemotePort = 0;
    std::atomic<sys_sock_t> iSocket{SYS_INVALID_SOCKET}; // no link
    uint8_t cRecvBuf[KWEL_RECV_BUF] = {};
    int32_t iRecvLen = 0;
};

extern KwelClient g_kwelClient;
// The logged-in user id; empty = not logged in.
extern char g_kwelUser[48];

// The link table and the select master set.
struct KwelConnTable {
    KwelClient* conn[1];
    int count;
};
struct KwelFdSet {
    int count;
    sys_sock_t fd[KWEL_FD_SET_MAX];
};
extern KwelConnTable g_kwelConn;
extern KwelFdSet g_kwelFdSet;
extern sys_sock_t g_kwelMaxFd;

extern SysThread* g_kwelRecvThread;
extern TimerNode* g_kwelKeepAlive;

// Keep-alive period in milliseconds; KWEL_KEEPALIVE_MS unless a test shortens it.
extern int g_kwelKeepAliveMs;

// Sets every field to zero (no socket) and iTimeOut to 7000.
void KWEL_ClearClient(KwelClient* c);
// True while a link exists.
bool KWEL_NET_IsLinked();

void KWEL_ClientReset();
// 0 linked; -1 a link exists or the socket could not be made non-blocking; -2 port 0, refused
// or no connection within 6 s; -44 no socket, or a failed bind.
int KWEL_NET_Connect(KwelClient* client);
SysThread* KWEL_NET_StartRecvThread();
// The receive thread's body; `arg` is its own run flag.
unsigned KWEL_NET_RecvThread(void* arg);
int KWEL_NET_Disconnect();
// The keep-alive's send has a deadline of KWEL_SEND_MIN_MS.
void KWEL_OnKeepAliveTimer(void* context);

// Sends `len` bytes on `s` by `deadline`: 0, or -44 when the send failed or missed the deadline.
// On the link such a send drops it: the socket is shut down both ways, and the receive thread
// takes the link-loss path (link-down posted, client block cleared, a waiting request woken).
int KWEL_NET_SendLink(sys_sock_t s, const uint8_t* buf, int len,
                      std::chrono::steady_clock::time_point deadline);

// Starts (or restarts) the keep-alive after a successful login answer, only while linked.
void KWEL_StartKeepAlive();
// Stops a recorded keep-alive timer.
void KWEL_StopKeepAlive();
