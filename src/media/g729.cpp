#include "media/g729.h"

// The codec's headers declare C functions without C linkage for C++.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cstring>

namespace {

// One state each for the module; only the capture thread encodes, only the playout thread
// decodes. They live until the process ends.
bcg729EncoderChannelContextStruct* g_encoder = nullptr;
bcg729DecoderChannelContextStruct* g_decoder = nullptr;

} // namespace

// The module initialises each state once; a second call keeps the state in use rather than
// freeing it under a thread that may be coding with it.
void G729EncoderInit() {
    if (!g_encoder)
        g_encoder = initBcg729EncoderChannel(0);
}

void G729Encode(const int16_t samples[80], uint8_t frame[10]) {
    if (!g_encoder) {
        std::memset(frame, 0, 10);
        return;
    }
    uint8_t len = 0;
    bcg729Encoder(g_encoder, samples, frame, &len);
}

void G729DecoderInit() {
    if (!g_decoder)
        g_decoder = initBcg729DecoderChannel();
}

void G729Decode(const uint8_t frame[10], int16_t samples[80], int32_t badFrame) {
    if (!g_decoder) {
        std::memset(samples, 0, 160);
        return;
    }
    bcg729Decoder(g_decoder, frame, 10, badFrame ? 1 : 0, 0, 0, samples);
}
