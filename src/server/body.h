// Field writers and readers of KWEL message bodies: little-endian, unaligned integers and
// zero-filled text fields that keep their last byte 0.
#pragma once

#include <cstdint>
#include <cstring>

#include "server/framing.h"

inline void KWEL_PutU8(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v);
}

inline void KWEL_PutU16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(static_cast<unsigned>(v) >> 8);
}

inline void KWEL_PutU32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

// A text field of `width` bytes: at most width - 1 characters; the area is zero already.
inline void KWEL_PutText(uint8_t* p, int width, const char* text) {
    if (text == nullptr || width <= 0) {
        return;
    }
    size_t n = strnlen(text, static_cast<size_t>(width - 1));
    memcpy(p, text, n);
}

inline int32_t KWEL_GetI32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

// A signed byte, widened with its sign.
inline int KWEL_GetI8(const uint8_t* p) {
    return p[0] < 0x80 ? p[0] : p[0] - 0x100;
}

inline uint16_t KWEL_GetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Zeroes `len` bytes of `msg` and fills its header; the body follows at KWEL_HEADER_LEN.
inline void KWEL_BeginRequest(uint8_t* msg, int len, int module, int command,
                              const char* serverName) {
    memset(msg, 0, static_cast<size_t>(len));
    KWEL_FillHeader(reinterpret_cast<KwelHeader*>(msg), module, command, serverName);
}

// The same, with the 48-byte id most requests open their body with (a user or conference id);
// gives the body after it, at 125.
inline uint8_t* KWEL_BeginIdRequest(uint8_t* msg, int len, int module, int command,
                                    const char* serverName, const char* id) {
    KWEL_BeginRequest(msg, len, module, command, serverName);
    KWEL_PutText(msg + KWEL_HEADER_LEN, 48, id);
    return msg + KWEL_HEADER_LEN + 48;
}
