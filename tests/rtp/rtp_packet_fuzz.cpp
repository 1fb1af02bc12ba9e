// Feeds arbitrary datagrams to the RTP and RTCP parsers and checks what they report against
// the datagram itself: the parts of a packet tile it exactly, a packet built from its fields
// parses back to them, and a compound that reports anything is one the rules accept.
#include "rtp/rtcp.h"
#include "rtp/rtp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// Where the payload of a valid packet starts and how much padding ends it, from the header.
void Layout(const uint8_t* d, size_t size, size_t* off, size_t* pad) {
    *off = 12 + 4 * static_cast<size_t>(d[0] & 0x0F);
    if (d[0] & 0x10)
        *off += 4 + 4 * static_cast<size_t>(rtp::Get16(d + *off + 2));
    *pad = (d[0] & 0x20) ? d[size - 1] : 0;
}

// Parses one datagram; a packet's fields, CSRCs, extension and payload must be the datagram's
// own bytes, and offset + payload + padding its whole length. Every byte reported is read,
// so a report past the copy's end shows in ASan when the copy is on the heap.
void CheckPacket(const uint8_t* d, size_t size) {
    int err = 0;
    auto p = RTPPacket::Parse(d, size, &err);
    if (!p)
        return;
    size_t off = 0, pad = 0;
    Layout(d, size, &off, &pad);
    Check(off + p->GetPayloadLength() + pad == size);
    Check(p->GetPacketLength() == size);
    Check(std::memcmp(p->GetPayloadData(), d + off, p->GetPayloadLength()) == 0);
    Check(p->GetPayloadType() == (d[1] & 0x7F));
    Check(p->HasMarker() == ((d[1] & 0x80) != 0));
    Check(p->GetSequenceNumber() == rtp::Get16(d + 2));
    Check(p->GetTimestamp() == rtp::Get32(d + 4));
    Check(p->GetSSRC() == rtp::Get32(d + 8));
    Check(p->GetCSRCCount() == (d[0] & 0x0F));
    for (int i = 0; i < p->GetCSRCCount(); i++)
        Check(p->GetCSRC(i) == rtp::Get32(d + 12 + 4 * i));
    Check(p->HasExtension() == ((d[0] & 0x10) != 0));
    if (p->HasExtension()) {
        const uint8_t* ext = d + 12 + 4 * (d[0] & 0x0F);
        Check(p->GetExtensionID() == rtp::Get16(ext));
        Check(p->GetExtensionLength() == 4 * static_cast<size_t>(rtp::Get16(ext + 2)));
        Check(std::memcmp(p->GetExtensionData(), ext + 4, p->GetExtensionLength()) == 0);
    }
}

// Builds a packet from the input's first bytes as fields and the rest as payload; it parses
// back to the same fields unless its second byte reads as an RTCP sender or receiver report.
void CheckRoundTrip(const uint8_t* d, size_t size) {
    if (size < 11)
        return;
    const uint8_t pt = d[0] & 0x7F;
    const bool marker = (d[0] & 0x80) != 0;
    const uint16_t seq = rtp::Get16(d + 1);
    const uint32_t ts = rtp::Get32(d + 3), ssrc = rtp::Get32(d + 7);
    std::vector<uint8_t> out(12 + size - 11);
    const size_t n =
        rtp::BuildDataPacket(out.data(), out.size(), pt, marker, seq, ts, ssrc, d + 11, size - 11);
    Check(n == out.size());
    auto p = RTPPacket::Parse(out.data(), n);
    const uint8_t second = out[1];
    if (!p) {
        Check(second == 200 || second == 201);
        return;
    }
    Check(p->GetPayloadType() == pt && p->HasMarker() == marker);
    Check(p->GetSequenceNumber() == seq && p->GetTimestamp() == ts && p->GetSSRC() == ssrc);
    Check(p->GetCSRCCount() == 0 && !p->HasExtension());
    Check(p->GetPayloadLength() == size - 11);
    Check(std::memcmp(p->GetPayloadData(), d + 11, size - 11) == 0);
}

// A compound reports parts only when it is valid, and a valid one passes the rules checked
// here from the bytes: version 2, an SR or RR first without padding, whole 32-bit words.
void CheckCompound(const uint8_t* d, size_t size) {
    rtp::RtcpHandler h;
    size_t reported = 0;
    h.onSenderReport = [&](uint32_t, const rtp::SenderInfo&) { reported++; };
    h.onReceiverReport = [&](uint32_t) { reported++; };
    h.onCname = [&](uint32_t, const std::string& c) { reported += 1 + c.size(); };
    h.onReportBlock = [&](uint32_t, const rtp::ReportBlock&) { reported++; };
    h.onBye = [&](uint32_t) { reported++; };
    const bool valid = rtp::ParseCompound(d, size, &h);
    if (!valid) {
        Check(reported == 0);
        return;
    }
    Check(size >= 8 && size % 4 == 0);
    Check((d[0] >> 6) == 2 && (d[0] & 0x20) == 0 && (d[1] == 200 || d[1] == 201));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckPacket(data, size);
    // The same datagram grown past the packet's inline buffer (the filler goes in before the
    // last byte, which may count the padding), so the packet's copy is on the heap.
    if (size > 0 && size <= 512) {
        std::vector<uint8_t> big(data, data + size - 1);
        big.resize(513 + size - 1, 0);
        big.push_back(data[size - 1]);
        CheckPacket(big.data(), big.size());
    }
    CheckRoundTrip(data, size);
    CheckCompound(data, size);
    return 0;
}
