// The socket calls over BSD sockets, linked directly: there is nothing to load.
#include "system/sys_face.h"

#include <arpa/inet.h>
#include <cerrno>
#include <unistd.h>

namespace {

int Fd(sys_sock_t s) {
    return static_cast<int>(s);
}

} // namespace

namespace sys_face {

int SockLoad() {
    return SYS_OK;
}

sys_sock_t SockOpen(int type) {
    int fd = socket(AF_INET, type, 0);
    return fd < 0 ? SYS_INVALID_SOCKET : fd;
}

bool SockSetOpt(sys_sock_t s, int name, const void* value, int len) {
    return setsockopt(Fd(s), SOL_SOCKET, name, value, static_cast<socklen_t>(len)) == 0;
}

void SockShutdown(sys_sock_t s) {
    shutdown(Fd(s), SHUT_RDWR);
}

bool SockClose(sys_sock_t s) {
    return close(Fd(s)) == 0;
}

bool SockBind(sys_sock_t s, const sockaddr_in& a) {
    return bind(Fd(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool SockName(sys_sock_t s, sockaddr_in* a) {
    socklen_t len = sizeof *a;
    return getsockname(Fd(s), reinterpret_cast<sockaddr*>(a), &len) == 0;
}

bool AddrText(const in_addr& a, char (&out)[16]) {
    return inet_ntop(AF_INET, &a, out, sizeof out) != nullptr;
}

int SockSend(sys_sock_t s, const char* p, int len) {
    ssize_t n;
    do {
        n = send(Fd(s), p, static_cast<size_t>(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int SockSendTo(sys_sock_t s, const void* buf, int len, const sockaddr_in& to) {
    return static_cast<int>(sendto(Fd(s), buf, static_cast<size_t>(len), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

int SockRecv(sys_sock_t s, void* buf, int cap) {
    ssize_t n;
    do {
        n = recv(Fd(s), buf, static_cast<size_t>(cap), 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int SockSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* timeout) {
    return select(nfds, rd, wr, ex, timeout);
}

uint32_t Htonl(uint32_t v) {
    return htonl(v);
}

uint16_t Htons(uint16_t v) {
    return htons(v);
}

uint16_t Ntohs(uint16_t v) {
    return ntohs(v);
}

uint32_t InetAddr(const char* dotted) {
    return inet_addr(dotted);
}

} // namespace sys_face
