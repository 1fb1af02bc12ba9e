// MD5 message digest (RFC 1321) and its lower-case hex text.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5_CTX {
    uint32_t state[4];
    uint32_t count[2]; // bit count, low word first
    unsigned char buffer[64];
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const unsigned char* input, size_t len);
void MD5Final(unsigned char digest[16], MD5_CTX* ctx);
void MD5Transform(uint32_t state[4], const unsigned char block[64]);

void MD5_DigestToHex(const unsigned char digest[16], char out[33]);
// The digest of the NUL-terminated text as 32 lower-case hex characters and a NUL.
void MD5_String(const char* text, char out[33]);
