// G.711 A-law and µ-law conversion between 16-bit linear samples and 8-bit codes.
#pragma once

#include <cstdint>

uint8_t G711_Linear2Alaw(int16_t sample);
int16_t G711_Alaw2Linear(uint8_t code);
uint8_t G711_Linear2Ulaw(int16_t sample);
int16_t G711_Ulaw2Linear(uint8_t code);
