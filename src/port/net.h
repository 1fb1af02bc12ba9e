// The few socket calls that differ between BSD sockets and Winsock, for the libraries that use
// sockets directly. Sockets are ints on both (a Winsock handle fits one); -1 is no socket.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// Windows' legacy pointer qualifiers, empty macros that would eat names like `far` and `near`.
#undef far
#undef near
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace port {

#ifdef _WIN32
// No per-call non-blocking flag on Windows: a socket that needs it stays non-blocking.
constexpr int kDontWait = 0;
// No SIGPIPE on Windows.
#ifndef SHUT_RD
#define SHUT_RD SD_RECEIVE
#define SHUT_WR SD_SEND
#define SHUT_RDWR SD_BOTH
#endif
// WSAIoctl code that switches off the reset report of a refused UDP datagram.
constexpr DWORD kUdpConnReset = 0x9800000C;
constexpr int kSendFlags = 0;

// Starts Winsock once per process (it stays started); false when it cannot start.
inline bool StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
inline int CloseSocket(int fd) {
    return closesocket(static_cast<SOCKET>(fd));
}
inline int SetNonBlocking(int fd, bool on = true) {
    u_long arg = on ? 1 : 0;
    return ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &arg);
}
inline int LastSocketError() {
    return WSAGetLastError();
}
// A non-blocking connect that is still under way.
inline bool ConnectPending(int err) {
    return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS;
}
// A non-blocking call that would have had to wait.
inline bool WouldBlock(int err) {
    return err == WSAEWOULDBLOCK;
}
inline int Poll(pollfd* fds, size_t n, int ms) {
    return WSAPoll(fds, static_cast<ULONG>(n), ms);
}
#else
constexpr int kDontWait = MSG_DONTWAIT;
// A peer that went away fails the send instead of ending the process.
constexpr int kSendFlags = MSG_NOSIGNAL;

inline bool StartSockets() {
    return true;
}
inline int CloseSocket(int fd) {
    return ::close(fd);
}
inline int SetNonBlocking(int fd, bool on = true) {
    const int flags = ::fcntl(fd, F_GETFL);
    return ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}
inline int LastSocketError() {
    return errno;
}
inline bool ConnectPending(int err) {
    return err == EINPROGRESS;
}
inline bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}
inline int Poll(pollfd* fds, size_t n, int ms) {
    return ::poll(fds, n, ms);
}
#endif

// A poll entry that waits for `fd` to become readable (or, PollOut, writable).
inline pollfd PollIn(int fd) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    return p;
}
inline pollfd PollOut(int fd) {
    pollfd p = PollIn(fd);
    p.events = POLLOUT;
    return p;
}

// A non-blocking UDP socket, not inherited by child processes; -1 on failure.
inline int OpenUdpSocket() {
#ifdef _WIN32
    if (!StartSockets())
        return -1;
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET)
        return -1;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // A datagram refused by an earlier peer must not fail the next receive.
    BOOL report = FALSE;
    DWORD got = 0;
    WSAIoctl(s, kUdpConnReset, &report, sizeof report, nullptr, 0, &got, nullptr, nullptr);
    const int fd = static_cast<int>(s);
    SetNonBlocking(fd);
    return fd;
#else
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#endif
}

// Wakes a thread that polls sockets: Fd() is readable from Signal until Drain. An eventfd on
// Linux; on Windows, where only sockets can be polled, a UDP socket on 127.0.0.1 connected to
// itself.
class Waker {
  public:
    Waker() = default;
    ~Waker() { Close(); }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    bool Open() {
        Close();
#ifdef _WIN32
        if (!StartSockets())
            return false;
        SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (s == INVALID_SOCKET)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            closesocket(s);
            return false;
        }
        fd_ = static_cast<int>(s);
        SetNonBlocking(fd_);
#else
        fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
#endif
        return fd_ >= 0;
    }
    int Fd() const {
        return fd_;
    }
    void Signal() const {
        if (fd_ < 0)
            return;
#ifdef _WIN32
        const char one = 1;
        ::send(static_cast<SOCKET>(fd_), &one, 1, 0);
#else
        uint64_t one = 1;
        ssize_t n;
        do {
            n = ::write(fd_, &one, sizeof one);
        } while (n < 0 && errno == EINTR);
#endif
    }
    void Drain() const {
        if (fd_ < 0)
            return;
#ifdef _WIN32
        char buf[64];
        while (::recv(static_cast<SOCKET>(fd_), buf, sizeof buf, 0) > 0) {
        }
#else
        uint64_t count;
        ssize_t n = ::read(fd_, &count, sizeof count);
        (void)n;
#endif
    }
    void Close() {
        if (fd_ >= 0)
            CloseSocket(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

} // namespace port
