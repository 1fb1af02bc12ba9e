// The winmm device: real audio on Windows. Each queued buffer is handed to waveIn/waveOut with
// a WAVEHDR of its own; the device's completion event wakes a thread that returns the finished
// buffers, in ring order, as done.
#include "platform/wave_device.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <cstdio>
#include <map>

namespace platform::wave {

namespace {

int FromMmResult(MMRESULT r) {
    switch (r) {
    case MMSYSERR_NOERROR:
        return kWaveOk;
    case MMSYSERR_BADDEVICEID:
    case MMSYSERR_NODRIVER:
        return kWaveErrBadDeviceId;
    case WAVERR_BADFORMAT:
        return kWaveErrBadFormat;
    default:
        return kWaveErrDevice;
    }
}

class WinmmDevice : public ThreadDevice {
  public:
    WinmmDevice(bool input, Event* ev, HANDLE done) : ThreadDevice(input, ev), done_(done) {}
    ~WinmmDevice() override { Stop(); }

    // The open device; set once, before Begin.
    HWAVEIN in = nullptr;
    HWAVEOUT out = nullptr;

    void End() override { Stop(); }

  private:
    void Stop() {
        StopThread();
        if (in)
            waveInClose(in);
        if (out)
            waveOutClose(out);
        in = nullptr;
        out = nullptr;
        if (done_)
            CloseHandle(done_);
        done_ = nullptr;
    }

    int OnQueued(WaveHeader* hdr) override {
        WAVEHDR& w = hdrs_[hdr];
        w = WAVEHDR{};
        w.lpData = reinterpret_cast<LPSTR>(hdr->data);
        w.dwBufferLength = hdr->bufferLength;
        MMRESULT r;
        if (input_) {
            r = waveInPrepareHeader(in, &w, sizeof w);
            if (r == MMSYSERR_NOERROR)
                r = waveInAddBuffer(in, &w, sizeof w);
        } else {
            r = waveOutPrepareHeader(out, &w, sizeof w);
            if (r == MMSYSERR_NOERROR)
                r = waveOutWrite(out, &w, sizeof w);
        }
        if (r != MMSYSERR_NOERROR) {
            Release(hdr);
            return FromMmResult(r);
        }
        return kWaveOk;
    }

    void OnStarted() override {
        if (input_)
            waveInStart(in);
    }

    // The device gives every buffer back, marked done; then none is the device's any more.
    void OnFlushing() override {
        if (input_)
            waveInReset(in);
        else
            waveOutReset(out);
        for (WaveHeader* h : queue_)
            Release(h);
    }

    void Release(WaveHeader* hdr) {
        auto it = hdrs_.find(hdr);
        if (it == hdrs_.end())
            return;
        if (input_)
            waveInUnprepareHeader(in, &it->second, sizeof it->second);
        else
            waveOutUnprepareHeader(out, &it->second, sizeof it->second);
        hdrs_.erase(it);
    }

    // Returns the finished buffers at the front of the queue; the device finishes them in the
    // order they were queued.
    void ReturnDone() {
        std::unique_lock<std::mutex> lk(mutex_);
        bool any = false;
        while (!queue_.empty()) {
            WaveHeader* h = queue_.front();
            auto it = hdrs_.find(h);
            if (it != hdrs_.end() && !(it->second.dwFlags & WHDR_DONE))
                break;
            if (it != hdrs_.end())
                h->bytesRecorded = it->second.dwBytesRecorded;
            Release(h);
            CompleteFront();
            any = true;
        }
        if (any)
            SignalUnlocked(lk);
    }

    void Run() {
        while (!stop_) {
            WaitForSingleObject(done_, 100);
            if (!stop_)
                ReturnDone();
        }
    }
    void RunInput() override { Run(); }
    void RunOutput() override { Run(); }

    HANDLE done_;
    std::map<WaveHeader*, WAVEHDR> hdrs_;
};

void ReportOpenFailure(bool input, int deviceId, MMRESULT r) {
    char text[MAXERRORLENGTH] = "";
    if (input)
        waveInGetErrorTextA(r, text, sizeof text);
    else
        waveOutGetErrorTextA(r, text, sizeof text);
    std::fprintf(stderr, "wave: cannot open %s device %d: %s (%u)\n", input ? "input" : "output",
                 deviceId, text, static_cast<unsigned>(r));
}

} // namespace

std::unique_ptr<Device> OpenWinmm(bool input, int deviceId, Event* ev, int* err) {
    if (deviceId < -1) {
        *err = kWaveErrBadDeviceId;
        return nullptr;
    }
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!done) {
        *err = kWaveErrDevice;
        return nullptr;
    }
    auto d = std::make_unique<WinmmDevice>(input, ev, done);
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 8000;
    f.nAvgBytesPerSec = 16000;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    const UINT id = deviceId == -1 ? WAVE_MAPPER : static_cast<UINT>(deviceId);
    const auto cb = reinterpret_cast<DWORD_PTR>(done);
    MMRESULT r = input ? waveInOpen(&d->in, id, &f, cb, 0, CALLBACK_EVENT)
                       : waveOutOpen(&d->out, id, &f, cb, 0, CALLBACK_EVENT);
    if (r != MMSYSERR_NOERROR) {
        d->in = nullptr;
        d->out = nullptr;
        ReportOpenFailure(input, deviceId, r);
        *err = FromMmResult(r);
        return nullptr;
    }
    return d;
}

} // namespace platform::wave
