// Wave audio devices: open an input or output device by id (-1 the default) for PCM, hand it
// buffers in ring order, see per buffer whether the device is done with it, be woken by an
// event as buffers complete. The calls follow the shape of the Windows wave API, so the
// winmm back end maps onto them one to one.
//
// Back ends, chosen at each open by WaveSetBackend or else the environment variable
// ZEK_WAVE (virtual, alsa, manual; without it ALSA when a sound card is present, else
// virtual; on Windows virtual, manual, or else winmm):
//   virtual: real-time paced, one buffer per its duration each way. The microphone is
//            ZEK_WAVE_IN = <file.wav> | tone:<Hz> | silence (default silence); the speaker is
//            recorded into ZEK_WAVE_OUT = <file.wav> | null (default null), silence where it
//            had nothing to play. WAV files are RIFF PCM, 8000 Hz, 16-bit, mono.
//   alsa:    real audio; id -1 is ALSA's "default", id n the n-th card.
//   winmm:   real audio on Windows through waveIn/waveOut; id -1 is the wave mapper. Without
//            a sound device the open fails with kWaveErrBadDeviceId (or kWaveErrDevice).
//   manual:  no clock; a test completes buffers with WaveManualFillInput and
//            WaveManualCompleteOutput.
#pragma once

#include "platform/event.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// An open device; 0 is no device.
using WaveHandle = uintptr_t;

constexpr int kWaveMapper = -1; // the default device

struct WaveFormat {
    uint16_t formatTag = 1; // PCM
    uint16_t channels = 1;
    uint32_t samplesPerSec = 8000;
    uint32_t avgBytesPerSec = 16000;
    uint16_t blockAlign = 2;
    uint16_t bitsPerSample = 16;
};

// Header flags.
constexpr uint32_t kWaveHdrDone = 0x01;     // the device is done with the buffer
constexpr uint32_t kWaveHdrPrepared = 0x02; // prepared for the device
constexpr uint32_t kWaveHdrInQueue = 0x10;  // queued in the device

// One buffer handed to a device. The device writes flags (and bytesRecorded on input) from
// its own thread, so flags is atomic.
struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;
    uint32_t bytesRecorded = 0;
    uintptr_t user = 0;
    std::atomic<uint32_t> flags{0};
};

enum WaveResult : int {
    kWaveOk = 0,
    kWaveErrDevice = 1,        // the device failed
    kWaveErrBadDeviceId = 2,   // no such device
    kWaveErrInvalidHandle = 5, // null or closed handle
    kWaveErrInvalidParam = 11, // null header, empty or odd-sized buffer
    kWaveErrBadFormat = 32,    // only 8000 Hz, 16-bit, mono PCM
    kWaveErrStillPlaying = 33, // the header is queued
    kWaveErrUnprepared = 34,   // the header was not prepared
};

int WaveInOpen(WaveHandle* out, int deviceId, const WaveFormat& format, Event* callback);
int WaveInPrepareHeader(WaveHandle h, WaveHeader* hdr);
int WaveInUnprepareHeader(WaveHandle h, WaveHeader* hdr);
int WaveInAddBuffer(WaveHandle h, WaveHeader* hdr);
int WaveInStart(WaveHandle h);
// Stops recording and returns every queued buffer, marked done.
int WaveInReset(WaveHandle h);
// Resets and closes; the handle is invalid afterwards.
int WaveInClose(WaveHandle h);

int WaveOutOpen(WaveHandle* out, int deviceId, const WaveFormat& format, Event* callback);
int WaveOutPrepareHeader(WaveHandle h, WaveHeader* hdr);
int WaveOutUnprepareHeader(WaveHandle h, WaveHeader* hdr);
// Queues the buffer for playing; the device plays queued buffers in order.
int WaveOutWrite(WaveHandle h, WaveHeader* hdr);
int WaveOutReset(WaveHandle h);
int WaveOutClose(WaveHandle h);

enum class WaveBackend { FromEnvironment, Virtual, Alsa, Manual, Winmm };
// Chooses the back end for later opens (FromEnvironment: ZEK_WAVE decides again).
void WaveSetBackend(WaveBackend b);

// Manual devices. FillInput copies up to the buffer's length of samples into the oldest
// queued input buffer (silence after the given samples), marks it done and sets the event;
// kWaveErrStillPlaying when none is queued or recording has not started.
// CompleteOutput marks the oldest queued output buffer done and hands back its bytes;
// kWaveErrStillPlaying when none is queued. Queued gives the number of queued buffers, or -1
// for a handle that is not an open manual device.
int WaveManualFillInput(WaveHandle h, const int16_t* pcm, size_t samples);
int WaveManualCompleteOutput(WaveHandle h, std::vector<uint8_t>* played);
int WaveManualQueued(WaveHandle h);

} // namespace platform
