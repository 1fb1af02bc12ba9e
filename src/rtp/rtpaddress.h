// An IPv4 address and UDP port, both in host byte order.
#pragma once

#include <cstdint>

class RTPIPv4Address {
  public:
    RTPIPv4Address(uint32_t ip = 0, uint16_t port = 0) : ip_(ip), port_(port) {}

    uint32_t GetIP() const { return ip_; }
    uint16_t GetPort() const { return port_; }
    void SetIP(uint32_t ip) { ip_ = ip; }
    void SetPort(uint16_t port) { port_ = port; }

    bool operator==(const RTPIPv4Address& o) const { return ip_ == o.ip_ && port_ == o.port_; }

  private:
    uint32_t ip_;
    uint16_t port_;
};
