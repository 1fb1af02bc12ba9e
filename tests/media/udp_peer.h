// A plain UDP socket on 127.0.0.1 for the media tests, and a reader of RTP headers.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace mediatest {

using Bytes = std::vector<uint8_t>;

class Udp {
  public:
    explicit Udp(uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        socklen_t sl = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &sl);
        port_ = ntohs(sa.sin_port);
    }
    ~Udp() { ::close(fd_); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    bool Bound() const { return bound_; }
    uint16_t Port() const { return port_; }
    void SendTo(uint16_t port, const Bytes& b) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    // The next RTP packet of one source; others (a stream of another process reaching a
    // reused port) are skipped.
    Bytes RecvFrom(uint32_t ssrc, int timeoutMs);
    Bytes Recv(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return {};
        Bytes b(2048);
        ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
};

struct Rtp {
    bool marker = false;
    int pt = -1;
    uint16_t seq = 0;
    uint32_t ts = 0;
    Bytes payload;
};

inline uint32_t SsrcOf(const Bytes& b) {
    if (b.size() < 12)
        return 0;
    return static_cast<uint32_t>(b[8]) << 24 | static_cast<uint32_t>(b[9]) << 16 |
           static_cast<uint32_t>(b[10]) << 8 | b[11];
}

inline Bytes Udp::RecvFrom(uint32_t ssrc, int timeoutMs) {
    for (int i = 0; i < 100; i++) {
        Bytes b = Recv(timeoutMs);
        if (b.empty() || SsrcOf(b) == ssrc)
            return b;
    }
    return {};
}

inline Rtp ParseRtp(const Bytes& b) {
    Rtp r;
    if (b.size() < 12 || (b[0] & 0xC0) != 0x80)
        return r;
    r.marker = (b[1] & 0x80) != 0;
    r.pt = b[1] & 0x7F;
    r.seq = static_cast<uint16_t>(b[2] << 8 | b[3]);
    r.ts = static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 |
           static_cast<uint32_t>(b[6]) << 8 | b[7];
    const size_t off = 12 + 4 * static_cast<size_t>(b[0] & 0x0F);
    if (off <= b.size())
        r.payload.assign(b.begin() + static_cast<std::ptrdiff_t>(off), b.end());
    return r;
}

} // namespace mediatest
