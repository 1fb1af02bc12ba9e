#include "rtp/rtppacket.h"

#include "rtp/rtperrors.h"

#include <cstring>

namespace {

constexpr size_t kFixedHeader = 12;

std::unique_ptr<RTPPacket> Fail(int* error) {
    if (error)
        *error = RTP_ERR_BAD_PACKET;
    return nullptr;
}

} // namespace

std::unique_ptr<RTPPacket> RTPPacket::Parse(const uint8_t* data, size_t len, int* error) {
    if (!data || len < kFixedHeader)
        return Fail(error);
    const uint8_t b0 = data[0];
    const uint8_t b1 = data[1];
    if ((b0 >> 6) != 2)
        return Fail(error);
    // A second byte of 200 or 201 is an RTCP sender or receiver report sent to the wrong port.
    if (b1 == 200 || b1 == 201)
        return Fail(error);
    const bool padding = (b0 & 0x20) != 0;
    const bool extension = (b0 & 0x10) != 0;
    const int cc = b0 & 0x0F;

    size_t off = kFixedHeader + 4 * static_cast<size_t>(cc);
    if (off > len)
        return Fail(error);
    uint16_t extId = 0;
    size_t extOffset = 0;
    size_t extLen = 0;
    if (extension) {
        if (off + 4 > len)
            return Fail(error);
        extId = rtp::Get16(data + off);
        extLen = 4 * static_cast<size_t>(rtp::Get16(data + off + 2));
        extOffset = off + 4;
        off += 4 + extLen;
        if (off > len)
            return Fail(error);
    }
    size_t pad = 0;
    if (padding) {
        pad = data[len - 1];
        // The count includes itself, so it is at least 1, and it cannot reach into the header.
        if (pad == 0 || pad > len - off)
            return Fail(error);
    }

    // Default-initialised: the bytes past the datagram are never read, so they are not cleared.
    std::unique_ptr<RTPPacket> p(new RTPPacket);
    if (len > kInline)
        p->heap_.reset(new uint8_t[len]);
    std::memcpy(p->Bytes(), data, len);
    p->size_ = len;
    p->marker_ = (b1 & 0x80) != 0;
    p->pt_ = b1 & 0x7F;
    p->seq_ = rtp::Get16(data + 2);
    p->extSeq_ = p->seq_;
    p->timestamp_ = rtp::Get32(data + 4);
    p->ssrc_ = rtp::Get32(data + 8);
    p->csrcCount_ = cc;
    p->hasExt_ = extension;
    p->extId_ = extId;
    p->extOffset_ = extOffset;
    p->extLen_ = extLen;
    p->payloadOffset_ = off;
    p->payloadLen_ = len - off - pad;
    if (error)
        *error = RTP_OK;
    return p;
}

uint32_t RTPPacket::GetCSRC(int i) const {
    if (i < 0 || i >= csrcCount_)
        return 0;
    return rtp::Get32(Bytes() + kFixedHeader + 4 * static_cast<size_t>(i));
}

namespace rtp {

size_t BuildDataPacket(uint8_t* out, size_t cap, uint8_t pt, bool marker, uint16_t seq,
                       uint32_t timestamp, uint32_t ssrc, const void* payload, size_t len) {
    if (cap < kFixedHeader || len > cap - kFixedHeader)
        return 0;
    out[0] = 0x80; // version 2, no padding, no extension, no CSRC
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (pt & 0x7F));
    Put16(out + 2, seq);
    Put32(out + 4, timestamp);
    Put32(out + 8, ssrc);
    if (len)
        std::memcpy(out + kFixedHeader, payload, len);
    return kFixedHeader + len;
}

} // namespace rtp
