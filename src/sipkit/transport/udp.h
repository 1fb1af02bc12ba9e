// UDP transport: one socket bound to the configured address and port.
#pragma once

#include "port/net.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sipkit {

// Largest datagram read; longer ones are cut by the kernel and then fail to parse.
constexpr size_t kMaxDatagram = 65535;

class UdpTransport {
  public:
    UdpTransport() = default;
    ~UdpTransport();
    UdpTransport(const UdpTransport&) = delete;
    UdpTransport& operator=(const UdpTransport&) = delete;

    // Binds to address ("0.0.0.0" = every address) and port (0 = any). false on failure.
    bool Open(const std::string& address, uint16_t port);
    void Close();
    int Fd() const { return fd_; }
    uint16_t LocalPort() const { return port_; }

    bool Send(std::string_view data, const sockaddr_in& to) const;
    // Reads one waiting datagram without blocking; false when none is waiting.
    bool Receive(std::string& data, sockaddr_in& from) const;

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The first IPv4 address of an interface that is up and not loopback; "127.0.0.1" when none.
std::string HostAddress();
// Resolves "host" (numeric or name) and port into an IPv4 socket address.
bool ResolveAddress(const std::string& host, int port, sockaddr_in& out);
std::string AddressText(const sockaddr_in& addr);

} // namespace sipkit
