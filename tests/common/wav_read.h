// The samples of a 16-bit mono WAV file as the virtual speaker writes it (a 44-byte header,
// then the data); empty when the file is no RIFF file.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testutil {

inline std::vector<int16_t> ReadWav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s;
    if (all.size() < 44 || all.compare(0, 4, "RIFF") != 0)
        return s;
    for (size_t i = 44; i + 1 < all.size(); i += 2)
        s.push_back(static_cast<int16_t>(static_cast<uint8_t>(all[i]) |
                                         static_cast<uint8_t>(all[i + 1]) << 8));
    return s;
}

} // namespace testutil
