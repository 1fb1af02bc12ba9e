// G.729 Annex A per 10 ms frame through the media engine's codec calls, against bcg729 called
// directly (the reference: our calls should add nothing measurable).
#include "bench_ratio.h"
#include "media/g729.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cmath>
#include <vector>

namespace {

std::vector<int16_t> Voice() {
    std::vector<int16_t> s(80 * 100);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = static_cast<int16_t>(5000 * std::sin(i * 0.11) + 3000 * std::sin(i * 0.37) +
                                    1500 * std::sin(i * 1.9));
    return s;
}
const std::vector<int16_t> kPcm = Voice();

std::vector<uint8_t> Frames() {
    bcg729EncoderChannelContextStruct* e = initBcg729EncoderChannel(0);
    std::vector<uint8_t> f(10 * 100);
    for (size_t k = 0; k < 100; k++) {
        uint8_t len;
        bcg729Encoder(e, kPcm.data() + 80 * k, f.data() + 10 * k, &len);
    }
    closeBcg729EncoderChannel(e);
    return f;
}
const std::vector<uint8_t> kFrames = Frames();

void BM_OurG729Encode(benchmark::State& st) {
    G729EncoderInit();
    uint8_t out[10];
    size_t k = 0;
    for (auto _ : st) {
        G729Encode(kPcm.data() + 80 * k, out);
        benchmark::DoNotOptimize(out);
        k = (k + 1) % 100;
    }
}
void BM_Bcg729Encode(benchmark::State& st) {
    bcg729EncoderChannelContextStruct* e = initBcg729EncoderChannel(0);
    uint8_t out[10], len;
    size_t k = 0;
    for (auto _ : st) {
        bcg729Encoder(e, kPcm.data() + 80 * k, out, &len);
        benchmark::DoNotOptimize(out);
        k = (k + 1) % 100;
    }
    closeBcg729EncoderChannel(e);
}
void BM_OurG729Decode(benchmark::State& st) {
    G729DecoderInit();
    int16_t out[80];
    size_t k = 0;
    for (auto _ : st) {
        G729Decode(kFrames.data() + 10 * k, out, 0);
        benchmark::DoNotOptimize(out);
        k = (k + 1) % 100;
    }
}
void BM_Bcg729Decode(benchmark::State& st) {
    bcg729DecoderChannelContextStruct* d = initBcg729DecoderChannel();
    int16_t out[80];
    size_t k = 0;
    for (auto _ : st) {
        bcg729Decoder(d, kFrames.data() + 10 * k, 10, 0, 0, 0, out);
        benchmark::DoNotOptimize(out);
        k = (k + 1) % 100;
    }
    closeBcg729DecoderChannel(d);
}

BENCHMARK(BM_OurG729Encode);
BENCHMARK(BM_Bcg729Encode);
BENCHMARK(BM_OurG729Decode);
BENCHMARK(BM_Bcg729Decode);

} // namespace

int main(int argc, char** argv) {
    return benchratio::Main(argc, argv,
                            {{"BM_OurG729Encode", "BM_Bcg729Encode", "about 1x: bcg729's cost"},
                             {"BM_OurG729Decode", "BM_Bcg729Decode", "about 1x: bcg729's cost"}});
}
