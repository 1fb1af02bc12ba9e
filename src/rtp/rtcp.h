// RTCP compound packets (RFC 3550 section 6): building SR/RR + SDES (+ BYE), validating and
// walking received compounds, and the report interval of section 6.3 / appendix A.7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rtp {

enum RtcpType : uint8_t { kRtcpSR = 200, kRtcpRR = 201, kRtcpSDES = 202, kRtcpBYE = 203 };

// One reception report block (6.4.1).
struct ReportBlock {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0; // 24-bit signed on the wire
    uint32_t extHighestSeq = 0;
    uint32_t jitter = 0;
    uint32_t lsr = 0;
    uint32_t dlsr = 0;
};

struct SenderInfo {
    uint64_t ntp = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
};

// Builds one compound packet: SR when sender is given, else RR; then SDES with the CNAME;
// then a BYE when bye is set (with the reason, cut to 255 bytes). At most 31 blocks are
// used. Returns the bytes, empty when it would exceed maxSize.
std::vector<uint8_t> BuildCompound(uint32_t ssrc, const SenderInfo* sender,
                                   const std::vector<ReportBlock>& blocks, const std::string& cname,
                                   bool bye, const void* reason, size_t reasonLen, size_t maxSize);

// What a walk over a received compound reports.
struct RtcpHandler {
    std::function<void(uint32_t ssrc, const SenderInfo&)> onSenderReport;
    std::function<void(uint32_t ssrc)> onReceiverReport;
    std::function<void(uint32_t reporter, const ReportBlock&)> onReportBlock;
    std::function<void(uint32_t ssrc, const std::string& cname)> onCname;
    std::function<void(uint32_t ssrc)> onBye;
};

// Validates a compound as appendix A.2 does (version 2, first packet SR or RR with no
// padding, padding only on the last packet, lengths summing to the datagram). True when
// valid; then, when handler is given, reports each part of it.
bool ParseCompound(const uint8_t* data, size_t len, const RtcpHandler* handler);

// The randomised RTCP interval of appendix A.7, in seconds.
double RtcpInterval(int members, int senders, double rtcpBw, bool weSent, double avgRtcpSize,
                    bool initial, double minTime, double random01);

} // namespace rtp
