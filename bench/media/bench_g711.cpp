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

// Ours: the conversion is a template argument, so it inlines as it does in the codec switch.
template <uint8_t (*Encode)(int16_t)> void OurEncode(benchmark::State& st) {
    uint8_t out[160];
    for (auto _ : st) {
        for (int i = 0; i < 160; i++)
            out[i] = Encode(kPcm[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
template <uint8_t (*Encode)(int16_t), int16_t (*Decode)(uint8_t)>
void OurDecode(benchmark::State& st) {
    uint8_t in[160];
    for (int i = 0; i < 160; i++)
        in[i] = Encode(kPcm[i]);
    int16_t out[160];
    for (auto _ : st) {
        for (int i = 0; i < 160; i++)
            out[i] = Decode(in[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

// spandsp's, for the law G711_ALAW or G711_ULAW.
void SpandspEncode(benchmark::State& st, int law) {
    g711_state_t* g = g711_init(nullptr, law);
    uint8_t out[160];
    for (auto _ : st) {
        g711_encode(g, out, kPcm.data(), 160);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    g711_free(g);
}
// The input frame is encoded with ours, outside the timed loop.
void SpandspDecode(benchmark::State& st, int law, uint8_t (*encode)(int16_t)) {
    g711_state_t* g = g711_init(nullptr, law);
    uint8_t in[160];
    for (int i = 0; i < 160; i++)
        in[i] = encode(kPcm[i]);
    int16_t out[160];
    for (auto _ : st) {
        g711_decode(g, out, in, 160);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    g711_free(g);
}

BENCHMARK(OurEncode<G711_Linear2Alaw>)->Name("BM_OurAlawEncode");
BENCHMARK_CAPTURE(SpandspEncode, alaw, G711_ALAW)->Name("BM_SpandspAlawEncode");
BENCHMARK(OurDecode<G711_Linear2Alaw, G711_Alaw2Linear>)->Name("BM_OurAlawDecode");
BENCHMARK_CAPTURE(SpandspDecode, alaw, G711_ALAW, G711_Linear2Alaw)->Name("BM_SpandspAlawDecode");
BENCHMARK(OurEncode<G711_Linear2Ulaw>)->Name("BM_OurUlawEncode");
BENCHMARK_CAPTURE(SpandspEncode, ulaw, G711_ULAW)->Name("BM_SpandspUlawEncode");
BENCHMARK(OurDecode<G711_Linear2Ulaw, G711_Ulaw2Linear>)->Name("BM_OurUlawDecode");
BENCHMARK_CAPTURE(SpandspDecode, ulaw, G711_ULAW, G711_Linear2Ulaw)->Name("BM_SpandspUlawDecode");

} // namespace

int main(int argc, char** argv) {
    const char* goal = "at most 0.5x: at least 2x faster";
    return benchratio::Main(argc, argv,
                            {{"BM_OurAlawEncode", "BM_SpandspAlawEncode", goal},
                             {"BM_OurAlawDecode", "BM_SpandspAlawDecode", goal},
                             {"BM_OurUlawEncode", "BM_SpandspUlawEncode", goal},
                             {"BM_OurUlawDecode", "BM_SpandspUlawDecode", goal}});
}
