#include "platform/wave_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace platform {

namespace wave {

int Device::Add(WaveHeader* hdr) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (closed_)
        return kWaveErrInvalidHandle;
    if (!(hdr->flags & kWaveHdrPrepared))
        return kWaveErrUnprepared;
    if (hdr->flags & kWaveHdrInQueue)
        return kWaveErrStillPlaying;
    hdr->flags = (hdr->flags & ~kWaveHdrDone) | kWaveHdrInQueue;
    hdr->bytesRecorded = 0;
    queue_.push_back(hdr);
    const int rc = OnQueued(hdr);
    if (rc != kWaveOk) {
        queue_.pop_back();
        hdr->flags &= ~kWaveHdrInQueue;
        return rc;
    }
    cv_.notify_all();
    return kWaveOk;
}

int Device::Start() {
    std::lock_guard<std::mutex> lk(mutex_);
    if (closed_)
        return kWaveErrInvalidHandle;
    OnStarted();
    started_ = true;
    cv_.notify_all();
    return kWaveOk;
}

void Device::CompleteFront() {
    WaveHeader* h = queue_.front();
    queue_.pop_front();
    h->flags = (h->flags & ~kWaveHdrInQueue) | kWaveHdrDone;
}

void Device::FillFront(const int16_t* pcm, size_t samples) {
    WaveHeader* h = queue_.front();
    const size_t n = std::min<size_t>(samples, h->bufferLength / 2);
    std::memset(h->data, 0, h->bufferLength);
    if (pcm && n)
        std::memcpy(h->data, pcm, n * 2);
    h->bytesRecorded = h->bufferLength;
    CompleteFront();
}

int Device::Reset() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (closed_)
            return kWaveErrInvalidHandle;
        if (input_)
            started_ = false;
        OnFlushing();
        while (!queue_.empty())
            CompleteFront();
        cv_.notify_all();
    }
    Signal();
    return kWaveOk;
}

void Device::Close() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        closed_ = true;
        OnFlushing();
        while (!queue_.empty())
            CompleteFront();
        cv_.notify_all();
    }
    End();
}

// ---- manual devices ----

namespace {

class ManualDevice : public Device {
  public:
    using Device::Device;

    int Fill(const int16_t* pcm, size_t samples) {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            if (closed_)
                return kWaveErrInvalidHandle;
            if (!started_ || queue_.empty())
                return kWaveErrStillPlaying;
            FillFront(pcm, samples);
        }
        Signal();
        return kWaveOk;
    }

    int Complete(std::vector<uint8_t>* played) {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            if (closed_)
                return kWaveErrInvalidHandle;
            if (queue_.empty())
                return kWaveErrStillPlaying;
            WaveHeader* h = queue_.front();
            if (played)
                played->assign(h->data, h->data + h->bufferLength);
            CompleteFront();
        }
        Signal();
        return kWaveOk;
    }

    int Queued() {
        std::lock_guard<std::mutex> lk(mutex_);
        return closed_ ? -1 : static_cast<int>(queue_.size());
    }
};

} // namespace

std::unique_ptr<Device> OpenManual(bool input, int deviceId, Event* ev, int* err) {
    if (deviceId < -1 || deviceId > 0) {
        *err = kWaveErrBadDeviceId;
        return nullptr;
    }
    return std::make_unique<ManualDevice>(input, ev);
}

int ManualFill(Device* d, const int16_t* pcm, size_t samples) {
    auto* m = dynamic_cast<ManualDevice*>(d);
    return m && m->Input() ? m->Fill(pcm, samples) : kWaveErrInvalidHandle;
}

int ManualComplete(Device* d, std::vector<uint8_t>* played) {
    auto* m = dynamic_cast<ManualDevice*>(d);
    return m && !m->Input() ? m->Complete(played) : kWaveErrInvalidHandle;
}

int ManualQueued(Device* d) {
    auto* m = dynamic_cast<ManualDevice*>(d);
    return m ? m->Queued() : -1;
}

} // namespace wave

// ---- handles ----

namespace {

// The open devices. Never destroyed, so a global that closes its devices at exit still
// finds the table whatever the order of destruction.
struct Registry {
    std::mutex mutex;
    std::map<WaveHandle, std::shared_ptr<wave::Device>> devices;
    WaveHandle next = 1;
};
Registry& Reg() {
    static Registry* r = new Registry;
    return *r;
}
std::atomic<WaveBackend> g_backend{WaveBackend::FromEnvironment};

WaveBackend ChosenBackend() {
    WaveBackend b = g_backend.load();
    if (b != WaveBackend::FromEnvironment)
        return b;
    const char* env = std::getenv("ZEK_WAVE");
    if (env && std::strcmp(env, "virtual") == 0)
        return WaveBackend::Virtual;
    if (env && std::strcmp(env, "manual") == 0)
        return WaveBackend::Manual;
#ifdef _WIN32
    return WaveBackend::Winmm;
#else
    if (env && std::strcmp(env, "alsa") == 0)
        return WaveBackend::Alsa;
    return wave::AlsaCardPresent() ? WaveBackend::Alsa : WaveBackend::Virtual;
#endif
}

std::shared_ptr<wave::Device> Find(WaveHandle h, bool input) {
    std::lock_guard<std::mutex> lk(Reg().mutex);
    auto it = Reg().devices.find(h);
    if (it == Reg().devices.end() || it->second->Input() != input)
        return nullptr;
    return it->second;
}

int Open(WaveHandle* out, bool input, int deviceId, const WaveFormat& f, Event* ev) {
    if (!out)
        return kWaveErrInvalidParam;
    *out = 0;
    if (f.formatTag != 1 || f.channels != 1 || f.samplesPerSec != 8000 || f.bitsPerSample != 16 ||
        f.blockAlign != 2 || f.avgBytesPerSec != 16000)
        return kWaveErrBadFormat;
    int err = kWaveErrDevice;
    std::unique_ptr<wave::Device> d;
    switch (ChosenBackend()) {
#ifdef _WIN32
    case WaveBackend::Winmm:
        d = wave::OpenWinmm(input, deviceId, ev, &err);
        break;
    case WaveBackend::Alsa:
        break; // no ALSA on Windows
#else
    case WaveBackend::Alsa:
        d = wave::OpenAlsa(input, deviceId, ev, &err);
        break;
    case WaveBackend::Winmm:
        break; // no winmm off Windows
#endif
    case WaveBackend::Manual:
        d = wave::OpenManual(input, deviceId, ev, &err);
        break;
    default:
        d = wave::OpenVirtual(input, deviceId, ev, &err);
        break;
    }
    if (!d)
        return err;
    std::shared_ptr<wave::Device> sp(std::move(d));
    sp->Begin();
    std::lock_guard<std::mutex> lk(Reg().mutex);
    *out = Reg().next++;
    Reg().devices.emplace(*out, sp);
    return kWaveOk;
}

int Close(WaveHandle h, bool input) {
    std::shared_ptr<wave::Device> d;
    {
        std::lock_guard<std::mutex> lk(Reg().mutex);
        auto it = Reg().devices.find(h);
        if (it == Reg().devices.end() || it->second->Input() != input)
            return kWaveErrInvalidHandle;
        d = it->second;
        Reg().devices.erase(it);
    }
    d->Close();
    return kWaveOk;
}

int Prepare(WaveHandle h, bool input, WaveHeader* hdr) {
    if (!Find(h, input))
        return kWaveErrInvalidHandle;
    if (!hdr || !hdr->data || hdr->bufferLength == 0 || hdr->bufferLength % 2)
        return kWaveErrInvalidParam;
    hdr->flags |= kWaveHdrPrepared;
    return kWaveOk;
}

int Unprepare(WaveHandle h, bool input, WaveHeader* hdr) {
    if (!Find(h, input))
        return kWaveErrInvalidHandle;
    if (!hdr)
        return kWaveErrInvalidParam;
    if (hdr->flags & kWaveHdrInQueue)
        return kWaveErrStillPlaying;
    hdr->flags &= ~kWaveHdrPrepared;
    return kWaveOk;
}

int Add(WaveHandle h, bool input, WaveHeader* hdr) {
    auto d = Find(h, input);
    if (!d)
        return kWaveErrInvalidHandle;
    if (!hdr || !hdr->data || hdr->bufferLength == 0 || hdr->bufferLength % 2)
        return kWaveErrInvalidParam;
    return d->Add(hdr);
}

int Reset(WaveHandle h, bool input) {
    auto d = Find(h, input);
    return d ? d->Reset() : kWaveErrInvalidHandle;
}

} // namespace

int WaveInOpen(WaveHandle* out, int id, const WaveFormat& f, Event* ev) {
    return Open(out, true, id, f, ev);
}
int WaveInPrepareHeader(WaveHandle h, WaveHeader* hdr) {
    return Prepare(h, true, hdr);
}
int WaveInUnprepareHeader(WaveHandle h, WaveHeader* hdr) {
    return Unprepare(h, true, hdr);
}
int WaveInAddBuffer(WaveHandle h, WaveHeader* hdr) {
    return Add(h, true, hdr);
}
int WaveInStart(WaveHandle h) {
    auto d = Find(h, true);
    return d ? d->Start() : kWaveErrInvalidHandle;
}
int WaveInReset(WaveHandle h) {
    return Reset(h, true);
}
int WaveInClose(WaveHandle h) {
    return Close(h, true);
}

int WaveOutOpen(WaveHandle* out, int id, const WaveFormat& f, Event* ev) {
    return Open(out, false, id, f, ev);
}
int WaveOutPrepareHeader(WaveHandle h, WaveHeader* hdr) {
    return Prepare(h, false, hdr);
}
int WaveOutUnprepareHeader(WaveHandle h, WaveHeader* hdr) {
    return Unprepare(h, false, hdr);
}
int WaveOutWrite(WaveHandle h, WaveHeader* hdr) {
    return Add(h, false, hdr);
}
int WaveOutReset(WaveHandle h) {
    return Reset(h, false);
}
int WaveOutClose(WaveHandle h) {
    return Close(h, false);
}

void WaveSetBackend(WaveBackend b) {
    g_backend = b;
}

int WaveManualFillInput(WaveHandle h, const int16_t* pcm, size_t samples) {
    auto d = Find(h, true);
    return d ? wave::ManualFill(d.get(), pcm, samples) : kWaveErrInvalidHandle;
}

int WaveManualCompleteOutput(WaveHandle h, std::vector<uint8_t>* played) {
    auto d = Find(h, false);
    return d ? wave::ManualComplete(d.get(), played) : kWaveErrInvalidHandle;
}

int WaveManualQueued(WaveHandle h) {
    std::shared_ptr<wave::Device> d;
    {
        std::lock_guard<std::mutex> lk(Reg().mutex);
        auto it = Reg().devices.find(h);
        if (it != Reg().devices.end())
            d = it->second;
    }
    return d ? wave::ManualQueued(d.get()) : -1;
}

} // namespace platform
