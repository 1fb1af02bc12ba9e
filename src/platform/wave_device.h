// Inside the wave layer: what every back end's device shares (the queue of buffers, its lock
// and the completion event), and the back ends' constructors.
#pragma once

#include "platform/wave.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::wave {

class Device {
  public:
    Device(bool input, Event* ev) : input_(input), event_(ev) {}
    virtual ~Device() = default;

    // Starts the back end's work (its thread). Called once, after a successful open.
    virtual void Begin() {}
    // Stops the back end's thread; no buffer is touched by it afterwards.
    virtual void End() {}

    int Add(WaveHeader* hdr);
    int Start();
    int Reset();
    void Close();
    bool Input() const { return input_; }

  protected:
    // Hooks of a back end that hands the buffers on to a system device, called with mutex_
    // held: a buffer joined the queue (a result other than kWaveOk takes it off again);
    // recording starts; every queued buffer is about to be returned (reset or close).
    virtual int OnQueued(WaveHeader*) { return kWaveOk; }
    virtual void OnStarted() {}
    virtual void OnFlushing() {}

    // Takes the oldest queued buffer off the queue as done. Caller holds mutex_.
    void CompleteFront();
    // Input: copies up to the oldest queued buffer's length of samples into it, silence
    // after them, and completes it. Caller holds mutex_ and has a buffer queued.
    void FillFront(const int16_t* pcm, size_t samples);
    void Signal() {
        if (event_)
            event_->Set();
    }
    // Sets the event with the caller's hold of mutex_ released meanwhile.
    void SignalUnlocked(std::unique_lock<std::mutex>& lk) {
        lk.unlock();
        Signal();
        lk.lock();
    }

    const bool input_;
    Event* event_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<WaveHeader*> queue_;
    bool started_ = false;
    bool closed_ = false;
};

// A back end that runs one thread per device, RunInput or RunOutput, from Begin until
// StopThread. A derived destructor calls StopThread before its own members go.
class ThreadDevice : public Device {
  public:
    using Device::Device;

    void Begin() override {
        thread_ = std::thread([this] { input_ ? RunInput() : RunOutput(); });
    }

  protected:
    virtual void RunInput() = 0;
    virtual void RunOutput() = 0;
    // Sets stop_, wakes the thread and joins it.
    void StopThread() {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            stop_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable())
            thread_.join();
    }

    std::atomic<bool> stop_{false};

  private:
    std::thread thread_;
};

// Back ends. Each returns null and sets *err when the device cannot be opened.
std::unique_ptr<Device> OpenVirtual(bool input, int deviceId, Event* ev, int* err);
std::unique_ptr<Device> OpenManual(bool input, int deviceId, Event* ev, int* err);
std::unique_ptr<Device> OpenAlsa(bool input, int deviceId, Event* ev, int* err);
bool AlsaCardPresent();
std::unique_ptr<Device> OpenWinmm(bool input, int deviceId, Event* ev, int* err);

// Manual-device access for the test hooks of wave.h.
int ManualFill(Device* d, const int16_t* pcm, size_t samples);
int ManualComplete(Device* d, std::vector<uint8_t>* played);
int ManualQueued(Device* d);

// WAV files: RIFF PCM, 8000 Hz, 16-bit, mono.
class WavReader {
  public:
    // False when the file is missing or not that format.
    bool Open(const std::string& path);
    // Fills n samples; silence once the data ends.
    void Read(int16_t* out, size_t n);

  private:
    std::vector<int16_t> samples_;
    size_t pos_ = 0;
};

class WavWriter {
  public:
    ~WavWriter() { Close(); }
    bool Open(const std::string& path);
    void Write(const int16_t* pcm, size_t n);
    void Close();

  private:
    void FixSizes();
    FILE* f_ = nullptr;
    uint32_t dataBytes_ = 0;
    uint32_t sinceFix_ = 0;
};

} // namespace platform::wave
