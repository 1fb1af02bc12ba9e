// Parameters of a session and of its UDP/IPv4 transmission, and the transmitter's modes.
#pragma once

#include <cstddef>
#include <cstdint>

class RTPTransmitter {
  public:
    enum TransmissionProtocol { IPv4UDPProto };
    // AcceptAll takes every source; AcceptSome only those on the accept list; IgnoreSome every
    // source except those on the ignore list.
    enum ReceiveMode { AcceptAll, AcceptSome, IgnoreSome };
};

class RTPSessionParams {
  public:
    // Seconds per timestamp unit (1/8000 for 8 kHz audio). Must be set before Create.
    void SetOwnTimestampUnit(double seconds) { tsUnit_ = seconds; }
    double GetOwnTimestampUnit() const { return tsUnit_; }
    void SetUsePollThread(bool use) { pollThread_ = use; }
    bool IsUsingPollThread() const { return pollThread_; }
    // Largest RTP or RTCP datagram this session builds.
    void SetMaximumPacketSize(size_t bytes) { maxPacket_ = bytes; }
    size_t GetMaximumPacketSize() const { return maxPacket_; }
    // Session bandwidth in bytes per second; RTCP gets 5 % of it.
    void SetSessionBandwidth(double bytesPerSecond) { bandwidth_ = bytesPerSecond; }
    double GetSessionBandwidth() const { return bandwidth_; }
    // The smallest deterministic RTCP interval (5 s by default; the first report after half).
    void SetMinimumRTCPTransmissionInterval(double seconds) { minRtcp_ = seconds; }
    double GetMinimumRTCPTransmissionInterval() const { return minRtcp_; }

  private:
    double tsUnit_ = 0;
    bool pollThread_ = true;
    size_t maxPacket_ = 1400;
    double bandwidth_ = 10000;
    double minRtcp_ = 5.0;
};

class RTPUDPv4TransmissionParams {
  public:
    // Even port base: RTP binds it, RTCP binds base + 1.
    void SetPortbase(uint16_t port) { portbase_ = port; }
    uint16_t GetPortbase() const { return portbase_; }
    // Local address to bind, host byte order; 0 binds every address.
    void SetBindIP(uint32_t ip) { bindIp_ = ip; }
    uint32_t GetBindIP() const { return bindIp_; }

  private:
    uint16_t portbase_ = 5000;
    uint32_t bindIp_ = 0;
};
