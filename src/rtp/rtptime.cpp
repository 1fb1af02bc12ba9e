#include "rtp/rtptime.h"

#include <chrono>

RTPTime::RTPTime(uint32_t seconds, uint32_t microseconds)
    : sec_(seconds + microseconds / 1000000), usec_(microseconds % 1000000) {}

RTPTime::RTPTime(double seconds) {
    if (seconds < 0)
        seconds = 0;
    sec_ = static_cast<uint32_t>(seconds);
    usec_ = static_cast<uint32_t>((seconds - sec_) * 1e6);
    if (usec_ >= 1000000)
        usec_ = 999999;
}

RTPTime RTPTime::CurrentTime() {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return RTPTime(static_cast<uint32_t>(us / 1000000), static_cast<uint32_t>(us % 1000000));
}

uint64_t RTPTime::ToNTP() const {
    // 70 years (17 of them leap) between 1900 and 1970.
    constexpr uint64_t kNtpUnixOffset = 2208988800ULL;
    uint64_t s = sec_ + kNtpUnixOffset;
    uint64_t frac = (static_cast<uint64_t>(usec_) << 32) / 1000000ULL;
    return (s << 32) | (frac & 0xFFFFFFFFULL);
}
