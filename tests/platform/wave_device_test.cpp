// The wave device layer: handle checks, the manual device's exact ring behaviour, and the
// virtual device's generator, file microphone and WAV recorder.
#include "platform/wave.h"
#include "platform/wave_device.h"
#include "testutil.h"
#include "tone_share.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace platform;
using testutil::ToneShare;

// Four buffers of 320 bytes, each 160 samples of 16 bits or 20 ms at 8000 Hz. The headers point
// into the object itself, so a copy would still refer to the original's buffers, and a Ring has to
// outlive its time in a device's queue.
struct Ring {
    static constexpr int kN = 4;
    uint8_t buf[kN][320] = {};
    WaveHeader hdr[kN];
    Ring() {
        for (int i = 0; i < kN; i++) {
            hdr[i].data = buf[i];
            hdr[i].bufferLength = 320;
            hdr[i].user = static_cast<uintptr_t>(i);
        }
    }
};

class WaveTest : public ::testing::Test {
  protected:
    // The backend and the environment variables belong to the whole process and would carry over
    // into the next test. Removal with an error_code does not throw, so a directory that cannot be
    // deleted does not fail the test.
    void TearDown() override {
        WaveSetBackend(WaveBackend::FromEnvironment);
        unsetenv("ZEK_WAVE_IN");
        unsetenv("ZEK_WAVE_OUT");
        std::error_code ec;
        for (const auto& d : dirs_)
            std::filesystem::remove_all(d, ec);
    }
    // Remembers each directory so that TearDown removes it even when an assertion ends the test
    // early.
    std::string TempDir() {
        dirs_.push_back(testutil::MakeTempDir("wave"));
        return dirs_.back();
    }
    std::vector<std::string> dirs_;
    WaveFormat fmt;
    Event ev;
};

TEST_F(WaveTest, NullAndClosedHandlesAnswerWithErrors) {
    WaveSetBackend(WaveBackend::Manual);
    WaveHandle in = 0, out = 0;
    // Opened and closed again just to get handle values that were valid once; the loop below tries
    // them beside zero.
    ASSERT_EQ(WaveInOpen(&in, -1, fmt, &ev), kWaveOk);
    ASSERT_EQ(WaveOutOpen(&out, -1, fmt, &ev), kWaveOk);
    ASSERT_EQ(WaveInClose(in), kWaveOk);
    ASSERT_EQ(WaveOutClose(out), kWaveOk);
    Ring r;
    // Each handle goes through the calls of both directions, so the closed input handle is also
    // tried as an output and the other way round.
    for (WaveHandle h : {WaveHandle(0), in, out}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(WaveInPrepareHeader(h, &r.hdr[0]), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveInAddBuffer(h, &r.hdr[0]), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveInStart(h), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveInReset(h), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveInUnprepareHeader(h, &r.hdr[0]), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveInClose(h), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveOutPrepareHeader(h, &r.hdr[0]), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveOutWrite(h, &r.hdr[0]), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveOutReset(h), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveOutUnprepareHeader(h, &r.hdr[0]), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveOutClose(h), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveManualFillInput(h, nullptr, 0), kWaveErrInvalidHandle);
        EXPECT_EQ(WaveManualCompleteOutput(h, nullptr), kWaveErrInvalidHandle);
    }
    // A missing place for the handle is a parameter error, not a handle error.
    EXPECT_EQ(WaveInOpen(nullptr, -1, fmt, &ev), kWaveErrInvalidParam);
}

TEST_F(WaveTest, OpenChecksFormatDeviceAndHeaders) {
    WaveSetBackend(WaveBackend::Manual);
    // Starts nonzero so that the check after the failed open can see it being set to 0.
    WaveHandle h = 7;
    WaveFormat stereo;
    stereo.channels = 2;
    EXPECT_EQ(WaveOutOpen(&h, -1, stereo, &ev), kWaveErrBadFormat);
    EXPECT_EQ(h, 0u);
    WaveFormat rate;
    rate.samplesPerSec = 16000;
    EXPECT_EQ(WaveOutOpen(&h, -1, rate, &ev), kWaveErrBadFormat);
    EXPECT_EQ(WaveOutOpen(&h, 5, fmt, &ev), kWaveErrBadDeviceId);

    ASSERT_EQ(WaveOutOpen(&h, 0, fmt, &ev), kWaveOk);
    Ring r;
    // The header has a buffer but was not prepared, which a write must notice before queueing it.
    EXPECT_EQ(WaveOutWrite(h, &r.hdr[0]), kWaveErrUnprepared);
    WaveHeader odd;
    odd.data = r.buf[0];
    // Three bytes are not a whole number of 16-bit samples.
    odd.bufferLength = 3;
    EXPECT_EQ(WaveOutPrepareHeader(h, &odd), kWaveErrInvalidParam);
    EXPECT_EQ(WaveOutPrepareHeader(h, nullptr), kWaveErrInvalidParam);
    ASSERT_EQ(WaveOutPrepareHeader(h, &r.hdr[0]), kWaveOk);
    ASSERT_EQ(WaveOutWrite(h, &r.hdr[0]), kWaveOk);
    EXPECT_EQ(WaveOutWrite(h, &r.hdr[0]), kWaveErrStillPlaying) << "queued twice";
    // A queued header still belongs to the device, so it cannot be unprepared until it comes back.
    EXPECT_EQ(WaveOutUnprepareHeader(h, &r.hdr[0]), kWaveErrStillPlaying);
    EXPECT_EQ(WaveInAddBuffer(h, &r.hdr[0]), kWaveErrInvalidHandle) << "output handle as input";
    // Closing with a queued buffer returns it, done.
    EXPECT_EQ(WaveOutClose(h), kWaveOk);
    EXPECT_TRUE(r.hdr[0].flags & kWaveHdrDone);
    EXPECT_FALSE(r.hdr[0].flags & kWaveHdrInQueue);
}

TEST_F(WaveTest, ManualDevicesCompleteInRingOrderAndResetReturnsAll) {
    WaveSetBackend(WaveBackend::Manual);
    WaveHandle in = 0, out = 0;
    ASSERT_EQ(WaveInOpen(&in, -1, fmt, &ev), kWaveOk);
    ASSERT_EQ(WaveOutOpen(&out, -1, fmt, &ev), kWaveOk);
    Ring ri, ro;
    for (int i = 0; i < Ring::kN; i++) {
        ASSERT_EQ(WaveInPrepareHeader(in, &ri.hdr[i]), kWaveOk);
        ASSERT_EQ(WaveInAddBuffer(in, &ri.hdr[i]), kWaveOk);
        EXPECT_FALSE(ri.hdr[i].flags & kWaveHdrDone);
    }
    int16_t pcm[160];
    // A ramp, so that each sample's value is its own index and a shifted copy shows.
    for (int i = 0; i < 160; i++)
        pcm[i] = static_cast<int16_t>(i);
    // The refusal must not use up a buffer: the count of 2 left after the two later fills relies
    // on all 4 still being queued.
    EXPECT_EQ(WaveManualFillInput(in, pcm, 160), kWaveErrStillPlaying) << "not started";
    ASSERT_EQ(WaveInStart(in), kWaveOk);
    // Clears any earlier signal, so the one found below comes from the fills.
    ev.Reset();
    ASSERT_EQ(WaveManualFillInput(in, pcm, 160), kWaveOk);
    // Ten samples still complete a whole buffer: values 0 to 9 land in the second one, and the
    // third stays queued.
    ASSERT_EQ(WaveManualFillInput(in, pcm, 10), kWaveOk);
    EXPECT_EQ(ev.Wait(0), WaitResult::Signalled);
    EXPECT_TRUE(ri.hdr[0].flags & kWaveHdrDone);
    EXPECT_TRUE(ri.hdr[1].flags & kWaveHdrDone);
    EXPECT_FALSE(ri.hdr[2].flags & kWaveHdrDone);
    EXPECT_EQ(ri.hdr[0].bytesRecorded, 320u);
    EXPECT_EQ(reinterpret_cast<int16_t*>(ri.buf[0])[159], 159);
    EXPECT_EQ(reinterpret_cast<int16_t*>(ri.buf[1])[9], 9);
    EXPECT_EQ(reinterpret_cast<int16_t*>(ri.buf[1])[10], 0) << "short fill is padded";
    EXPECT_EQ(WaveManualQueued(in), 2);
    // The two buffers not yet filled come back marked done, with no audio needed.
    ASSERT_EQ(WaveInReset(in), kWaveOk);
    EXPECT_EQ(WaveManualQueued(in), 0);
    EXPECT_TRUE(ri.hdr[3].flags & kWaveHdrDone);

    for (int i = 0; i < Ring::kN; i++) {
        // The first byte marks the buffer, 10 to 13, so the played data tells which one was
        // completed.
        ro.buf[i][0] = static_cast<uint8_t>(10 + i);
        ASSERT_EQ(WaveOutPrepareHeader(out, &ro.hdr[i]), kWaveOk);
        ASSERT_EQ(WaveOutWrite(out, &ro.hdr[i]), kWaveOk);
    }
    std::vector<uint8_t> played;
    ASSERT_EQ(WaveManualCompleteOutput(out, &played), kWaveOk);
    EXPECT_EQ(played.size(), 320u);
    EXPECT_EQ(played[0], 10);
    // The vector is replaced, not extended: its first byte is now 11, from the second buffer.
    ASSERT_EQ(WaveManualCompleteOutput(out, &played), kWaveOk);
    EXPECT_EQ(played[0], 11);
    EXPECT_EQ(WaveManualQueued(out), 2);
    ASSERT_EQ(WaveOutReset(out), kWaveOk);
    // With an empty queue there is nothing to complete, and the manual device says so with this
    // code.
    EXPECT_EQ(WaveManualCompleteOutput(out, &played), kWaveErrStillPlaying);
    // Buffers that were played and buffers returned by the reset must look the same: done set,
    // in-queue clear.
    for (auto& h : ro.hdr)
        EXPECT_EQ(h.flags & (kWaveHdrDone | kWaveHdrInQueue), kWaveHdrDone);
    EXPECT_EQ(WaveInClose(in), kWaveOk);
    EXPECT_EQ(WaveOutClose(out), kWaveOk);
}

// Records n buffers from the virtual microphone.
std::vector<int16_t> Record(Event& ev, int n) {
    WaveFormat fmt;
    WaveHandle in = 0;
    EXPECT_EQ(WaveInOpen(&in, -1, fmt, &ev), kWaveOk);
    Ring r;
    // All four are queued before the start, so the device has buffers to go on with while one is
    // being copied.
    for (auto& h : r.hdr) {
        WaveInPrepareHeader(in, &h);
        WaveInAddBuffer(in, &h);
    }
    WaveInStart(in);
    std::vector<int16_t> got;
    int idx = 0;
    // Buffers complete in the order they were queued, so waiting on one index at a time is enough;
    // for n = 10 the index runs 0 to 3 twice, then 0 and 1.
    for (int k = 0; k < n; k++) {
        // One buffer per 20 ms; a generous bound for a loaded machine.
        EXPECT_TRUE(testutil::WaitFor([&] { return (r.hdr[idx].flags & kWaveHdrDone) != 0; },
                                      std::chrono::seconds(5)));
        auto* p = reinterpret_cast<int16_t*>(r.buf[idx]);
        // Copied before the buffer is queued again, because from then on the device may overwrite
        // it.
        got.insert(got.end(), p, p + 160);
        // Queueing again must clear the done flag, or the wait on the next lap would pass at once
        // with old samples.
        WaveInAddBuffer(in, &r.hdr[idx]);
        idx = (idx + 1) % Ring::kN;
    }
    // The close takes back the buffers still queued; it has to come before r is destroyed at the
    // end of the function.
    WaveInClose(in);
    return got;
}

TEST_F(WaveTest, VirtualMicrophoneSources) {
    WaveSetBackend(WaveBackend::Virtual);
    setenv("ZEK_WAVE_IN", "tone:1000", 1);
    // Ten buffers are 1600 samples, 0.2 s, or 200 periods of the 1000 Hz tone.
    auto tone = Record(ev, 10);
    EXPECT_GT(ToneShare(tone, 1000), 0.9);
    // The phase runs on across buffers: no buffer starts again at zero.
    EXPECT_GT(std::abs(tone[160]) + std::abs(tone[161]) + std::abs(tone[320]), 0);

    setenv("ZEK_WAVE_IN", "silence", 1);
    for (int16_t x : Record(ev, 3))
        ASSERT_EQ(x, 0);

    // A WAV file, written here byte by byte; after its end the microphone is silent.
    const std::string dir = TempDir();
    const std::string path = dir + "/mic.wav";
    {
        // The stream lives in its own block so that the file is flushed and closed before the
        // microphone opens it.
        std::ofstream f(path, std::ios::binary);
        // One full buffer of 160 samples and 40 more, so the file ends in the middle of the second
        // buffer.
        const uint32_t n = 200;
        // WAV numbers are little-endian; writing them byte by byte, lowest first, does not depend
        // on the machine's own order.
        auto le32 = [&](uint32_t v) {
            for (int i = 0; i < 4; i++)
                f.put(static_cast<char>(v >> (8 * i)));
        };
        f << "RIFF";
        // The size of all that follows this field: 4 for WAVE, 24 for the format chunk, 12 for
        // LIST, 8 for the data header and 400 of samples, 448 together.
        le32(36 + 2 * n + 12);
        f << "WAVEfmt ";
        le32(16);
        const unsigned char fm[16] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
        f.write(reinterpret_cast<const char*>(fm), 16);
        // An extra chunk before the data: a reader that takes the samples to start at byte 44
        // would get this wrong, as here they start at byte 56.
        f << "LIST";
        le32(4);
        f << "abcd";
        f << "data";
        le32(2 * n);
        for (uint32_t i = 0; i < n; i++) {
            // No sample is zero, so the silence after the end stands out: sample 199 is 1199 and
            // the next must be 0.
            const int16_t v = static_cast<int16_t>(1000 + i);
            f.put(static_cast<char>(v & 0xFF));
            f.put(static_cast<char>(v >> 8));
        }
    }
    setenv("ZEK_WAVE_IN", path.c_str(), 1);
    auto file = Record(ev, 2);
    EXPECT_EQ(file[0], 1000);
    EXPECT_EQ(file[199], 1199);
    EXPECT_EQ(file[200], 0);

    WaveHandle h = 0;
    // A frequency of zero, one above half the sample rate of 8000, one that is no number, and a
    // missing file. Each must be refused at the open, not turned into silence later.
    for (const char* bad : {"tone:0", "tone:5000", "tone:abc", "/nonexistent/mic.wav"}) {
        setenv("ZEK_WAVE_IN", bad, 1);
        EXPECT_NE(WaveInOpen(&h, -1, fmt, &ev), kWaveOk) << bad;
    }
    setenv("ZEK_WAVE_IN", "/etc/hostname", 1);
    EXPECT_NE(WaveInOpen(&h, -1, fmt, &ev), kWaveOk) << "not a WAV file";
}

TEST_F(WaveTest, VirtualSpeakerRecordsWhatItPlays) {
    WaveSetBackend(WaveBackend::Virtual);
    const std::string dir = TempDir();
    const std::string path = dir + "/spk.wav";
    // Set before the open, so that the device finds the path when it starts.
    setenv("ZEK_WAVE_OUT", path.c_str(), 1);
    WaveHandle out = 0;
    ASSERT_EQ(WaveOutOpen(&out, -1, fmt, &ev), kWaveOk);
    Ring r;
    for (int i = 0; i < Ring::kN; i++) {
        auto* p = reinterpret_cast<int16_t*>(r.buf[i]);
        // One constant level per buffer, 100 to 400: never zero, so the start can be found after
        // the silence, and different, so the order shows.
        for (int k = 0; k < 160; k++)
            p[k] = static_cast<int16_t>(100 * (i + 1));
        WaveOutPrepareHeader(out, &r.hdr[i]);
        WaveOutWrite(out, &r.hdr[i]);
    }
    ASSERT_TRUE(testutil::WaitFor([&] { return (r.hdr[3].flags & kWaveHdrDone) != 0; },
                                  std::chrono::seconds(5)));
    for (auto& h : r.hdr)
        EXPECT_TRUE(h.flags & kWaveHdrDone);
    // Closed before the file is read, so that the checks see the finished recording.
    ASSERT_EQ(WaveOutClose(out), kWaveOk);

    wave::WavReader rd;
    ASSERT_TRUE(rd.Open(path));
    std::vector<int16_t> all(8000);
    rd.Read(all.data(), all.size());
    // Leading silence (the time before the first write), then the four buffers in order.
    size_t first = 0;
    while (first < all.size() && all[first] == 0)
        first++;
    // Also catches a file with nothing but silence: first would then be 8000, and 8640 does not
    // fit.
    ASSERT_LT(first + 640, all.size());
    for (int i = 0; i < Ring::kN; i++)
        for (int k = 0; k < 160; k++)
            ASSERT_EQ(all[first + 160 * i + k], 100 * (i + 1)) << i << " " << k;

    // A reader of other hands, Python's wave module, takes the header as this format and
    // finds the same samples.
    const std::string verdict = dir + "/wave.txt";
    // The script's output goes to the verdict file and is read back through ReadLog, both for the
    // comparison and for the failure message.
    testutil::ChildProcess py;
    ASSERT_TRUE(py.Start({"python3", "-c",
                          "import sys, wave, struct\n"
                          "w = wave.open(sys.argv[1], 'rb')\n"
                          "n = w.getnframes()\n"
                          "d = w.readframes(n)\n"
                          "assert len(d) == 2 * n, 'data shorter than the header says'\n"
                          "print(w.getnchannels(), w.getsampwidth(), w.getframerate(),\n"
                          "      w.getcomptype(), n, sum(struct.unpack('<%dh' % n, d)))\n",
                          path},
                         verdict));
    // A failed assert in the script ends Python with a nonzero code, so this covers the header's
    // length check too.
    ASSERT_EQ(py.Wait(std::chrono::seconds(20)), 0) << py.ReadLog();
    // Every sample the file holds behind its 44-byte header, summed (the reader pads with
    // silence, which adds nothing).
    const size_t n = (static_cast<size_t>(std::filesystem::file_size(path)) - 44) / 2;
    // Opened again to read from the first sample, since the reader has already moved on.
    ASSERT_TRUE(rd.Open(path));
    std::vector<int16_t> whole(n);
    rd.Read(whole.data(), whole.size());
    // The four buffers alone add up to 160 * (100 + 200 + 300 + 400) = 160000, far beyond 16 bits.
    long long sum = 0;
    for (int16_t x : whole)
        sum += x;
    EXPECT_EQ(py.ReadLog(),
              "1 2 8000 NONE " + std::to_string(n) + " " + std::to_string(sum) + "\n");
}

TEST_F(WaveTest, AlsaRefusesAMissingCard) {
    WaveSetBackend(WaveBackend::Alsa);
    WaveHandle h = 0;
    EXPECT_NE(WaveOutOpen(&h, 97, fmt, &ev), kWaveOk);
    EXPECT_NE(WaveInOpen(&h, 97, fmt, &ev), kWaveOk);
    // Neither failed open may leave a handle behind.
    EXPECT_EQ(h, 0u);
}

#ifdef _WIN32
// winmm: a device id beyond the devices is refused; the default device either records (a
// buffer comes back done and the event is set) or, with no sound device, is refused with an
// error code and no handle.
TEST_F(WaveTest, WinmmRecordsOrRefusesWithoutADevice) {
    WaveSetBackend(WaveBackend::Winmm);
    WaveHandle h = 0;
    EXPECT_EQ(WaveInOpen(&h, 97, fmt, &ev), kWaveErrBadDeviceId);
    EXPECT_EQ(WaveOutOpen(&h, 97, fmt, &ev), kWaveErrBadDeviceId);
    EXPECT_EQ(h, 0u);
    // Whether a default device exists depends on the machine, so both outcomes pass, but a refusal
    // must carry one of the two expected codes and leave the handle at 0.
    const int rc = WaveInOpen(&h, kWaveMapper, fmt, &ev);
    if (rc != kWaveOk) {
        EXPECT_TRUE(rc == kWaveErrBadDeviceId || rc == kWaveErrDevice) << rc;
        EXPECT_EQ(h, 0u);
        return;
    }
    Ring r;
    for (auto& hdr : r.hdr) {
        ASSERT_EQ(WaveInPrepareHeader(h, &hdr), kWaveOk);
        ASSERT_EQ(WaveInAddBuffer(h, &hdr), kWaveOk);
    }
    ASSERT_EQ(WaveInStart(h), kWaveOk);
    // Buffers fill in queue order, so the first signal belongs to the first header.
    EXPECT_EQ(ev.Wait(3000), WaitResult::Signalled);
    EXPECT_TRUE(r.hdr[0].flags & kWaveHdrDone);
    EXPECT_EQ(r.hdr[0].bytesRecorded, 320u);
    ASSERT_EQ(WaveInClose(h), kWaveOk);
    for (auto& hdr : r.hdr)
        EXPECT_TRUE(hdr.flags & kWaveHdrDone) << "a closed device returns every buffer";
}
#endif

} // namespace
