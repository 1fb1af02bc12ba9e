#include "rtp/rtcp.h"

#include "rtp/rtppacket.h"

#include <algorithm>
#include <cstring>

namespace rtp {

namespace {

// Writes the common 4-byte header; the length is filled in by FinishPacket.
void StartPacket(std::vector<uint8_t>& out, uint8_t count, uint8_t type) {
    out.push_back(static_cast<uint8_t>(0x80 | (count & 0x1F)));
    out.push_back(type);
    out.push_back(0);
    out.push_back(0);
}

void FinishPacket(std::vector<uint8_t>& out, size_t start) {
    while ((out.size() - start) % 4)
        out.push_back(0);
    const size_t words = (out.size() - start) / 4 - 1;
    Put16(out.data() + start + 2, static_cast<uint16_t>(words));
}

void Append32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    out.insert(out.end(), b, b + 4);
}

void AppendBlock(std::vector<uint8_t>& out, const ReportBlock& rb) {
    Append32(out, rb.ssrc);
    int32_t lost = std::clamp(rb.cumulativeLost, -0x800000, 0x7FFFFF);
    Append32(out, static_cast<uint32_t>(rb.fractionLost) << 24 |
                      (static_cast<uint32_t>(lost) & 0xFFFFFF));
    Append32(out, rb.extHighestSeq);
    Append32(out, rb.jitter);
    Append32(out, rb.lsr);
    Append32(out, rb.dlsr);
}

} // namespace

std::vector<uint8_t> BuildCompound(uint32_t ssrc, const SenderInfo* sender,
                                   const std::vector<ReportBlock>& blocks, const std::string& cname,
                                   bool bye, const void* reason, size_t reasonLen, size_t maxSize) {
    std::vector<uint8_t> out;
    const size_t nBlocks = std::min<size_t>(blocks.size(), 31);

    size_t start = out.size();
    StartPacket(out, static_cast<uint8_t>(nBlocks), sender ? kRtcpSR : kRtcpRR);
    Append32(out, ssrc);
    if (sender) {
        Append32(out, static_cast<uint32_t>(sender->ntp >> 32));
        Append32(out, static_cast<uint32_t>(sender->ntp));
        Append32(out, sender->rtpTimestamp);
        Append32(out, sender->packetCount);
        Append32(out, sender->octetCount);
    }
    for (size_t i = 0; i < nBlocks; i++)
        AppendBlock(out, blocks[i]);
    FinishPacket(out, start);

    // SDES with one chunk: CNAME, then the end item and padding to a word boundary.
    start = out.size();
    StartPacket(out, 1, kRtcpSDES);
    Append32(out, ssrc);
    const size_t n = std::min<size_t>(cname.size(), 255);
    out.push_back(1); // CNAME
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), cname.begin(), cname.begin() + static_cast<std::ptrdiff_t>(n));
    out.push_back(0);
    FinishPacket(out, start);

    if (bye) {
        start = out.size();
        StartPacket(out, 1, kRtcpBYE);
        Append32(out, ssrc);
        if (reason && reasonLen) {
            const size_t r = std::min<size_t>(reasonLen, 255);
            out.push_back(static_cast<uint8_t>(r));
            const auto* p = static_cast<const uint8_t*>(reason);
            out.insert(out.end(), p, p + r);
        }
        FinishPacket(out, start);
    }
    if (out.size() > maxSize)
        return {};
    return out;
}

bool ParseCompound(const uint8_t* data, size_t len, const RtcpHandler* h) {
    if (!data || len < 8 || len % 4)
        return false;
    // The first packet: version 2, no padding, SR or RR.
    if ((data[0] & 0xE0) != 0x80 || (data[1] != kRtcpSR && data[1] != kRtcpRR))
        return false;
    // First pass: structure only.
    size_t off = 0;
    while (off < len) {
        if (len - off < 4 || (data[off] >> 6) != 2)
            return false;
        const size_t plen = 4 * (static_cast<size_t>(Get16(data + off + 2)) + 1);
        if (plen > len - off)
            return false;
        if ((data[off] & 0x20) && off + plen != len)
            return false; // padding only on the last packet
        off += plen;
    }
    if (off != len || !h)
        return true;

    off = 0;
    while (off < len) {
        const uint8_t* p = data + off;
        const int count = p[0] & 0x1F;
        const uint8_t type = p[1];
        size_t plen = 4 * (static_cast<size_t>(Get16(p + 2)) + 1);
        off += plen;
        size_t body = plen;
        if (p[0] & 0x20) {
            const size_t pad = p[plen - 1];
            if (pad == 0 || pad > plen - 4)
                return true; // nothing more to read in a badly padded last packet
            body = plen - pad;
        }
        if (type == kRtcpSR || type == kRtcpRR) {
            const size_t fixed = type == kRtcpSR ? 28 : 8;
            if (body < fixed)
                continue;
            const uint32_t ssrc = Get32(p + 4);
            if (type == kRtcpSR) {
                SenderInfo si;
                si.ntp = static_cast<uint64_t>(Get32(p + 8)) << 32 | Get32(p + 12);
                si.rtpTimestamp = Get32(p + 16);
                si.packetCount = Get32(p + 20);
                si.octetCount = Get32(p + 24);
                if (h->onSenderReport)
                    h->onSenderReport(ssrc, si);
            } else if (h->onReceiverReport) {
                h->onReceiverReport(ssrc);
            }
            for (int i = 0; i < count && fixed + 24 * static_cast<size_t>(i + 1) <= body; i++) {
                const uint8_t* b = p + fixed + 24 * static_cast<size_t>(i);
                ReportBlock rb;
                rb.ssrc = Get32(b);
                rb.fractionLost = b[4];
                uint32_t lost = Get32(b + 4) & 0xFFFFFF;
                rb.cumulativeLost = (lost & 0x800000) ? static_cast<int32_t>(lost) - 0x1000000
                                                      : static_cast<int32_t>(lost);
                rb.extHighestSeq = Get32(b + 8);
                rb.jitter = Get32(b + 12);
                rb.lsr = Get32(b + 16);
                rb.dlsr = Get32(b + 20);
                if (h->onReportBlock)
                    h->onReportBlock(ssrc, rb);
            }
        } else if (type == kRtcpSDES) {
            size_t q = 4;
            for (int c = 0; c < count && q + 4 <= body; c++) {
                const uint32_t ssrc = Get32(p + q);
                q += 4;
                // Items until the end item; the chunk then pads to a word boundary.
                while (q < body && p[q] != 0) {
                    if (q + 2 > body)
                        return true;
                    const uint8_t item = p[q];
                    const size_t ilen = p[q + 1];
                    if (q + 2 + ilen > body)
                        return true;
                    if (item == 1 && h->onCname)
                        h->onCname(ssrc,
                                   std::string(reinterpret_cast<const char*>(p + q + 2), ilen));
                    q += 2 + ilen;
                }
                q = (q + 4) & ~static_cast<size_t>(3); // skip the end item and its padding
            }
        } else if (type == kRtcpBYE) {
            for (int i = 0; i < count && 4 + 4 * static_cast<size_t>(i + 1) <= body; i++)
                if (h->onBye)
                    h->onBye(Get32(p + 4 + 4 * static_cast<size_t>(i)));
        }
    }
    return true;
}

double RtcpInterval(int members, int senders, double rtcpBw, bool weSent, double avgRtcpSize,
                    bool initial, double minTime, double random01) {
    // Divides out the average of the randomisation below (e - 3/2), per appendix A.7.
    constexpr double kCompensation = 2.71828 - 1.5;
    double rtcpMin = initial ? minTime / 2 : minTime;
    double n = members;
    if (senders <= members * 0.25) {
        if (weSent) {
            rtcpBw *= 0.25;
            n = senders;
        } else {
            rtcpBw *= 0.75;
            n -= senders;
        }
    }
    if (rtcpBw <= 0)
        rtcpBw = 1;
    double t = avgRtcpSize * n / rtcpBw;
    if (t < rtcpMin)
        t = rtcpMin;
    t = t * (random01 + 0.5);
    return t / kCompensation;
}

} // namespace rtp
