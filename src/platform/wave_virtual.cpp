// The virtual device: real-time paced buffers, a file or a generator as microphone, a WAV
// recorder as speaker.
#include "platform/wave_device.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform::wave {

namespace {

using Clock = std::chrono::steady_clock;

// Microphone sources.
struct Source {
    enum Kind { Silence, Tone, File } kind = Silence;
    double hz = 0;
    double phase = 0;
    WavReader file;

    void Read(int16_t* out, size_t n) {
        switch (kind) {
        case Silence:
            std::memset(out, 0, n * 2);
            break;
        case Tone:
            for (size_t i = 0; i < n; i++) {
                out[i] = static_cast<int16_t>(std::lround(8000.0 * std::sin(phase)));
                phase += 2 * M_PI * hz / 8000.0;
                if (phase > 2 * M_PI)
                    phase -= 2 * M_PI;
            }
            break;
        case File:
            file.Read(out, n);
            break;
        }
    }
};

bool ParseSource(const char* spec, Source* s) {
    if (!spec || !*spec || std::strcmp(spec, "silence") == 0) {
        s->kind = Source::Silence;
        return true;
    }
    if (std::strncmp(spec, "tone:", 5) == 0) {
        char* end = nullptr;
        const double hz = std::strtod(spec + 5, &end);
        if (end == spec + 5 || *end || !(hz > 0 && hz < 4000))
            return false;
        s->kind = Source::Tone;
        s->hz = hz;
        return true;
    }
    s->kind = Source::File;
    return s->file.Open(spec);
}

class VirtualDevice : public ThreadDevice {
  public:
    using ThreadDevice::ThreadDevice;
    ~VirtualDevice() override { Stop(); }

    Source source;
    WavWriter recorder;
    bool record = false;

    void End() override { Stop(); }

  private:
    void Stop() {
        StopThread();
        recorder.Close();
    }

    // Records one buffer per its duration while started; with no buffer queued the audio of
    // that period is lost, as on a real device.
    void RunInput() override {
        std::vector<int16_t> pcm;
        std::unique_lock<std::mutex> lk(mutex_);
        while (!stop_) {
            cv_.wait(lk, [this] { return stop_ || started_; });
            Clock::time_point next = Clock::now();
            while (!stop_ && started_) {
                const size_t n = queue_.empty() ? 160 : queue_.front()->bufferLength / 2;
                next += std::chrono::microseconds(125 * n);
                lk.unlock();
                pcm.resize(n);
                source.Read(pcm.data(), n);
                lk.lock();
                cv_.wait_until(lk, next, [this] { return stop_ || !started_; });
                if (stop_ || !started_)
                    break;
                if (!queue_.empty() && queue_.front()->bufferLength / 2 == n) {
                    FillFront(pcm.data(), n);
                    SignalUnlocked(lk);
                }
            }
        }
    }

    // Plays queued buffers one per its duration, in order; the recording holds silence for
    // the time the device had nothing to play.
    void RunOutput() override {
        std::vector<int16_t> pcm, silence;
        const Clock::time_point start = Clock::now();
        uint64_t written = 0; // samples in the recording
        std::unique_lock<std::mutex> lk(mutex_);
        while (!stop_) {
            cv_.wait(lk, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                break;
            // Silence up to now.
            const uint64_t now = static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)
                    .count() /
                125);
            if (record && now > written) {
                silence.assign(now - written, 0);
                recorder.Write(silence.data(), silence.size());
                written = now;
            }
            Clock::time_point next = Clock::now();
            while (!stop_ && !queue_.empty()) {
                WaveHeader* h = queue_.front();
                const size_t n = h->bufferLength / 2;
                pcm.resize(n);
                std::memcpy(pcm.data(), h->data, n * 2);
                next += std::chrono::microseconds(125 * n);
                if (record) {
                    recorder.Write(pcm.data(), n);
                    written += n;
                }
                // The buffer is done when it has been played; a reset meanwhile takes it.
                cv_.wait_until(lk, next,
                               [&] { return stop_ || queue_.empty() || queue_.front() != h; });
                if (stop_)
                    break;
                if (!queue_.empty() && queue_.front() == h) {
                    CompleteFront();
                    SignalUnlocked(lk);
                }
            }
        }
    }
};

} // namespace

std::unique_ptr<Device> OpenVirtual(bool input, int deviceId, Event* ev, int* err) {
    if (deviceId < -1 || deviceId > 0) {
        *err = kWaveErrBadDeviceId;
        return nullptr;
    }
    auto d = std::make_unique<VirtualDevice>(input, ev);
    if (input) {
        if (!ParseSource(std::getenv("ZEK_WAVE_IN"), &d->source)) {
            *err = kWaveErrDevice;
            return nullptr;
        }
    } else {
        const char* out = std::getenv("ZEK_WAVE_OUT");
        if (out && *out && std::strcmp(out, "null") != 0) {
            if (!d->recorder.Open(out)) {
                *err = kWaveErrDevice;
                return nullptr;
            }
            d->record = true;
        }
    }
    return d;
}

} // namespace platform::wave
