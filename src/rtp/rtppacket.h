// One received RTP data packet, validated as RFC 3550 section 5.1 and appendix A.1 require.
#pragma once

#include "rtp/rtpaddress.h"
#include "rtp/rtptime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class RTPPacket {
  public:
    // Validates a datagram as an RTP packet (version 2, CSRC list, header extension and
    // padding within the length, not an RTCP SR/RR). Returns null, with *error set, when it
    // fails; the packet owns a copy of the bytes.
    static std::unique_ptr<RTPPacket> Parse(const uint8_t* data, size_t len, int* error = nullptr);

    uint8_t GetPayloadType() const { return pt_; }
    bool HasMarker() const { return marker_; }
    uint16_t GetSequenceNumber() const { return seq_; }
    // The 16-bit number with the count of wraps above it (RFC 3550 A.1), set on arrival.
    uint32_t GetExtendedSequenceNumber() const { return extSeq_; }
    uint32_t GetTimestamp() const { return timestamp_; }
    uint32_t GetSSRC() const { return ssrc_; }
    int GetCSRCCount() const { return csrcCount_; }
    uint32_t GetCSRC(int i) const;
    bool HasExtension() const { return hasExt_; }
    uint16_t GetExtensionID() const { return extId_; }
    const uint8_t* GetExtensionData() const { return Bytes() + extOffset_; }
    size_t GetExtensionLength() const { return extLen_; }
    uint8_t* GetPayloadData() { return Bytes() + payloadOffset_; }
    const uint8_t* GetPayloadData() const { return Bytes() + payloadOffset_; }
    size_t GetPayloadLength() const { return payloadLen_; }
    size_t GetPacketLength() const { return size_; }
    const RTPTime& GetReceiveTime() const { return received_; }
    const RTPIPv4Address& GetSenderAddress() const { return from_; }

    void SetExtendedSequenceNumber(uint32_t ext) { extSeq_ = ext; }
    void SetReceiveInfo(const RTPTime& t, const RTPIPv4Address& from) {
        received_ = t;
        from_ = from;
    }

  private:
    RTPPacket() = default;
    uint8_t* Bytes() { return heap_ ? heap_.get() : inline_; }
    const uint8_t* Bytes() const { return heap_ ? heap_.get() : inline_; }

    // Audio packets fit the inline buffer, so a packet is one allocation; larger ones go to
    // the heap.
    static constexpr size_t kInline = 512;
    uint8_t inline_[kInline];
    std::unique_ptr<uint8_t[]> heap_;
    size_t size_ = 0;
    uint8_t pt_ = 0;
    bool marker_ = false;
    bool hasExt_ = false;
    uint16_t seq_ = 0;
    uint32_t extSeq_ = 0;
    uint32_t timestamp_ = 0;
    uint32_t ssrc_ = 0;
    int csrcCount_ = 0;
    uint16_t extId_ = 0;
    size_t extOffset_ = 0;
    size_t extLen_ = 0;
    size_t payloadOffset_ = 0;
    size_t payloadLen_ = 0;
    RTPTime received_{0, 0};
    RTPIPv4Address from_;
};

namespace rtp {

// Writes a 12-byte fixed header plus payload into out (RFC 3550 5.1, no CSRC, no extension).
// Returns the packet length, or 0 when out is too small.
size_t BuildDataPacket(uint8_t* out, size_t cap, uint8_t pt, bool marker, uint16_t seq,
                       uint32_t timestamp, uint32_t ssrc, const void* payload, size_t len);

// Big-endian helpers shared by the RTP and RTCP code.
inline uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

} // namespace rtp
