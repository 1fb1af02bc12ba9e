// Socket calls over Winsock, loaded at run time: sys_sock_init loads WS2_32.DLL, looks up its
// entry points into g_ws2 and starts it; every wrapper calls through that table.
#include "system/sys_os.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <windows.h>
#include <winsock2.h>

namespace {

// The socket library's module and its entry points (WSAStartup is used once, not kept).
struct Ws2 {
    HMODULE module;
    // The leading :: names the global function; without it the name would clash with the member
    // being declared.
    decltype(&::send) send;
    decltype(&::socket) socket;
    decltype(&::setsockopt) setsockopt;
    decltype(&::bind) bind;
    decltype(&::htonl) htonl;
    decltype(&::htons) htons;
    decltype(&::connect) connect;
    decltype(&::listen) listen;
    decltype(&::accept) accept;
    decltype(&::inet_addr) inet_addr;
    decltype(&::ntohl) ntohl;
    decltype(&::ntohs) ntohs;
    decltype(&::recv) recv;
    decltype(&::shutdown) shutdown;
    decltype(&::closesocket) closesocket;
    decltype(&::getsockname) getsockname;
    decltype(&::ioctlsocket) ioctlsocket;
    decltype(&::sendto) sendto;
    decltype(&::inet_ntoa) inet_ntoa;
    decltype(&::recvfrom) recvfrom;
    decltype(&::select) select;
    decltype(&::gethostname) gethostname;
    decltype(&::gethostbyname) gethostbyname;
    decltype(&::WSAGetLastError) WSAGetLastError;
    decltype(&::WSACleanup) WSACleanup;
};

// Its pointers are null until sys_sock_init succeeds, so every public call below tests g_ws2Loaded
// before it uses one.
Ws2 g_ws2;
// Set after g_ws2 is filled. The atomic store and load order the two, so a thread that reads true
// also sees the complete table.
std::atomic<bool> g_ws2Loaded{false};

template <typename F> bool Lookup(HMODULE m, const char* name, F* out) {
    FARPROC p = GetProcAddress(m, name);
    if (!p)
        return false;
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(p));
    return true;
}

// The common guard of calls on an existing socket. It rules out only the invalid constant; a
// handle already closed is left for Winsock to refuse.
bool Ready(sys_sock_t s) {
    return g_ws2Loaded.load() && s != SYS_INVALID_SOCKET;
}

SOCKET Sock(sys_sock_t s) {
    return static_cast<SOCKET>(s);
}

// Creates the socket and sets its options before anyone else sees it. *out is written only on
// success, so on an error the caller has nothing to close.
int MakeSocket(int type, sys_sock_t* out, bool linger0) {
    if (!g_ws2Loaded.load() || !out)
        return SYS_ERR_SOCKET;
    SOCKET s = g_ws2.socket(AF_INET, type, 0);
    if (s == INVALID_SOCKET)
        return SYS_ERR_SOCKET;
    // Winsock expects a four-byte BOOL here, not a one-byte C++ bool. The option affects bind, so
    // it has to be set before sys_sock_bind runs.
    BOOL one = TRUE;
    bool ok = g_ws2.setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
                               sizeof one) == 0;
    // The pair below means linger on, for zero seconds: closing discards data not yet sent. A
    // datagram socket has no connection to reset, so sys_sock_udp passes false.
    if (ok && linger0) {
        // A close resets the connection at once.
        linger lg{1, 0};
        ok = g_ws2.setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg),
                              sizeof lg) == 0;
    }
    // The handle has not been passed out yet, so this is the last place that can close it.
    if (!ok) {
        g_ws2.closesocket(s);
        return SYS_ERR_SOCKET;
    }
    *out = static_cast<sys_sock_t>(s);
    return SYS_OK;
}

} // namespace

// After one success, later calls return at the flag test. After a failure the flag is still false,
// so a new call starts over from the load.
int sys_sock_init() {
    if (g_ws2Loaded.load())
        return SYS_OK;
    // Zeroed and filled locally, so that a lookup failing half way leaves g_ws2 without a partial
    // set of pointers.
    Ws2 t{};
    t.module = LoadLibraryA("WS2_32.DLL");
    if (!t.module)
        return SYS_ERR_SOCKLIB;
    decltype(&::WSAStartup) startup = nullptr;
    // In this order, stopping at the first that is missing.
    bool ok =
        Lookup(t.module, "WSAStartup", &startup) && Lookup(t.module, "send", &t.send) &&
        Lookup(t.module, "socket", &t.socket) && Lookup(t.module, "setsockopt", &t.setsockopt) &&
        Lookup(t.module, "bind", &t.bind) && Lookup(t.module, "htonl", &t.htonl) &&
        Lookup(t.module, "htons", &t.htons) && Lookup(t.module, "connect", &t.connect) &&
        Lookup(t.module, "listen", &t.listen) && Lookup(t.module, "accept", &t.accept) &&
        Lookup(t.module, "inet_addr", &t.inet_addr) && Lookup(t.module, "ntohl", &t.ntohl) &&
        Lookup(t.module, "ntohs", &t.ntohs) && Lookup(t.module, "recv", &t.recv) &&
        Lookup(t.module, "shutdown", &t.shutdown) &&
        Lookup(t.module, "closesocket", &t.closesocket) &&
        Lookup(t.module, "getsockname", &t.getsockname) &&
        Lookup(t.module, "ioctlsocket", &t.ioctlsocket) && Lookup(t.module, "sendto", &t.sendto) &&
        Lookup(t.module, "inet_ntoa", &t.inet_ntoa) && Lookup(t.module, "recvfrom", &t.recvfrom) &&
        Lookup(t.module, "select", &t.select) && Lookup(t.module, "gethostname", &t.gethostname) &&
        Lookup(t.module, "gethostbyname", &t.gethostbyname) &&
        Lookup(t.module, "WSAGetLastError", &t.WSAGetLastError) &&
        Lookup(t.module, "WSACleanup", &t.WSACleanup);
    if (!ok)
        return SYS_ERR_SOCKLIB;
    WSADATA data;
    // The version word has the major number in its low byte and the minor in its high byte: 0x0101
    // asks for 1.1.
    if (startup(0x0101, &data) != 0)
        return SYS_ERR_SOCKLIB;
    // The library stays loaded and started until the process ends.
    g_ws2 = t;
    // Must stay after the copy: set earlier, it would let another thread pass Ready and call
    // through a null pointer.
    g_ws2Loaded.store(true);
    return SYS_OK;
}

int sys_sock_tcp(sys_sock_t* out) {
    return MakeSocket(SOCK_STREAM, out, true);
}

int sys_sock_udp(sys_sock_t* out) {
    return MakeSocket(SOCK_DGRAM, out, false);
}

// The shutdown result is ignored because it fails on a socket that is not connected, which is no
// reason to keep the handle. Only closesocket decides the result.
int sys_sock_close(sys_sock_t s) {
    if (!g_ws2Loaded.load())
        return SYS_ERR_SOCKET;
    g_ws2.shutdown(Sock(s), SD_BOTH);
    return g_ws2.closesocket(Sock(s)) == 0 ? SYS_OK : SYS_ERR_SOCKET;
}

// hostAddr is in host order, 0x7F000001 for 127.0.0.1. With port 0 the system picks a free port,
// which sys_sock_getname then reports.
int sys_sock_bind(sys_sock_t s, uint32_t hostAddr, int port) {
    if (!Ready(s))
        return SYS_ERR_SOCKET;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = g_ws2.htonl(hostAddr);
    // The cast keeps the low 16 bits, so port must be within 0 to 65535: 65616 would become 80.
    a.sin_port = g_ws2.htons(static_cast<u_short>(port));
    if (g_ws2.bind(Sock(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        perror("bind");
        return SYS_ERR_SOCKET;
    }
    return SYS_OK;
}

// The socket must be bound, or getsockname fails. Socket trouble gives SYS_ERR_SOCKET and a text
// buffer that is missing or too small gives -1; port may be null.
int sys_sock_getname(sys_sock_t s, char* text, int size, int* port) {
    if (!Ready(s))
        return SYS_ERR_SOCKET;
    sockaddr_in a{};
    int len = sizeof a;
    if (g_ws2.getsockname(Sock(s), reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        a.sin_family != AF_INET)
        return SYS_ERR_SOCKET;
    const char* dotted = g_ws2.inet_ntoa(a.sin_addr);
    if (!dotted || !text || size <= 0)
        return -1;
    size_t n = std::strlen(dotted);
    if (n >= static_cast<size_t>(size))
        return -1;
    std::memcpy(text, dotted, n + 1);
    if (port)
        *port = g_ws2.ntohs(a.sin_port);
    return SYS_OK;
}

// SYS_OK means Winsock accepted the whole buffer, not that the peer received it. A length of 0
// succeeds without a send, even with a null buf.
int sys_sock_send(sys_sock_t s, const void* buf, int len) {
    if (!Ready(s) || len < 0 || (len > 0 && !buf))
        return SYS_ERR_SOCKET;
    const char* p = static_cast<const char*>(buf);
    int left = len;
    // send may take only part: if it takes 600 of 1000 bytes, the next round starts 600 bytes
    // further on with 400 left.
    while (left > 0) {
        int n = g_ws2.send(Sock(s), p, left, 0);
        // Bytes from earlier rounds are already sent by then, and the caller is not told how many.
        if (n == SOCKET_ERROR)
            return SYS_ERR_SOCKET;
        p += n;
        left -= n;
    }
    return SYS_OK;
}

// ip must be a dotted address, since no host name is looked up here.
int sys_sock_sendto(sys_sock_t s, const void* buf, int len, const char* ip, int port) {
    if (!Ready(s) || !ip || len < 0)
        return SYS_ERR_SOCKET;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // inet_addr already returns network order, so there is no htonl as in sys_sock_bind.
    a.sin_addr.s_addr = g_ws2.inet_addr(ip);
    a.sin_port = g_ws2.htons(static_cast<u_short>(port));
    // A datagram is sent whole or not at all, so unlike sys_sock_send this needs no loop.
    int n = g_ws2.sendto(Sock(s), static_cast<const char*>(buf), len, 0,
                         reinterpret_cast<sockaddr*>(&a), sizeof a);
    return n == SOCKET_ERROR ? SYS_ERR_SOCKET : SYS_OK;
}

// Returns what one recv delivers, which may be less than cap; 0 on a stream socket means the peer
// has finished sending.
int sys_sock_recv(sys_sock_t s, void* buf, int cap) {
    if (!Ready(s) || cap < 0)
        return SYS_ERR_SOCKET;
    int n = g_ws2.recv(Sock(s), static_cast<char*>(buf), cap, 0);
    return n == SOCKET_ERROR ? SYS_ERR_SOCKET : n;
}

// Only the library is checked, not the sockets in the sets. The -1 equals SOCKET_ERROR, so callers
// test one value for both kinds of failure.
int sys_sock_select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* timeout) {
    if (!g_ws2Loaded.load())
        return -1;
    return g_ws2.select(nfds, rd, wr, ex, timeout);
}
