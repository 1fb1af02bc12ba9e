// G.711 encode and decode of one 20 ms frame: ours against spandsp's, in the same run.
#include "bench_ratio.h"
#include "media/g711.h"

#include <spandsp.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<int16_t> Speechlike() {
    std::vector<int16_t> s(160);
    for (int i = 0; i < 160; i++)
        s[i] = static_cast<int16_t>(6000 * std::sin(i * 0.3) + 2500 * std::sin(i * 1.7) +
                                    ((i * 7919) % 997) - 498);
    return s;
}

const std::vector<int16_t> kPcm = Speechlike();

void BM_OurAlawEncode(benchmark::State& st) {
    uint8_t out[160];
    for (auto _ : st) {
        for (int i = 0; i < 160; i++)
            out[i] = G711_Linear2Alaw(kPcm[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
void BM_SpandspAlawEncode(benchmark::State& st) {
    g711_state_t* g = g711_init(nullptr, G711_ALAW);
    uint8_t out[160];
    for (auto _ : st) {
        g711_encode(g, out, kPcm.data(), 160);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    g711_free(g);
}
void BM_OurAlawDecode(benchmark::State& st) {
    uint8_t in[160];
    for (int i = 0; i < 160; i++)
        in[i] = G711_Linear2Alaw(kPcm[i]);
    int16_t out[160];
    for (auto _ : st) {
        for (int i = 0; i < 160; i++)
            out[i] = G711_Alaw2Linear(in[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
void BM_SpandspAlawDecode(benchmark::State& st) {
    g711_state_t* g = g711_init(nullptr, G711_ALAW);
    uint8_t in[160];
    for (int i = 0; i < 160; i++)
        in[i] = G711_Linear2Alaw(kPcm[i]);
    int16_t out[160];
    for (auto _ : st) {
        g711_decode(g, out, in, 160);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    g711_free(g);
}
void BM_OurUlawEncode(benchmark::State& st) {
    uint8_t out[160];
    for (auto _ : st) {
        for (int i = 0; i < 160; i++)
            out[i] = G711_Linear2Ulaw(kPcm[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
void BM_SpandspUlawEncode(benchmark::State& st) {
    g711_state_t* g = g711_init(nullptr, G711_ULAW);
    uint8_t out[160];
    for (auto _ : st) {
        g711_encode(g, out, kPcm.data(), 160);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    g711_free(g);
}
void BM_OurUlawDecode(benchmark::State& st) {
    uint8_t in[160];
    for (int i = 0; i < 160; i++)
        in[i] = G711_Linear2Ulaw(kPcm[i]);
    int16_t out[160];
    for (auto _ : st) {
        for (int i = 0; i < 160; i++)
            out[i] = G711_Ulaw2Linear(in[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
void BM_SpandspUlawDecode(benchmark::State& st) {
    g711_state_t* g = g711_init(nullptr, G711_ULAW);
    uint8_t in[160];
    for (int i = 0; i < 160; i++)
        in[i] = G711_Linear2Ulaw(kPcm[i]);
    int16_t out[160];
    for (auto _ : st) {
        g711_decode(g, out, in, 160);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    g711_free(g);
}

BENCHMARK(BM_OurAlawEncode);
BENCHMARK(BM_SpandspAlawEncode);
BENCHMARK(BM_OurAlawDecode);
BENCHMARK(BM_SpandspAlawDecode);
BENCHMARK(BM_OurUlawEncode);
BENCHMARK(BM_SpandspUlawEncode);
BENCHMARK(BM_OurUlawDecode);
BENCHMARK(BM_SpandspUlawDecode);

} // namespace

int main(int argc, char** argv) {
    const char* goal = "at most 0.5x: at least 2x faster";
    return benchratio::Main(argc, argv,
                            {{"BM_OurAlawEncode", "BM_SpandspAlawEncode", goal},
                             {"BM_OurAlawDecode", "BM_SpandspAlawDecode", goal},
                             {"BM_OurUlawEncode", "BM_SpandspUlawEncode", goal},
                             {"BM_OurUlawDecode", "BM_SpandspUlawDecode", goal}});
}
