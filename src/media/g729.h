// G.729 Annex A: the module's one encoder and one decoder state, 80 samples to 10 bytes and
// back (bcg729, without voice-activity detection).
#pragma once

#include <cstdint>

void G729EncoderInit();
void G729Encode(const int16_t samples[80], uint8_t frame[10]);
void G729DecoderInit();
void G729Decode(const uint8_t frame[10], int16_t samples[80], int32_t badFrame);
