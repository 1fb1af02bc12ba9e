// VARIANTs: initialise, clear, copy, and the coercions of OLE Automation between the types the
// dispatch interfaces use.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/automation/automation.h"

namespace {

// The integer types: their range, read and write.
struct IntType {
    VARTYPE vt;
    long double min;
    long double max;
};

// VT_BOOL has no row, as it is stored by a test against zero and not by range. A type added here
// also needs a case in StoreInt, whose default writes the 64-bit unsigned member.
constexpr IntType kIntTypes[] = {
    {VT_I1, -128.0L, 127.0L},
    {VT_UI1, 0.0L, 255.0L},
    {VT_I2, -32768.0L, 32767.0L},
    {VT_UI2, 0.0L, 65535.0L},
    {VT_I4, -2147483648.0L, 2147483647.0L},
    {VT_INT, -2147483648.0L, 2147483647.0L},
    {VT_UI4, 0.0L, 4294967295.0L},
    {VT_UINT, 0.0L, 4294967295.0L},
    {VT_I8, -9223372036854775808.0L, 9223372036854775807.0L},
    {VT_UI8, 0.0L, 18446744073709551615.0L},
};

const IntType* FindInt(VARTYPE vt) {
    for (const auto& t : kIntTypes)
        if (t.vt == vt)
            return &t;
    return nullptr;
}

// A number read from a source: whole values kept exactly, others as floating point.
struct Number {
    // Decides which fields StoreInt and NumberText use: sign and magnitude when true, only real
    // when false. A double is read as not whole even when it is 3.0.
    bool whole = true;
    bool negative = false;
    uint64_t magnitude = 0; // when whole
    long double real = 0;   // always
};

Number FromSigned(int64_t v) {
    Number n;
    n.negative = v < 0;
    // Negating in unsigned arithmetic keeps the lowest value defined: -9223372036854775808 has no
    // positive int64_t, but its magnitude fits uint64_t.
    n.magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    n.real = static_cast<long double>(v);
    return n;
}

Number FromUnsigned(uint64_t v) {
    Number n;
    n.magnitude = v;
    n.real = static_cast<long double>(v);
    return n;
}

std::string Narrow(BSTR b) {
    UINT len = SysStringLen(b);
    if (len == 0)
        return "";
    int n = WideCharToMultiByte(CP_ACP, 0, b, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, b, static_cast<int>(len), out.data(), n, nullptr, nullptr);
    return out;
}

// Returns a BSTR that the caller must free, or null when allocation fails, which VariantChangeType
// reports as E_OUTOFMEMORY. Empty text gives an allocated string of length zero, not null.
BSTR Wide(const std::string& s) {
    if (s.empty())
        return SysAllocStringLen(nullptr, 0);
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (b != nullptr)
        MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), b, n);
    return b;
}

// A text read as a number: blanks around it, an optional sign, digits with an optional
// fraction and exponent. Nothing else.
HRESULT ParseNumber(const std::string& text, Number* out) {
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos)
        return DISP_E_TYPEMISMATCH;
    std::string t = text.substr(b, e - b + 1);
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    bool digits = false;
    bool whole = true;
    for (size_t k = i; k < t.size(); k++) {
        char c = t[k];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' || c == 'e' || c == 'E' ||
                   ((c == '-' || c == '+') && (t[k - 1] == 'e' || t[k - 1] == 'E'))) {
            // The loop only filters characters and picks the parser. The order of the parts is
            // left to strtold, which stops early on 1.2.3 or 1e and so gives a mismatch.
            whole = false;
        } else {
            return DISP_E_TYPEMISMATCH;
        }
    }
    if (!digits)
        return DISP_E_TYPEMISMATCH;
    // The parsers report a range error through errno, so an old value must be cleared first.
    // Digits alone go through strtoull to keep all 64 bits: 18446744073709551615 is exact,
    // 18446744073709551616 overflows. The sign is applied afterwards, and -0 is stored as not
    // negative, so unsigned types accept it.
    errno = 0;
    char* end = nullptr;
    if (whole) {
        uint64_t mag = std::strtoull(t.c_str() + i, &end, 10);
        if (errno == ERANGE)
            return DISP_E_OVERFLOW;
        *out = t[0] == '-' ? Number{true, mag != 0, mag, -static_cast<long double>(mag)}
                           : FromUnsigned(mag);
        return S_OK;
    }
    long double v = std::strtold(t.c_str(), &end);
    if (end == nullptr || *end != '\0')
        return DISP_E_TYPEMISMATCH;
    if (errno == ERANGE || !std::isfinite(v))
        return DISP_E_OVERFLOW;
    out->whole = false;
    out->real = v;
    return S_OK;
}

// Reads the source (through a reference) as a number.
HRESULT ReadNumber(const VARIANT& src, Number* out) {
    bool ref = (src.vt & VT_BYREF) != 0;
    VARTYPE vt = src.vt & ~VT_BYREF;
    if (ref && src.byref == nullptr)
        return E_INVALIDARG;
    switch (vt) {
    // Empty counts as zero, so it becomes 0 in a numeric type and false in VT_BOOL. For text,
    // VariantChangeType handles it earlier and gives an empty string.
    case VT_EMPTY:
        *out = FromSigned(0);
        return S_OK;
    case VT_I1:
        *out = FromSigned(ref ? *src.pcVal : src.cVal);
        return S_OK;
    case VT_UI1:
        *out = FromUnsigned(ref ? *src.pbVal : src.bVal);
        return S_OK;
    case VT_I2:
        *out = FromSigned(ref ? *src.piVal : src.iVal);
        return S_OK;
    case VT_UI2:
        *out = FromUnsigned(ref ? *static_cast<USHORT*>(src.byref) : src.uiVal);
        return S_OK;
    case VT_I4:
    case VT_INT:
        *out = FromSigned(ref ? *src.plVal : src.lVal);
        return S_OK;
    case VT_UI4:
    case VT_UINT:
        *out = FromUnsigned(ref ? *src.pulVal : src.ulVal);
        return S_OK;
    case VT_I8:
        *out = FromSigned(ref ? *static_cast<LONGLONG*>(src.byref) : src.llVal);
        return S_OK;
    case VT_UI8:
        *out = FromUnsigned(ref ? *static_cast<ULONGLONG*>(src.byref) : src.ullVal);
        return S_OK;
    // Anything nonzero is true and reads as -1, the value of VARIANT_TRUE, so true becomes -1 in
    // VT_I4 and the text -1 in VT_BSTR.
    case VT_BOOL:
        *out = FromSigned((ref ? *static_cast<VARIANT_BOOL*>(src.byref) : src.boolVal) ? -1 : 0);
        return S_OK;
    case VT_R8: {
        double d = ref ? *static_cast<double*>(src.byref) : src.dblVal;
        // NaN must stop here as well as infinity: it would pass both range comparisons in
        // StoreInt, since each comparison with it is false.
        if (!std::isfinite(d))
            return DISP_E_OVERFLOW;
        out->whole = false;
        out->real = d;
        return S_OK;
    }
    case VT_BSTR:
        // Null or empty text has no digits and gives a type mismatch, unlike VT_EMPTY.
        return ParseNumber(Narrow(ref ? *src.pbstrVal : src.bstrVal), out);
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Rounds a fraction to the nearest whole number, halves to the even neighbour.
long double RoundEven(long double v) {
    // So 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    return std::nearbyint(v); // the default rounding mode: to nearest, ties to even
}

HRESULT StoreInt(const Number& n, const IntType& t, VARIANT* out) {
    int64_t sv = 0;
    uint64_t uv = 0;
    if (n.whole) {
        if (n.negative) {
            // A min of 0 marks an unsigned type, which refuses negative numbers. For VT_I1 the
            // largest magnitude is 128, so -128 passes and -129 overflows.
            if (t.min == 0 || n.magnitude > static_cast<uint64_t>(-(t.min)))
                return DISP_E_OVERFLOW;
            sv = static_cast<int64_t>(0 - n.magnitude);
            uv = static_cast<uint64_t>(sv);
        } else {
            if (static_cast<long double>(n.magnitude) > t.max)
                return DISP_E_OVERFLOW;
            uv = n.magnitude;
            sv = static_cast<int64_t>(uv);
        }
    } else {
        long double r = RoundEven(n.real);
        // The range is tested after rounding: for VT_UI1, 255.4 becomes 255 and fits, while 255.5
        // becomes 256 and overflows. -0.5 rounds to zero, so even unsigned types take it.
        if (r < t.min || r > t.max)
            return DISP_E_OVERFLOW;
        // A floating value outside the target's range has no defined conversion, so negatives go
        // through int64_t and the rest, which may exceed 9223372036854775807, through uint64_t.
        if (r < 0) {
            sv = static_cast<int64_t>(r);
            uv = static_cast<uint64_t>(sv);
        } else {
            uv = static_cast<uint64_t>(r);
            sv = static_cast<int64_t>(uv);
        }
    }
    out->vt = t.vt;
    switch (t.vt) {
    case VT_I1:
        out->cVal = static_cast<CHAR>(sv);
        break;
    case VT_UI1:
        out->bVal = static_cast<BYTE>(uv);
        break;
    case VT_I2:
        out->iVal = static_cast<SHORT>(sv);
        break;
    case VT_UI2:
        out->uiVal = static_cast<USHORT>(uv);
        break;
    case VT_I4:
    case VT_INT:
        out->lVal = static_cast<LONG>(sv);
        break;
    case VT_UI4:
    case VT_UINT:
        out->ulVal = static_cast<ULONG>(uv);
        break;
    case VT_I8:
        out->llVal = sv;
        break;
    default:
        out->ullVal = uv;
        break;
    }
    return S_OK;
}

std::string NumberText(const Number& n) {
    if (n.whole) {
        std::string text = std::to_string(n.magnitude);
        if (n.negative)
            text.insert(text.begin(), '-');
        return text;
    }
    char buf[64];
    // Fifteen significant digits hide the binary error of a double: the sum of 0.1 and 0.2 gives
    // 0.3. The g format drops trailing zeros, so 2.0 gives 2, and large values get an exponent, as
    // in 1e+20.
    std::snprintf(buf, sizeof buf, "%.15Lg", n.real);
    return buf;
}

} // namespace

// Overwrites without releasing anything, so it suits fresh storage or, as in VariantClear,
// contents already released.
void VariantInit(VARIANTARG* pvarg) {
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (pvarg == nullptr)
        return E_INVALIDARG;
    // A by-reference variant carries the VT_BYREF bit, so it matches no case here and the value it
    // points to stays with its owner.
    switch (pvarg->vt) {
    case VT_BSTR:
        SysFreeString(pvarg->bstrVal);
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (pvarg->punkVal != nullptr)
            pvarg->punkVal->Release();
        break;
    default:
        break;
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    // The copy is completed before the destination is touched, so a failed string allocation
    // leaves the destination as it was. A by-reference variant keeps pointing at the same storage.
    VARIANT copy = *pvargSrc;
    if (copy.vt == VT_BSTR && copy.bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (copy.bstrVal == nullptr)
            return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal != nullptr) {
        // Taken before VariantClear: if the destination holds the last reference to this same
        // object, releasing first would destroy it.
        copy.punkVal->AddRef();
    }
    VariantClear(pvargDest);
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT, VARTYPE vt) {
    if (pvargDest == nullptr || pvarSrc == nullptr)
        return E_INVALIDARG;
    if ((vt & VT_BYREF) != 0)
        return DISP_E_TYPEMISMATCH;
    if (pvarSrc->vt == vt)
        return VariantCopy(pvargDest, pvarSrc);
    // The result is built in a local and moved to the destination last. A failed conversion
    // therefore leaves the destination unchanged, and source and destination may be the same
    // variant, as when the text 2.5 is turned in place into the VT_I4 value 2.
    VARIANT result;
    VariantInit(&result);
    if (const IntType* t = FindInt(vt)) {
        Number n;
        HRESULT hr = ReadNumber(*pvarSrc, &n);
        if (FAILED(hr))
            return hr;
        hr = StoreInt(n, *t, &result);
        if (FAILED(hr))
            return hr;
    } else if (vt == VT_BSTR) {
        Number n;
        VARTYPE base = pvarSrc->vt & ~VT_BYREF;
        if (base == VT_BSTR) {
            BSTR text = (pvarSrc->vt & VT_BYREF) != 0 ? *pvarSrc->pbstrVal : pvarSrc->bstrVal;
            result.vt = VT_BSTR;
            // A null source gives an allocated empty string, so null below means a failed
            // allocation.
            result.bstrVal = SysAllocStringLen(text, SysStringLen(text));
        } else if (base == VT_EMPTY) {
            result.vt = VT_BSTR;
            result.bstrVal = SysAllocStringLen(nullptr, 0);
        } else {
            HRESULT hr = ReadNumber(*pvarSrc, &n);
            if (FAILED(hr))
                return hr;
            result.vt = VT_BSTR;
            result.bstrVal = Wide(NumberText(n));
        }
        if (result.bstrVal == nullptr)
            return E_OUTOFMEMORY;
    } else if (vt == VT_BOOL || vt == VT_R8) {
        // Both types take real without rounding: 0.4 becomes true, and a whole number beyond 2^53
        // may lose its low digits in a double, 9007199254740993 becoming 9007199254740992.
        Number n;
        HRESULT hr = ReadNumber(*pvarSrc, &n);
        if (FAILED(hr))
            return hr;
        result.vt = vt;
        if (vt == VT_BOOL)
            result.boolVal = n.real != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        else
            result.dblVal = static_cast<double>(n.real);
    } else if (vt == VT_EMPTY) {
        // Nothing to carry over.
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    // The plain assignment hands any string in result over to the destination, so result must not
    // be cleared as well.
    VariantClear(pvargDest);
    *pvargDest = result;
    return S_OK;
}
