// De-framing throughput: the receive thread's path (parser, dispatch, and the copy of each
// message into a record posted to the control's window) over a stream of frames with
// text-like bodies, against memcpy of the same bytes (the floor), as a ratio of the two in one
// run. The container's side, taking and freeing the records, runs outside the timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "server/server.h"

namespace {

// Frames of notifications (module 2) whose bodies are text; one byte in `escapeEvery` (0: none)
// needs stuffing, as accented letters of a Latin-1 text do. About 150 KB: one full read.
std::vector<uint8_t> MakeStream(int bodyLen, int escapeEvery) {
    std::mt19937 rng(7);
    const char* words = "the quick brown fox jumps over a lazy dog, 0123456789 ";
    size_t wl = strlen(words);
    std::vector<uint8_t> stream;
    while (stream.size() + 2 * static_cast<size_t>(bodyLen + 77) + 2 < KWEL_RECV_BUF) {
        std::vector<uint8_t> msg(77, 0);
        msg[72] = KWEL_KIND_NOTIFY;
        msg[75] = KWEL_MOD_CONF;
        msg[76] = 20;
        for (int i = 0; i < bodyLen; i++) {
            uint8_t b = static_cast<uint8_t>(words[rng() % wl]);
            if (escapeEvery > 0 && rng() % static_cast<unsigned>(escapeEvery) == 0) {
                b = static_cast<uint8_t>(0xE8 + rng() % 24); // a byte to stuff now and then
            }
            msg.push_back(b);
        }
        std::vector<uint8_t> frame(2 * msg.size() + 2);
        frame[0] = KWEL_FRAME_START;
        int n = KWEL_NET_Escape(msg.data(), static_cast<int>(msg.size()), frame.data() + 1);
        frame[static_cast<size_t>(n) + 1] = KWEL_FRAME_END;
        stream.insert(stream.end(), frame.begin(), frame.begin() + n + 2);
    }
    return stream;
}

void Record(benchmark::State& state, const std::string& key, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["rate"] = benchmark::Counter(static_cast<double>(bytes),
                                                benchmark::Counter::kIsIterationInvariantRate);
    (void)key;
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> stream =
        MakeStream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> buf(KWEL_RECV_BUF);
    for (auto _ : state) {
        memcpy(buf.data(), stream.data(), stream.size());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    Record(state, "memcpy", stream.size());
}

void BM_Deframe(benchmark::State& state) {
    std::vector<uint8_t> stream =
        MakeStream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> buf(KWEL_RECV_BUF);
    memcpy(buf.data(), stream.data(), stream.size());
    // The control the records go to; its window frees what it takes.
    platform::ControlBase control;
    size_t taken = 0;
    control.Window().SetHandler([&](uint32_t, uintptr_t w, uintptr_t l) {
        if (w == CTRL_EVENT_KWEL) {
            KWEL_FreePostRecord(reinterpret_cast<KwelPostRecord*>(l));
            taken++;
        }
    });
    g_control = &control;
    for (auto _ : state) {
        // The parser takes every frame out; with nothing left behind the buffer stays as it
        // was, so each round parses the same bytes.
        int fill = static_cast<int>(stream.size());
        KWEL_NET_ParseFrames(3, buf.data(), &fill);
        benchmark::DoNotOptimize(fill);
        state.PauseTiming();
        control.Window().Pump();
        state.ResumeTiming();
    }
    g_control = nullptr;
    control.Window().Pump();
    if (taken == 0) {
        state.SkipWithError("no record reached the control");
    }
    Record(state, "deframe", stream.size());
}

// Arguments: body length, one stuffed byte in so many (0: plain ASCII text).
#define KWEL_BENCH_ARGS                                                                            \
    ArgsProduct({{200, 2000, 20000}, {0, 64}})->ArgNames({"body", "escape_every"})
BENCHMARK(BM_Memcpy)->KWEL_BENCH_ARGS;
BENCHMARK(BM_Deframe)->KWEL_BENCH_ARGS;

// Prints the console report, then the ratio of each de-framing run to the memcpy run of the same
// body length.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("rate");
            if (it != r.counters.end()) {
                rates_[r.benchmark_name()] = it->second.value;
            }
        }
    }
    void PrintRatios() const {
        for (const auto& [name, rate] : rates_) {
            if (name.rfind("BM_Deframe/", 0) != 0) {
                continue;
            }
            std::string arg = name.substr(strlen("BM_Deframe/"));
            auto ref = rates_.find("BM_Memcpy/" + arg);
            if (ref != rates_.end() && ref->second > 0) {
                printf("de-framing %s: %.1f MB/s, memcpy %.1f MB/s, ratio %.2fx memcpy\n",
                       arg.c_str(), rate / 1e6, ref->second / 1e6, rate / ref->second);
            }
        }
    }

  private:
    std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
