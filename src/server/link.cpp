// The link to the server: connect, receive thread, disconnect and keep-alive.
#include "server/link.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "port/net.h"

#include "server/dispatch.h"
#include "server/requests.h"
#include "server/wait.h"

KwelClient g_kwelClient;
char g_kwelUser[48];
KwelConnTable g_kwelConn;
KwelFdSet g_kwelFdSet;
sys_sock_t g_kwelMaxFd = 0;
SysThread* g_kwelRecvThread = nullptr;
TimerNode* g_kwelKeepAlive = nullptr;
int g_kwelKeepAliveMs = KWEL_KEEPALIVE_MS;

namespace {

// Held while the socket is closed and the link-down posted, and while the link table and the
// select set change: a link loss on the receive thread and a disconnect on the container's
// thread close the socket once and post one link-down.
std::mutex g_kwelLinkLock;
// Held while g_kwelKeepAlive is swapped or stopped.
std::mutex g_kwelTimerLock;
// Stop flag of the running receive thread; each thread gets its own, set before it starts.
std::atomic<int>* g_kwelRecvRun = nullptr;

void FdSetRemove(sys_sock_t s) {
    for (int i = 0; i < g_kwelFdSet.count; i++) {
        if (g_kwelFdSet.fd[i] == s) {
            for (int j = i + 1; j < g_kwelFdSet.count; j++) {
                g_kwelFdSet.fd[j - 1] = g_kwelFdSet.fd[j];
            }
            g_kwelFdSet.count--;
            return;
        }
    }
}

void FdSetAdd(sys_sock_t s) {
    for (int i = 0; i < g_kwelFdSet.count; i++) {
        if (g_kwelFdSet.fd[i] == s) {
            return;
        }
    }
    if (g_kwelFdSet.count < KWEL_FD_SET_MAX) {
        g_kwelFdSet.fd[g_kwelFdSet.count++] = s;
    }
    if (s > g_kwelMaxFd) {
        g_kwelMaxFd = s;
    }
}

void PostLink(sys_sock_t s, int event) {
    KWEL_PostServerMsg(s, KWEL_MOD_LINK, event, 0, nullptr);
}

// Takes the link out of the select set and the link table and closes its socket (link lock
// held).
void DropLink(KwelClient* client, sys_sock_t s) {
    FdSetRemove(s);
    sys_sock_close(s);
    client->iSocket = SYS_INVALID_SOCKET;
    g_kwelConn.conn[0] = nullptr;
    g_kwelConn.count = 0;
}

// Undoes a connect that did not come up: no link, no table entry, nothing posted.
int AbandonConnect(KwelClient* client, sys_sock_t s, int result) {
    std::lock_guard<std::mutex> lock(g_kwelLinkLock);
    DropLink(client, s);
    return result;
}

int SetNonBlocking(sys_sock_t s, int on) {
    return port::SetNonBlocking(static_cast<int>(s), on != 0);
}

// Waits until the non-blocking connect completes; true when it succeeded.
bool WaitConnected(sys_sock_t s, int waitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) {
            return false;
        }
        fd_set wr;
        FD_ZERO(&wr);
        FD_SET(static_cast<int>(s), &wr);
        timeval tv{};
        tv.tv_sec = static_cast<decltype(tv.tv_sec)>(left.count() / 1000000);
        tv.tv_usec = static_cast<decltype(tv.tv_usec)>(left.count() % 1000000);
        int r = select(static_cast<int>(s) + 1, nullptr, &wr, nullptr, &tv);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        int err = 0;
        socklen_t errLen = sizeof(err);
        if (getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err),
                       &errLen) != 0) {
            return false;
        }
        return err == 0;
    }
}

// Clears the run flag of the receive thread, waits for it to end and releases it.
void StopRecvThread() {
    if (g_kwelRecvRun != nullptr) {
        g_kwelRecvRun->store(0);
    }
    if (g_kwelRecvThread != nullptr) {
        sys_thread_join(g_kwelRecvThread);
        g_kwelRecvThread = nullptr;
    }
    delete g_kwelRecvRun;
    g_kwelRecvRun = nullptr;
}

// Shuts the link down both ways when `s` is still its socket: a reader sees its end at once, and
// a send blocked on a full socket fails.
#ifdef _WIN32
// A local shutdown does not wake a Winsock select: the receive thread looks for this socket
// after each time-out and reads it, which then fails and ends the link.
std::atomic<sys_sock_t> g_kwelShutSocket{SYS_INVALID_SOCKET};
#endif

void ShutDownLink(sys_sock_t s) {
    std::lock_guard<std::mutex> lock(g_kwelLinkLock);
    if (g_kwelClient.iSocket.load() == s) {
        shutdown(static_cast<int>(s), SHUT_RDWR);
#ifdef _WIN32
        g_kwelShutSocket = s;
#endif
    }
}

// The server closed the link or a read failed: close it and post one link-down, unless a
// disconnect got there first. A send still under way is ended first and the socket closes with
// no send running (send lock before link lock, as on the send path).
void OnLinkLost(sys_sock_t s) {
    ShutDownLink(s);
    KwelSendPause noSend;
    std::lock_guard<std::mutex> lock(g_kwelLinkLock);
    if (g_kwelClient.iSocket.load() != s) {
        return;
    }
    DropLink(&g_kwelClient, s);
    KWEL_ClearClient(&g_kwelClient);
    KWEL_WakeWaiter();
    PostLink(s, KWEL_LINK_DOWN); // last: the container sees the link already cleared
}

// Milliseconds left until `deadline`, rounded up; 0 when it has passed.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
}

// Reads one ready link into its buffer and parses it; false on a link loss.
bool ReadLink(KwelClient* c) {
    sys_sock_t s = c->iSocket.load();
    int n = sys_sock_recv(s, c->cRecvBuf + c->iRecvLen, KWEL_RECV_BUF - c->iRecvLen);
    if (n <= 0) {
        OnLinkLost(s);
        return false;
    }
    c->iRecvLen += n;
    KWEL_NET_ParseFrames(s, c->cRecvBuf, &c->iRecvLen);
    if (c->iRecvLen >= KWEL_RECV_BUF) {
        c->iRecvLen = 0; // full without a complete frame: the bytes can never become one
    }
    return true;
}

} // namespace

void KWEL_ClearClient(KwelClient* c) {
    c->iAsynFlag = KWEL_WAIT_ALWAYS;
    c->iTimeOut = KWEL_TIMEOUT_DEFAULT;
    c->iLocalPort = 0;
    memset(c->cRemoteIp, 0, sizeof(c->cRemoteIp));
    c->iRemotePort = 0;
    c->iSocket = SYS_INVALID_SOCKET;
    memset(c->cRecvBuf, 0, sizeof(c->cRecvBuf));
    c->iRecvLen = 0;
}

bool KWEL_NET_IsLinked() {
    return g_kwelClient.iSocket.load() != SYS_INVALID_SOCKET;
}

void KWEL_ClientReset() {
    sys_sock_init();
    KWEL_ClearAnswer(g_kwelAnswer);
    KWEL_StopKeepAlive();
    StopRecvThread(); // a reader left from a lost link has ended; release it
    {
        std::lock_guard<std::mutex> lock(g_kwelLinkLock);
        g_kwelConn.conn[0] = nullptr;
        g_kwelConn.count = 0;
        g_kwelFdSet.count = 0;
        g_kwelMaxFd = 0;
    }
    KWEL_ResetSeq();
}

int KWEL_NET_Connect(KwelClient* client) {
    {
        std::lock_guard<std::mutex> lock(g_kwelLinkLock);
        if (g_kwelConn.count > 0) {
            return -1;
        }
    }
    if (client->iRemotePort == 0) {
        return -2;
    }
    sys_sock_t s = SYS_INVALID_SOCKET;
    int r = sys_sock_tcp(&s);
    if (r != 0) {
        return r;
    }
#ifndef _WIN32
    // (A Winsock fd_set holds up to FD_SETSIZE sockets of any value.)
    if (s >= FD_SETSIZE) {
        sys_sock_close(s);
        return SYS_ERR_SOCKET; // beyond what select can watch
    }
#endif
    if (client->iLocalPort != 0) {
        r = sys_sock_bind(s, 0, client->iLocalPort);
        if (r != 0) {
            sys_sock_close(s);
            return r;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_kwelLinkLock);
        client->iSocket = s;
        FdSetAdd(s);
        g_kwelConn.conn[0] = client;
        g_kwelConn.count = 1;
    }
    if (SetNonBlocking(s, 1) != 0) {
        return AbandonConnect(client, s, -1);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(client->iRemotePort & 0xFFFF));
    addr.sin_addr.s_addr = inet_addr(client->cRemoteIp);
    int c = connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    bool linked = c == 0 || (port::ConnectPending(port::LastSocketError()) &&
                             WaitConnected(s, KWEL_CONNECT_WAIT_MS));
    if (!linked) {
        return AbandonConnect(client, s, -2);
    }
#ifndef _WIN32
    // (On Windows the link stays non-blocking: sends have no per-call non-blocking flag.)
    SetNonBlocking(s, 0);
#endif
    PostLink(s, KWEL_LINK_UP);
    return 0;
}

unsigned KWEL_NET_RecvThread(void* arg) {
    auto* run = static_cast<std::atomic<int>*>(arg);
    while (run->load() != 0) {
        fd_set rd;
        FD_ZERO(&rd);
        for (int i = 0; i < g_kwelFdSet.count; i++) {
            FD_SET(static_cast<int>(g_kwelFdSet.fd[i]), &rd);
        }
        timeval tv{1, 0};
        if (run->load() == 0) {
            break;
        }
        int ready = sys_sock_select(static_cast<int>(g_kwelMaxFd) + 1, &rd, nullptr, nullptr, &tv);
        if (run->load() == 0) {
            break;
        }
#ifdef _WIN32
        const sys_sock_t shut = g_kwelShutSocket.exchange(SYS_INVALID_SOCKET);
        for (int i = 0; ready <= 0 && shut != SYS_INVALID_SOCKET && i < g_kwelConn.count; i++) {
            KwelClient* c = g_kwelConn.conn[i];
            if (c != nullptr && c->iSocket.load() == shut && !ReadLink(c)) {
                return 0; // link lost: the thread ends
            }
        }
#endif
        if (ready <= 0) {
            sys_sleep_us(10000);
            continue;
        }
        for (int i = 0; i < g_kwelConn.count && ready > 0; i++) {
            KwelClient* c = g_kwelConn.conn[i];
            if (c == nullptr || !FD_ISSET(static_cast<int>(c->iSocket.load()), &rd)) {
                continue;
            }
            if (!ReadLink(c)) {
                return 0; // link lost: the thread ends
            }
            ready--;
        }
    }
    return 0;
}

SysThread* KWEL_NET_StartRecvThread() {
    StopRecvThread();
    auto* run = new std::atomic<int>(1);
    SysThread* t = sys_thread_create(0, KWEL_NET_RecvThread, run);
    if (t == nullptr) {
        delete run;
        return nullptr;
    }
    g_kwelRecvRun = run;
    g_kwelRecvThread = t;
    return t;
}

int KWEL_NET_Disconnect() {
    if (g_kwelRecvRun != nullptr) {
        g_kwelRecvRun->store(0);
    }
    {
        // Wakes the reader at once and any send blocked on a full socket.
        std::lock_guard<std::mutex> lock(g_kwelLinkLock);
        sys_sock_t s = g_kwelClient.iSocket.load();
        if (s != SYS_INVALID_SOCKET) {
            shutdown(static_cast<int>(s), SHUT_RDWR);
        }
    }
    StopRecvThread();
    KWEL_StopKeepAlive(); // before the user id goes: a running keep-alive ends first
    {
        KwelSendPause noSend;
        std::lock_guard<std::mutex> lock(g_kwelLinkLock);
        for (int i = 0; i < g_kwelConn.count; i++) {
            KwelClient* c = g_kwelConn.conn[i];
            sys_sock_t s = c != nullptr ? c->iSocket.load() : SYS_INVALID_SOCKET;
            if (s != SYS_INVALID_SOCKET) {
                FdSetRemove(s);
                sys_sock_close(s);
                PostLink(s, KWEL_LINK_DOWN);
                c->iSocket = SYS_INVALID_SOCKET;
            }
            g_kwelConn.conn[i] = nullptr;
        }
        KWEL_ClearClient(&g_kwelClient);
        memset(g_kwelUser, 0, sizeof(g_kwelUser));
        g_kwelConn.count = 0;
    }
    KWEL_WakeWaiter();
    sys_sleep_us(100000);
    return 0;
}

void KWEL_OnKeepAliveTimer(void* /*context*/) {
    sys_sock_t s = g_kwelClient.iSocket.load();
    if (s != SYS_INVALID_SOCKET && g_kwelUser[0] != '\0') {
        KwelSendScope scope(KWEL_SEND_MIN_MS);
        KWEL_REQ_KeepAlive(s, g_kwelUser);
    }
}

int KWEL_NET_SendLink(sys_sock_t s, const uint8_t* buf, int len,
                      std::chrono::steady_clock::time_point deadline) {
    if (s == SYS_INVALID_SOCKET || buf == nullptr || len < 0) {
        return SYS_ERR_SOCKET;
    }
    int fd = static_cast<int>(s);
    int off = 0;
    while (off < len) {
        ssize_t n = send(fd, reinterpret_cast<const char*>(buf + off),
                         static_cast<size_t>(len - off), port::kSendFlags | port::kDontWait);
        if (n >= 0) {
            off += static_cast<int>(n);
            continue;
        }
        const int err = port::LastSocketError();
        if (err == EINTR) {
            continue;
        }
        if (!port::WouldBlock(err)) {
            break;
        }
        int left = MsLeft(deadline);
        if (left == 0) {
            break;
        }
        pollfd p = port::PollOut(fd);
        if (port::Poll(&p, 1, left) < 0 && port::LastSocketError() != EINTR) {
            break;
        }
    }
    if (off == len) {
        return 0;
    }
    ShutDownLink(s);
    return SYS_ERR_SOCKET;
}

void KWEL_StartKeepAlive() {
    std::lock_guard<std::mutex> lock(g_kwelTimerLock);
    if (!KWEL_NET_IsLinked()) {
        return;
    }
    if (g_kwelKeepAlive != nullptr) {
        sys_timer_stop(g_kwelKeepAlive);
    }
    g_kwelKeepAlive = sys_timer_start(g_kwelKeepAliveMs, KWEL_OnKeepAliveTimer, nullptr, 1, 1);
}

void KWEL_StopKeepAlive() {
    std::lock_guard<std::mutex> lock(g_kwelTimerLock);
    if (g_kwelKeepAlive != nullptr) {
        sys_timer_stop(g_kwelKeepAlive);
        g_kwelKeepAlive = nullptr;
    }
}
