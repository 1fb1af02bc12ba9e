#include "platform/wave_device.h"

#include <cstdio>
#include <cstring>

namespace platform::wave {

namespace {

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void PutTag(uint8_t* p, const char* tag) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(tag[i]);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr size_t kMaxWavBytes = 64u << 20; // a microphone file of over an hour is refused

} // namespace

bool WavReader::Open(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> b;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && b.size() <= kMaxWavBytes)
        b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    if (b.size() < 12 || b.size() > kMaxWavBytes || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    bool fmtOk = false;
    size_t off = 12;
    while (off + 8 <= b.size()) {
        const uint32_t len = Le32(&b[off + 4]);
        const size_t body = off + 8;
        const size_t avail = b.size() - body;
        if (std::memcmp(&b[off], "fmt ", 4) == 0) {
            if (len < 16 || len > avail)
                return false;
            fmtOk = Le16(&b[body]) == 1 && Le16(&b[body + 2]) == 1 && Le32(&b[body + 4]) == 8000 &&
                    Le16(&b[body + 14]) == 16;
        } else if (std::memcmp(&b[off], "data", 4) == 0) {
            if (!fmtOk)
                return false;
            // A writer that never fixed its sizes leaves 0 or too much; take what is there.
            const size_t bytes = (len == 0 || len > avail) ? avail : len;
            samples_.resize(bytes / 2);
            for (size_t i = 0; i < samples_.size(); i++)
                samples_[i] = static_cast<int16_t>(Le16(&b[body + 2 * i]));
            pos_ = 0;
            return true;
        }
        if (len > avail)
            return false;
        off = body + len + (len & 1);
    }
    return false;
}

void WavReader::Read(int16_t* out, size_t n) {
    for (size_t i = 0; i < n; i++)
        out[i] = pos_ < samples_.size() ? samples_[pos_++] : 0;
}

bool WavWriter::Open(const std::string& path) {
    Close();
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_)
        return false;
    dataBytes_ = 0;
    FixSizes();
    return true;
}

void WavWriter::FixSizes() {
    uint8_t h[44];
    PutTag(h, "RIFF");
    PutLe32(h + 4, 36 + dataBytes_);
    PutTag(h + 8, "WAVE");
    PutTag(h + 12, "fmt ");
    PutLe32(h + 16, 16);
    const uint8_t fmt[16] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
    std::memcpy(h + 20, fmt, 16);
    PutTag(h + 36, "data");
    PutLe32(h + 40, dataBytes_);
    std::fseek(f_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, f_);
    std::fseek(f_, 0, SEEK_END);
    std::fflush(f_);
    sinceFix_ = 0;
}

void WavWriter::Write(const int16_t* pcm, size_t n) {
    if (!f_ || n == 0)
        return;
    uint8_t buf[2 * 512];
    while (n) {
        const size_t k = std::min<size_t>(n, 512);
        for (size_t i = 0; i < k; i++) {
            buf[2 * i] = static_cast<uint8_t>(pcm[i]);
            buf[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
        }
        std::fwrite(buf, 1, 2 * k, f_);
        dataBytes_ += static_cast<uint32_t>(2 * k);
        sinceFix_ += static_cast<uint32_t>(2 * k);
        pcm += k;
        n -= k;
    }
    // Keep the header current about every second, so a reader sees a valid file.
    if (sinceFix_ >= 16000)
        FixSizes();
}

void WavWriter::Close() {
    if (!f_)
        return;
    FixSizes();
    std::fclose(f_);
    f_ = nullptr;
}

} // namespace platform::wave
