// Scanning primitives of the message parser: parts of views, trimming, character classes over a
// text, and the search for one of a few characters, 16 bytes at a time where the CPU has SSE2.
#pragma once

#include "sipkit/msg/chars.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sipkit::parse {

constexpr size_t npos = std::string_view::npos;

inline bool IsWs(char c) {
    return c == ' ' || c == '\t';
}

inline bool IsTrimmed(char c) {
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

// Parts of a view whose bounds the caller has checked (substr checks them again and may throw).
inline std::string_view Mid(std::string_view s, size_t pos, size_t n) {
    return std::string_view(s.data() + pos, n);
}
inline std::string_view Head(std::string_view s, size_t n) {
    return std::string_view(s.data(), std::min(n, s.size()));
}
inline std::string_view Tail(std::string_view s, size_t pos) {
    return std::string_view(s.data() + pos, s.size() - pos);
}

inline std::string_view TrimView(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsTrimmed(s[b])) {
        ++b;
    }
    while (e > b && IsTrimmed(s[e - 1])) {
        --e;
    }
    return Mid(s, b, e - b);
}

#if defined(__SSE2__)
// Walks [i, n) in 16-byte blocks, n >= 16; hits(at) is the match mask of the block at `at`. The
// last partial block is read as the block that ends at n, so nothing past the text is read.
template <class Hits> inline size_t ScanBlocks(size_t n, size_t i, Hits hits) {
    for (; i + 16 <= n; i += 16) {
        unsigned mask = hits(i);
        if (mask != 0) {
            return i + static_cast<size_t>(std::countr_zero(mask));
        }
    }
    if (i < n) {
        // The last n - i bytes are the top bits of the block that ends at n.
        unsigned mask = hits(n - 16) >> (16 - (n - i));
        if (mask != 0) {
            return i + static_cast<size_t>(std::countr_zero(mask));
        }
    }
    return npos;
}
#endif

// Position of the first of up to four characters at or after `from` (npos when none): 16
// bytes at a time where the CPU has SSE2, the last block overlapping the one before so no
// byte past the text is read; no library call for the short header fields.
inline size_t FindAny(std::string_view s, size_t from, char a, char b, char c, char d) {
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = from;
#if defined(__SSE2__)
    if (n >= 16 && i < n) {
        const __m128i va = _mm_set1_epi8(a);
        const __m128i vb = _mm_set1_epi8(b);
        const __m128i vc = _mm_set1_epi8(c);
        const __m128i vd = _mm_set1_epi8(d);
        auto hits = [&](size_t at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        };
        return ScanBlocks(n, i, hits);
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == a || p[i] == b || p[i] == c || p[i] == d) {
            return i;
        }
    }
    return npos;
}

inline size_t FindChar(std::string_view s, char c, size_t from = 0) {
    const char* p = s.data();
    const size_t n = s.size();
#if defined(__SSE2__)
    if (n >= 16 && from < n) {
        const __m128i vc = _mm_set1_epi8(c);
        auto hits = [&](size_t at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vc)));
        };
        return ScanBlocks(n, from, hits);
    }
#endif
    for (size_t i = from; i < n; ++i) {
        if (p[i] == c) {
            return i;
        }
    }
    return npos;
}

inline size_t FindWs(std::string_view s, size_t from = 0) {
    for (size_t i = from; i < s.size(); ++i) {
        if (IsWs(s[i])) {
            return i;
        }
    }
    return npos;
}

inline bool IsTokenChar(char c) {
    return chars::Is(c, chars::kToken);
}

// Every character of s in the class (a single class bit); no early exit, so no branch per byte.
inline bool AllIn(std::string_view s, uint8_t cls) {
    uint8_t all = cls;
    for (char c : s) {
        all &= chars::kTable[static_cast<unsigned char>(c)];
    }
    return all != 0;
}

inline bool IsToken(std::string_view s) {
    return !s.empty() && AllIn(s, chars::kToken);
}

inline bool IsHex(char c) {
    return chars::Is(c, chars::kHex);
}

// Characters of the class, or escapes "%" HEX HEX.
inline bool CheckEscaped(std::string_view s, uint8_t cls) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (chars::Is(s[i], cls)) {
            continue;
        }
        if (s[i] != '%' || i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
            return false;
        }
        i += 2;
    }
    return true;
}

} // namespace sipkit::parse
