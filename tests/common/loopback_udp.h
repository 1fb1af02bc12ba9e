// A plain UDP socket on 127.0.0.1 for tests that read and write datagrams themselves.
#pragma once

#include "port/net.h"
#include <cstdint>
#include <vector>

namespace testutil {

class Udp {
  public:
    // Binds the port (0: any free one); Bound() tells whether that worked.
    explicit Udp(uint16_t port = 0) {
        port::StartSockets();
        fd_ = static_cast<int>(::socket(AF_INET, SOCK_DGRAM, 0));
        sockaddr_in sa = Loopback(port);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        socklen_t sl = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &sl);
        port_ = ntohs(sa.sin_port);
    }
    ~Udp() { port::CloseSocket(fd_); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    bool Bound() const { return bound_; }
    // Asks for a receive buffer of that many bytes (the system may grant less).
    void SetReceiveBuffer(int bytes) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                     sizeof bytes);
    }
    uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }
    void SendTo(uint16_t port, const std::vector<uint8_t>& b) {
        const sockaddr_in sa = Loopback(port);
        ::sendto(fd_, reinterpret_cast<const char*>(b.data()), b.size(), 0,
                 reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    }
    // One datagram, or empty after timeoutMs.
    std::vector<uint8_t> Recv(int timeoutMs) {
        pollfd p = port::PollIn(fd_);
        if (port::Poll(&p, 1, timeoutMs) <= 0)
            return {};
        std::vector<uint8_t> b(2048);
        ssize_t n = ::recv(fd_, reinterpret_cast<char*>(b.data()), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }

  private:
    static sockaddr_in Loopback(uint16_t port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        return sa;
    }

    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
};

} // namespace testutil
