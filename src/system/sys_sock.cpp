// Socket calls: the argument checks, the started flag and the result codes, over the
// platform's calls (sys_face.h). Every wrapper refuses to run before sys_sock_init succeeded.
#include "system/sys_face.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<bool> g_sockLoaded{false};

bool Ready(sys_sock_t s) {
    return g_sockLoaded.load() && s != SYS_INVALID_SOCKET;
}

sockaddr_in Address(uint32_t netAddr, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = netAddr;
    a.sin_port = sys_face::Htons(static_cast<uint16_t>(port));
    return a;
}

int MakeSocket(int type, sys_sock_t* out, bool linger0) {
    if (!g_sockLoaded.load() || !out)
        return SYS_ERR_SOCKET;
    sys_sock_t s = sys_face::SockOpen(type);
    if (s == SYS_INVALID_SOCKET)
        return SYS_ERR_SOCKET;
    int one = 1;
    bool ok = sys_face::SockSetOpt(s, SO_REUSEADDR, &one, sizeof one);
    if (ok && linger0) {
        // A close resets the connection at once.
        linger lg{1, 0};
        ok = sys_face::SockSetOpt(s, SO_LINGER, &lg, sizeof lg);
    }
    if (!ok) {
        sys_face::SockClose(s);
        return SYS_ERR_SOCKET;
    }
    *out = s;
    return SYS_OK;
}

} // namespace

int sys_sock_init() {
    if (g_sockLoaded.load())
        return SYS_OK;
    int rc = sys_face::SockLoad();
    if (rc == SYS_OK)
        g_sockLoaded.store(true);
    return rc;
}

int sys_sock_tcp(sys_sock_t* out) {
    return MakeSocket(SOCK_STREAM, out, true);
}

int sys_sock_udp(sys_sock_t* out) {
    return MakeSocket(SOCK_DGRAM, out, false);
}

// The socket is not tested first: closing the invalid socket fails on its own.
int sys_sock_close(sys_sock_t s) {
    if (!g_sockLoaded.load())
        return SYS_ERR_SOCKET;
    sys_face::SockShutdown(s);
    return sys_face::SockClose(s) ? SYS_OK : SYS_ERR_SOCKET;
}

int sys_sock_bind(sys_sock_t s, uint32_t hostAddr, int port) {
    if (!Ready(s))
        return SYS_ERR_SOCKET;
    if (!sys_face::SockBind(s, Address(sys_face::Htonl(hostAddr), port))) {
        perror("bind");
        return SYS_ERR_SOCKET;
    }
    return SYS_OK;
}

int sys_sock_getname(sys_sock_t s, char* text, int size, int* port) {
    if (!Ready(s))
        return SYS_ERR_SOCKET;
    sockaddr_in a{};
    if (!sys_face::SockName(s, &a) || a.sin_family != AF_INET)
        return SYS_ERR_SOCKET;
    char dotted[16];
    if (!sys_face::AddrText(a.sin_addr, dotted) || !text || size <= 0)
        return -1;
    size_t n = std::strlen(dotted);
    if (n >= static_cast<size_t>(size))
        return -1;
    std::memcpy(text, dotted, n + 1);
    if (port)
        *port = sys_face::Ntohs(a.sin_port);
    return SYS_OK;
}

int sys_sock_send(sys_sock_t s, const void* buf, int len) {
    if (!Ready(s) || len < 0 || (len > 0 && !buf))
        return SYS_ERR_SOCKET;
    const char* p = static_cast<const char*>(buf);
    int left = len;
    while (left > 0) {
        int n = sys_face::SockSend(s, p, left);
        if (n < 0)
            return SYS_ERR_SOCKET;
        p += n;
        left -= n;
    }
    return SYS_OK;
}

int sys_sock_sendto(sys_sock_t s, const void* buf, int len, const char* ip, int port) {
    if (!Ready(s) || !ip || len < 0)
        return SYS_ERR_SOCKET;
    int n = sys_face::SockSendTo(s, buf, len, Address(sys_face::InetAddr(ip), port));
    return n < 0 ? SYS_ERR_SOCKET : SYS_OK;
}

int sys_sock_recv(sys_sock_t s, void* buf, int cap) {
    if (!Ready(s) || cap < 0)
        return SYS_ERR_SOCKET;
    int n = sys_face::SockRecv(s, buf, cap);
    return n < 0 ? SYS_ERR_SOCKET : n;
}

int sys_sock_select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* timeout) {
    if (!g_sockLoaded.load())
        return -1;
    return sys_face::SockSelect(nfds, rd, wr, ex, timeout);
}
