// BSTRs and the conversion between narrow (UTF-8) and wide (UTF-16) text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/automation/automation.h"

namespace {

// Converts text between UTF-8 and UTF-16 and keeps wide strings in malloc blocks with a length
// prefix. Both converters take the input one code point at a time, build the whole result in a
// temporary string, and only then compare its size with the caller's buffer. A size query and the
// real call therefore do the same work and agree on the count. Malformed text becomes kReplacement
// and does not fail the call. SysStringLen and SysFreeString step back over the prefix, so they
// need the exact pointer that the allocators returned.
constexpr char32_t kReplacement = 0xFFFD;

// Next code point of UTF-8 text; malformed input yields U+FFFD and advances one byte.
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t* i) {
    unsigned char c = s[*i];
    if (c < 0x80) {
        (*i)++;
        return c;
    }
    // The top bits of the lead byte give the number of continuation bytes: 110 means 1, 1110 means
    // 2, 11110 means 3. A stray continuation byte such as 0x80 matches none and gives -1.
    int extra = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // Checked before the loop reads ahead: at index 4 of 6 bytes with extra 2, 4 + 2 >= 6, so the
    // sequence is cut short.
    if (extra < 0 || *i + static_cast<size_t>(extra) >= n) {
        (*i)++;
        return kReplacement;
    }
    // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x0F, and cp goes 0x2,
    // 0x82, 0x20AC.
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; k++) {
        unsigned char cc = s[*i + static_cast<size_t>(k)];
        if ((cc & 0xC0) != 0x80) {
            (*i)++;
            return kReplacement;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
    // below kMin[1], so it cannot smuggle in a NUL.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        (*i)++;
        return kReplacement;
    }
    *i += static_cast<size_t>(extra) + 1;
    return cp;
}

void AppendUtf16(std::u16string* out, char32_t cp) {
    if (cp >= 0x10000) {
        // Splits the 20 bits left after the subtraction into two halves: 0x1F600 becomes 0xF600,
        // then the pair D83D DE00.
        cp -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(cp));
    }
}

void AppendUtf8(std::string* out, char32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

size_t WideLength(const OLECHAR* s) {
    size_t n = 0;
    while (s[n] != 0)
        n++;
    return n;
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    // The byte length sits in the 4 bytes before the text; the text ends in a NUL unit.
    size_t bytes = static_cast<size_t>(ui) * sizeof(OLECHAR);
    // The largest size accepted, plus 4 bytes of prefix and 2 of terminator, is 0x7FFFFFF6, still
    // within a signed 32-bit range.
    if (bytes > 0x7FFFFFF0u)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + bytes + 2));
    if (block == nullptr)
        return nullptr;
    auto len = static_cast<uint32_t>(bytes);
    std::memcpy(block, &len, sizeof len);
    BSTR text = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
    // Exactly ui units are copied, embedded NULs included, so strIn must have that many. A null
    // strIn gives zeroed text for the caller to fill in.
    if (strIn != nullptr)
        std::memcpy(text, strIn, bytes);
    else
        std::memset(text, 0, bytes);
    text[ui] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr)
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(WideLength(psz)));
}

void SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr)
        std::free(reinterpret_cast<unsigned char*>(bstrString) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR pbstr) {
    if (pbstr == nullptr)
        return 0;
    uint32_t len;
    std::memcpy(&len, reinterpret_cast<unsigned char*>(pbstr) - sizeof(uint32_t), sizeof len);
    // The prefix counts bytes without the terminator: 10 bytes are 5 units.
    return len / sizeof(OLECHAR);
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0)
        return 0;
    // A negative count means NUL-terminated input, and the + 1 converts the terminator too: "ab"
    // with -1 returns 3.
    size_t n = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const auto* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    std::u16string wide;
    for (size_t i = 0; i < n;)
        AppendUtf16(&wide, DecodeUtf8(s, n, &i));
    if (cchWideChar == 0)
        return static_cast<int>(wide.size());
    // A buffer that is too small is left untouched.
    if (wide.size() > static_cast<size_t>(cchWideChar))
        return 0;
    std::copy(wide.begin(), wide.end(), lpWideCharStr); // a NUL only when the input had one
    return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR, BOOL* lpUsedDefaultChar) {
    if (lpUsedDefaultChar != nullptr)
        *lpUsedDefaultChar = FALSE;
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0)
        return 0;
    size_t n = cchWideChar < 0 ? WideLength(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    std::string narrow;
    for (size_t i = 0; i < n; i++) {
        char32_t cp = lpWideCharStr[i];
        // The i + 1 < n test keeps the look-ahead inside the input; a high surrogate in last place
        // falls through to the replacement.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && lpWideCharStr[i + 1] >= 0xDC00 &&
            lpWideCharStr[i + 1] <= 0xDFFF) {
            // Reverses the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lpWideCharStr[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(&narrow, cp);
    }
    if (cbMultiByte == 0)
        return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<size_t>(cbMultiByte))
        return 0;
    std::copy(narrow.begin(), narrow.end(), lpMultiByteStr); // a NUL only when the input had one
    return static_cast<int>(narrow.size());
}
