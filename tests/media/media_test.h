// What the media tests share: RTP headers read off a loopback socket, and a session started
// on a fresh port base.
#pragma once

#include "loopback_udp.h"
#include "media/media.h"
#include "testutil.h"

#include <cstdint>
#include <vector>

namespace mediatest {

using Bytes = std::vector<uint8_t>;
using testutil::Udp;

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

// The next RTP packet of one source; others (a stream of another process reaching a reused
// port) are skipped.
inline Bytes RecvFrom(Udp& u, uint32_t ssrc, int timeoutMs) {
    for (int i = 0; i < 100; i++) {
        Bytes b = u.Recv(timeoutMs);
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

// Starts the session on a fresh port base, retrying when another process took it meanwhile.
inline bool StartOnFreePort(CRtpAudioSession& s) {
    for (int i = 0; i < 20; i++) {
        s.m_rtpPort = testutil::FreeUdpPort(true);
        if (s.StartSession() == 0)
            return true;
    }
    return false;
}

} // namespace mediatest
