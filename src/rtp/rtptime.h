// A time value (seconds and microseconds) and the wall clock in that form.
#pragma once

#include <cstdint>

class RTPTime {
  public:
    RTPTime(uint32_t seconds, uint32_t microseconds);
    explicit RTPTime(double seconds);

    // Wall-clock time since the Unix epoch.
    static RTPTime CurrentTime();
    // The same instant as a 64-bit NTP timestamp (seconds since 1900 . 32-bit fraction).
    uint64_t ToNTP() const;

    uint32_t GetSeconds() const { return sec_; }
    uint32_t GetMicroSeconds() const { return usec_; }
    double GetDouble() const { return sec_ + usec_ / 1e6; }

  private:
    uint32_t sec_;
    uint32_t usec_;
};
