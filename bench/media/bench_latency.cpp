// Microphone-to-speaker latency through two media sessions in two processes on loopback, on the
// virtual wave devices: a tone starts at a known time in the near end's microphone file and is
// looked for in the far end's speaker recording. Both processes take their device times from the
// same monotonic clock. The far end also samples what waits between network and speaker: packets
// in the jitter buffer and frames queued in the output device. Each run's latency is reported as
// a ratio to the floor the configured sizes give: the frame the microphone fills before the
// tone's first packet goes, then the frames the far end waits for until its prefill is complete
// (the virtual output device plays a buffer as soon as it is queued, and the tone starts on a
// frame's boundary). The median of several runs is printed.
#include "media/media.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr double kToneStart = 1.0; // seconds into the microphone file
constexpr double kRunSeconds = 3.0;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool PairFree(int base) {
    bool ok = true;
    for (int p = base; p <= base + 1; p++) {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(p));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
    }
    return ok;
}

int FreeBase(int from) {
    for (int b = from; b < 60000; b += 2)
        if (PairFree(b))
            return b;
    return 0;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& s) {
    std::ofstream f(path, std::ios::binary);
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            f.put(static_cast<char>(v >> (8 * i)));
    };
    f << "RIFF";
    le32(36 + 2 * static_cast<uint32_t>(s.size()));
    f << "WAVEfmt ";
    le32(16);
    const unsigned char fmt[16] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
    f.write(reinterpret_cast<const char*>(fmt), 16);
    f << "data";
    le32(2 * static_cast<uint32_t>(s.size()));
    for (int16_t x : s) {
        f.put(static_cast<char>(x & 0xFF));
        f.put(static_cast<char>((x >> 8) & 0xFF));
    }
}

std::vector<int16_t> ReadWav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s;
    for (size_t i = 44; i + 1 < all.size(); i += 2)
        s.push_back(static_cast<int16_t>(static_cast<uint8_t>(all[i]) |
                                         static_cast<uint8_t>(all[i + 1]) << 8));
    return s;
}

// Starts a session on `port` sending to `remote`, opens the devices and plays; returns the
// monotonic time at which the devices were opened.
int64_t RunSession(CRtpAudioSession& s, int port, int remote) {
    s.m_rtpPort = port;
    if (s.StartSession() != 0)
        return 0;
    s.SetRemoteAddress("127.0.0.1", remote);
    const int64_t open = NowNs();
    if (s.OpenAudio() != 0)
        return 0;
    s.ResetJitterAndPlay();
    s.EnableSend();
    return open;
}

// The far end: silent microphone, recorded speaker.
int FarEnd(int port, int remote, const std::string& wav, const std::string& result) {
    platform::WaveSetBackend(platform::WaveBackend::Virtual);
    setenv("ZEK_WAVE_IN", "silence", 1);
    setenv("ZEK_WAVE_OUT", wav.c_str(), 1);
    CRtpAudioSession s;
    const int64_t open = RunSession(s, port, remote);
    if (!open)
        return 1;
    double queued = 0, buffered = 0;
    int samples = 0;
    const int64_t end = open + static_cast<int64_t>(kRunSeconds * 1e9);
    while (NowNs() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (NowNs() - open < static_cast<int64_t>(kToneStart * 1e9))
            continue; // after start-up only
        queued += s.CountQueuedPlayBuffers();
        sys_mutex_lock(s.m_sessionMutex);
        buffered += s.m_jitter.count;
        sys_mutex_unlock(s.m_sessionMutex);
        samples++;
    }
    s.Close();
    std::ofstream(result) << open << " " << (samples ? 20.0 * buffered / samples : 0) << " "
                          << (samples ? 20.0 * queued / samples : 0) << "\n";
    return 0;
}

// The lowest latency the configured sizes allow, in ms: one frame captured, then the rest of
// the prefill's packets awaited.
constexpr double kFloorMs = 20.0 * (1 + (kJitterPrefill - 1));

struct Result {
    double latencyMs = -1, jitterMs = 0, queueMs = 0;
};
std::vector<Result> g_runs;

void BM_MicToSpeaker(benchmark::State& st) {
    const std::string dir = "/tmp/zek-bench-latency-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string mic = dir + "/mic.wav", spk = dir + "/speaker.wav", res = dir + "/far.txt";
    std::vector<int16_t> tone(static_cast<size_t>(8000 * (kToneStart + 0.5)), 0);
    for (size_t i = static_cast<size_t>(8000 * kToneStart); i < tone.size(); i++)
        tone[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / 8000.0));
    WriteWav(mic, tone);

    for (auto _ : st) {
        const int near = FreeBase(42000), far = FreeBase(near + 10);
        const std::string self = "/proc/self/exe";
        std::vector<std::string> args = {
            self, "--far-end", std::to_string(far), std::to_string(near), spk, res};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            st.SkipWithError("no far end");
            return;
        }
        platform::WaveSetBackend(platform::WaveBackend::Virtual);
        setenv("ZEK_WAVE_IN", mic.c_str(), 1);
        setenv("ZEK_WAVE_OUT", "null", 1);
        CRtpAudioSession s;
        const int64_t open = RunSession(s, near, far);
        int status = 0;
        ::waitpid(pid, &status, 0);
        s.Close();

        int64_t farOpen = 0;
        double jitterMs = 0, queueMs = 0;
        std::ifstream(res) >> farOpen >> jitterMs >> queueMs;
        const auto heard = ReadWav(spk);
        size_t first = 0;
        while (first < heard.size() && std::abs(heard[first]) < 2000)
            first++;
        if (!open || !farOpen || first == heard.size()) {
            st.SkipWithError("the tone did not arrive");
            return;
        }
        const double toneSent = static_cast<double>(open) / 1e9 + kToneStart;
        const double toneHeard = static_cast<double>(farOpen) / 1e9 + first / 8000.0;
        const Result r{1000 * (toneHeard - toneSent), jitterMs, queueMs};
        g_runs.push_back(r);
        st.SetIterationTime(toneHeard - toneSent);
        st.counters["latency_ms"] = r.latencyMs;
        st.counters["x_floor"] = r.latencyMs / kFloorMs;
        st.counters["jitter_buffer_ms"] = jitterMs;
        st.counters["output_queue_ms"] = queueMs;
    }
    std::remove(mic.c_str());
    std::remove(spk.c_str());
    std::remove(res.c_str());
    ::rmdir(dir.c_str());
}

BENCHMARK(BM_MicToSpeaker)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--far-end")
        return FarEnd(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_runs.empty()) {
        std::vector<double> latency, jitter, queue;
        for (const Result& r : g_runs) {
            latency.push_back(r.latencyMs);
            jitter.push_back(r.jitterMs);
            queue.push_back(r.queueMs);
        }
        const double median = Median(latency);
        std::printf(
            "\nmicrophone to speaker over %zu runs: median %.0f ms (%.0f to %.0f), %.2fx the "
            "floor of %.0f ms (a frame captured, a prefill of %d) [at most 200 ms, %.2fx]; the "
            "jitter buffer's share: %.0f ms waiting in it plus %.0f ms of prefilled audio "
            "queued in the output device\n",
            latency.size(), median, *std::min_element(latency.begin(), latency.end()),
            *std::max_element(latency.begin(), latency.end()), median / kFloorMs, kFloorMs,
            kJitterPrefill, 200 / kFloorMs, Median(jitter), Median(queue));
    }
    return 0;
}
