// Share of a signal's power at one frequency (Goertzel), for tests that check a tone came
// through: about 1 for a pure tone at hz, near 0 for noise or other frequencies. 8 kHz samples.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testutil {

inline double ToneShare(const int16_t* s, size_t n, double hz) {
    const double c = 2 * std::cos(2 * M_PI * hz / 8000);
    double s1 = 0, s2 = 0, total = 0;
    for (size_t i = 0; i < n; i++) {
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += static_cast<double>(s[i]) * s[i];
    }
    const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    return total > 0 ? 2 * p / (total * static_cast<double>(n)) : 0;
}

inline double ToneShare(const std::vector<int16_t>& s, double hz) {
    return ToneShare(s.data(), s.size(), hz);
}

} // namespace testutil
