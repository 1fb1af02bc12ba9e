// The ALSA device: real audio on Linux. Id -1 is ALSA's "default" device, id n the n-th card
// (through the plug layer, which converts to what the card supports).
#include "platform/wave_device.h"

#include <alsa/asoundlib.h>

#include <cstring>
#include <mutex>
#include <string>

namespace platform::wave {

namespace {

class AlsaDevice : public ThreadDevice {
  public:
    AlsaDevice(bool input, Event* ev, snd_pcm_t* pcm) : ThreadDevice(input, ev), pcm_(pcm) {}
    ~AlsaDevice() override { Stop(); }

    void End() override { Stop(); }

  private:
    void Stop() {
        StopThread();
        if (pcm_)
            snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

    // Reads one buffer's worth at a time and completes the oldest queued buffer with it.
    void RunInput() override {
        std::vector<int16_t> pcm(160);
        std::unique_lock<std::mutex> lk(mutex_);
        while (!stop_) {
            cv_.wait(lk, [this] { return stop_ || started_; });
            if (stop_)
                break;
            const size_t n = queue_.empty() ? 160 : queue_.front()->bufferLength / 2;
            pcm.resize(n);
            lk.unlock();
            if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING)
                snd_pcm_prepare(pcm_), snd_pcm_start(pcm_);
            // Non-blocking handle: wait in short steps so a stop is seen promptly.
            snd_pcm_sframes_t got = 0;
            size_t have = 0;
            while (have < n && !stop_) {
                snd_pcm_wait(pcm_, 50);
                got = snd_pcm_readi(pcm_, pcm.data() + have, n - have);
                if (got == -EAGAIN)
                    continue;
                if (got < 0)
                    break;
                have += static_cast<size_t>(got);
            }
            if (got >= 0)
                got = static_cast<snd_pcm_sframes_t>(have);
            if (got < 0)
                got = snd_pcm_recover(pcm_, static_cast<int>(got), 1) == 0 ? 0 : -1;
            lk.lock();
            if (got < 0) {
                cv_.wait_for(lk, std::chrono::milliseconds(20));
                continue;
            }
            if (got > 0 && started_ && !queue_.empty() && queue_.front()->bufferLength / 2 == n) {
                FillFront(pcm.data(), static_cast<size_t>(got));
                SignalUnlocked(lk);
            }
        }
    }

    // Writes queued buffers in order; each is done once ALSA has taken it.
    void RunOutput() override {
        std::vector<int16_t> pcm;
        std::unique_lock<std::mutex> lk(mutex_);
        while (!stop_) {
            cv_.wait(lk, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                break;
            WaveHeader* h = queue_.front();
            pcm.resize(h->bufferLength / 2);
            std::memcpy(pcm.data(), h->data, h->bufferLength);
            lk.unlock();
            size_t done = 0;
            while (done < pcm.size() && !stop_) {
                snd_pcm_wait(pcm_, 50);
                snd_pcm_sframes_t r = snd_pcm_writei(pcm_, pcm.data() + done, pcm.size() - done);
                if (r == -EAGAIN)
                    continue;
                if (r < 0) {
                    if (snd_pcm_recover(pcm_, static_cast<int>(r), 1) < 0)
                        break;
                    continue;
                }
                done += static_cast<size_t>(r);
            }
            lk.lock();
            if (!queue_.empty() && queue_.front() == h) {
                CompleteFront();
                SignalUnlocked(lk);
            }
        }
    }

    snd_pcm_t* pcm_;
};

} // namespace

// ALSA prints its own diagnostics to stderr; failures are reported through the results.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

bool AlsaCardPresent() {
    int card = -1;
    return snd_card_next(&card) == 0 && card >= 0;
}

std::unique_ptr<Device> OpenAlsa(bool input, int deviceId, Event* ev, int* err) {
    if (deviceId < -1) {
        *err = kWaveErrBadDeviceId;
        return nullptr;
    }
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });
    const std::string name = deviceId < 0 ? "default" : "plughw:" + std::to_string(deviceId);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                     SND_PCM_NONBLOCK) < 0) {
        *err = kWaveErrBadDeviceId;
        return nullptr;
    }
    // 8 kHz mono 16-bit, 20 ms periods, 120 ms of ALSA buffer on top of the caller's ring.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 8000, 1,
                           120000) < 0) {
        snd_pcm_close(pcm);
        *err = kWaveErrBadFormat;
        return nullptr;
    }
    return std::make_unique<AlsaDevice>(input, ev, pcm);
}

} // namespace platform::wave
