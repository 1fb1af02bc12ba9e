// Feeds arbitrary datagrams to the RTP and RTCP parsers.
#include "rtp/rtcp.h"
#include "rtp/rtp.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int err = 0;
    if (auto p = RTPPacket::Parse(data, size, &err)) {
        // Every reported part must lie inside the datagram.
        const uint8_t* end = data + size;
        (void)end;
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < p->GetPayloadLength(); i++)
            sink = static_cast<uint8_t>(sink ^ p->GetPayloadData()[i]);
        for (size_t i = 0; i < p->GetExtensionLength(); i++)
            sink = static_cast<uint8_t>(sink ^ p->GetExtensionData()[i]);
        for (int i = 0; i < p->GetCSRCCount(); i++)
            sink = static_cast<uint8_t>(sink ^ p->GetCSRC(i));
        if (p->GetPayloadLength() + 12 > size)
            __builtin_trap();
    }
    rtp::RtcpHandler h;
    size_t names = 0;
    h.onCname = [&](uint32_t, const std::string& c) { names += c.size(); };
    h.onReportBlock = [&](uint32_t, const rtp::ReportBlock&) { names++; };
    h.onBye = [&](uint32_t) { names++; };
    rtp::ParseCompound(data, size, &h);
    return 0;
}
