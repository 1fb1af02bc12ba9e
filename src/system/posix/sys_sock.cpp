// Socket calls over BSD sockets. The socket library is linked directly; sys_sock_init only marks
// it started, and every wrapper refuses to run before that.
#include "system/sys_os.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_sockLoaded{false};

bool Ready(sys_sock_t s) {
    return g_sockLoaded.load() && s != SYS_INVALID_SOCKET;
}

int Fd(sys_sock_t s) {
    return static_cast<int>(s);
}

int MakeSocket(int type, sys_sock_t* out, bool linger0) {
    if (!g_sockLoaded.load() || !out)
        return SYS_ERR_SOCKET;
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return SYS_ERR_SOCKET;
    int one = 1;
    bool ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
    if (ok && linger0) {
        // A close resets the connection at once.
        linger lg{1, 0};
        ok = setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) == 0;
    }
    if (!ok) {
        close(fd);
        return SYS_ERR_SOCKET;
    }
    *out = fd;
    return SYS_OK;
}

} // namespace

int sys_sock_init() {
    g_sockLoaded.store(true);
    return SYS_OK;
}

int sys_sock_tcp(sys_sock_t* out) {
    return MakeSocket(SOCK_STREAM, out, true);
}

int sys_sock_udp(sys_sock_t* out) {
    return MakeSocket(SOCK_DGRAM, out, false);
}

int sys_sock_close(sys_sock_t s) {
    if (!Ready(s))
        return SYS_ERR_SOCKET;
    shutdown(Fd(s), SHUT_RDWR);
    return close(Fd(s)) == 0 ? SYS_OK : SYS_ERR_SOCKET;
}

int sys_sock_bind(sys_sock_t s, uint32_t hostAddr, int port) {
    if (!Ready(s))
        return SYS_ERR_SOCKET;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostAddr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(Fd(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        perror("bind");
        return SYS_ERR_SOCKET;
    }
    return SYS_OK;
}

int sys_sock_getname(sys_sock_t s, char* text, int size, int* port) {
    if (!Ready(s))
        return SYS_ERR_SOCKET;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(Fd(s), reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
        return SYS_ERR_SOCKET;
    char buf[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf) || !text || size <= 0)
        return -1;
    size_t n = std::strlen(buf);
    if (n >= static_cast<size_t>(size))
        return -1;
    std::memcpy(text, buf, n + 1);
    if (port)
        *port = ntohs(a.sin_port);
    return SYS_OK;
}

int sys_sock_send(sys_sock_t s, const void* buf, int len) {
    if (!Ready(s) || len < 0 || (len > 0 && !buf))
        return SYS_ERR_SOCKET;
    const char* p = static_cast<const char*>(buf);
    int left = len;
    while (left > 0) {
        ssize_t n = send(Fd(s), p, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return SYS_ERR_SOCKET;
        }
        p += n;
        left -= static_cast<int>(n);
    }
    return SYS_OK;
}

int sys_sock_sendto(sys_sock_t s, const void* buf, int len, const char* ip, int port) {
    if (!Ready(s) || !ip || len < 0)
        return SYS_ERR_SOCKET;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(ip);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ssize_t n = sendto(Fd(s), buf, static_cast<size_t>(len), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&a), sizeof a);
    return n < 0 ? SYS_ERR_SOCKET : SYS_OK;
}

int sys_sock_recv(sys_sock_t s, void* buf, int cap) {
    if (!Ready(s) || cap < 0)
        return SYS_ERR_SOCKET;
    ssize_t n;
    do {
        n = recv(Fd(s), buf, static_cast<size_t>(cap), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? SYS_ERR_SOCKET : static_cast<int>(n);
}

int sys_sock_select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* timeout) {
    if (!g_sockLoaded.load())
        return -1;
    return select(nfds, rd, wr, ex, timeout);
}
