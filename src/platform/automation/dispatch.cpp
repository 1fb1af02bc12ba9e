// The table-driven dispatch interface: names to ids, and calls with their arguments checked,
// coerced and handed to the member's handler.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/automation/framework.h"

namespace automation {

namespace {

bool SameName(const char* a, const std::string& b) {
    size_t n = std::strlen(a);
    if (n != b.size())
        return false;
    for (size_t i = 0; i < n; i++) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A VARIANT with nothing in it, as VariantInit leaves it.
inline void MakeEmpty(VARIANT* v) {
    *v = VARIANT{};
    v->vt = VT_EMPTY;
}

// The types whose value is held in the VARIANT itself: copied as they are, nothing to free.
constexpr bool IsPlainValue(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_BOOL:
    case VT_ERROR:
        return true;
    default:
        return false;
    }
}

// Units of text before its end or its first NUL (a BSTR may hold NULs; the narrow text ends at
// the first, as the methods read it).
UINT TextUnits(const OLECHAR* text, UINT len) {
    UINT n = 0;
    while (n < len && text[n] != 0)
        n++;
    return n;
}

// The narrow size of `units` units of text without a NUL.
size_t NarrowSize(const OLECHAR* text, UINT units) {
    if (units == 0)
        return 0;
    const int n =
        WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// Writes the narrow form of `units` units of text (`size` bytes, from NarrowSize) and a NUL.
void NarrowCopy(const OLECHAR* text, UINT units, char* out, size_t size) {
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(units), out, static_cast<int>(size),
                            nullptr, nullptr);
    out[size] = '\0';
}

// Makes arg->text the narrow form of `wide`; false when out of memory.
bool SetText(CallArg* arg, BSTR wide) {
    const UINT len = SysStringLen(wide);
    // The usual text, short and ASCII: one byte a unit, in the argument's own room.
    const UINT fits = len < sizeof arg->room ? len : static_cast<UINT>(sizeof arg->room - 1);
    UINT i = 0;
#ifdef __SSE2__
    // Eight units at a time while none is a NUL or above 0x7F.
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; i + 8 <= fits; i += 8) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + i));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(w, high), zero);
        const __m128i nul = _mm_cmpeq_epi16(w, zero);
        if (_mm_movemask_epi8(_mm_andnot_si128(nul, ascii)) != 0xFFFF)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(arg->room + i), _mm_packus_epi16(w, w));
    }
#endif
    for (; i < fits && wide[i] != 0 && wide[i] < 0x80; i++)
        arg->room[i] = static_cast<char>(wide[i]);
    if (i == len || wide[i] == 0) {
        arg->room[i] = '\0';
        arg->text = arg->room;
        return true;
    }
    const UINT units = TextUnits(wide, len);
    const size_t size = NarrowSize(wide, units);
    char* out = arg->room;
    if (size >= sizeof arg->room) {
        out = new (std::nothrow) char[size + 1];
        if (out == nullptr)
            return false;
        arg->heap = out;
    }
    NarrowCopy(wide, units, out, size);
    arg->text = out;
    return true;
}

// One argument into the parameter's type. By-reference parameters take only their own type.
HRESULT Coerce(const VARIANT& in, VARTYPE want, CallArg* out) {
    if (in.vt == want && IsPlainValue(want)) {
        out->value = in;
        return S_OK;
    }
    MakeEmpty(&out->value);
    if (want == (VT_BYREF | VT_I1)) {
        // A char* text: the caller's bytes by reference, or their address as a pointer-sized
        // number (what a container that knows the parameter as an address passes). A null
        // address is the empty text.
        static char empty[1] = {0};
        char* bytes = nullptr;
        if (in.vt == want)
            bytes = in.pcVal;
        else if (in.vt == VT_PTR_SIZED || in.vt == (sizeof(void*) == 8 ? VT_I8 : VT_I4))
            bytes = reinterpret_cast<char*>(sizeof(void*) == 8 ? static_cast<uintptr_t>(in.ullVal)
                                                               : static_cast<uintptr_t>(in.ulVal));
        else
            return DISP_E_TYPEMISMATCH;
        out->value.vt = want;
        out->value.pcVal = bytes != nullptr ? bytes : empty;
        return S_OK;
    }
    if ((want & VT_BYREF) != 0) {
        if (in.vt != want || in.byref == nullptr)
            return DISP_E_TYPEMISMATCH;
        out->value = in;
        return S_OK;
    }
    if (want == VT_BSTR && in.vt == VT_BSTR) {
        // The caller's text is only read: its narrow form is all the member gets.
        return SetText(out, in.bstrVal) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT hr = VariantChangeType(&out->value, const_cast<VARIANT*>(&in), 0, want);
    if (FAILED(hr))
        return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    if (want == VT_BSTR && !SetText(out, out->value.bstrVal))
        return E_OUTOFMEMORY;
    return S_OK;
}

// Frees what a VARIANT holds; a value held in place, or the caller's by reference, stays.
void Release(VARIANT* v) {
    if ((v->vt & VT_BYREF) == 0 && !IsPlainValue(v->vt))
        VariantClear(v);
}

// The arguments of one call, each freed when the call is over.
class CallArgs {
  public:
    CallArgs() = default; // the arguments are set up one by one, as they are added
    CallArgs(const CallArgs&) = delete;
    CallArgs& operator=(const CallArgs&) = delete;
    ~CallArgs() {
        for (size_t i = 0; i < used_; i++) {
            Release(&args_[i].value);
            delete[] args_[i].heap;
        }
    }
    CallArg* Add() {
        CallArg* a = &args_[used_++];
        a->value.vt = VT_EMPTY;
        a->text = nullptr;
        a->heap = nullptr;
        return a;
    }
    CallArg* Data() { return args_; }

  private:
    CallArg args_[ParamList::kMax];
    size_t used_ = 0;
};

} // namespace

HRESULT HandlerFailure(EXCEPINFO* excepInfo) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        if (excepInfo != nullptr) {
            std::memset(excepInfo, 0, sizeof *excepInfo);
            excepInfo->scode = E_FAIL;
        }
        return DISP_E_EXCEPTION;
    }
}

std::string NarrowText(BSTR text) {
    const UINT units = TextUnits(text, SysStringLen(text));
    std::string out(NarrowSize(text, units), '\0');
    NarrowCopy(text, units, out.data(), out.size());
    return out;
}

BSTR AllocBstr(const char* narrow) {
    if (narrow == nullptr || narrow[0] == '\0')
        return SysAllocStringLen(nullptr, 0);
    int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n > 0 ? n - 1 : 0));
    if (b != nullptr && n > 0)
        MultiByteToWideChar(CP_ACP, 0, narrow, -1, b, n);
    return b;
}

const MemberInfo* FindMemberByName(const MemberInfo* members, size_t count, const char* name) {
    std::string n = name;
    for (size_t i = 0; i < count; i++) {
        if (SameName(members[i].name, n) || SameName(members[i].libraryName, n))
            return &members[i];
    }
    return nullptr;
}

HRESULT DispatchGetIDsOfNames(const DispatchMap& map, REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                              DISPID* rgDispId) {
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (rgszNames == nullptr || rgDispId == nullptr || cNames == 0)
        return E_INVALIDARG;
    for (UINT i = 0; i < cNames; i++)
        rgDispId[i] = DISPID_UNKNOWN;
    std::string name;
    if (rgszNames[0] != nullptr) {
        int n = WideCharToMultiByte(CP_ACP, 0, rgszNames[0], -1, nullptr, 0, nullptr, nullptr);
        name.assign(static_cast<size_t>(n > 0 ? n : 1), '\0');
        WideCharToMultiByte(CP_ACP, 0, rgszNames[0], -1, name.data(), n, nullptr, nullptr);
        name.resize(std::strlen(name.c_str()));
    }
    for (size_t i = 0; i < map.count; i++) {
        const MemberInfo& m = map.entries[i].info;
        if (SameName(m.name, name) || SameName(m.libraryName, name)) {
            rgDispId[0] = m.dispid;
            return cNames > 1 ? DISP_E_UNKNOWNNAME : S_OK;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

namespace {

HRESULT PutProperty(const DispatchEntry& e, void* object, DISPPARAMS* params, EXCEPINFO* excepInfo,
                    UINT* argErr) {
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs == nullptr ||
        params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
        return DISP_E_PARAMNOTFOUND;
    if (params->cArgs != 1)
        return DISP_E_BADPARAMCOUNT;
    CallArgs args;
    CallArg* value = args.Add();
    HRESULT hr = Coerce(params->rgvarg[0], e.info.type, value);
    if (FAILED(hr)) {
        if (argErr != nullptr)
            *argErr = 0;
        return hr;
    }
    return Guarded([&] { return e.put(object, value); }, excepInfo);
}

HRESULT CallMethod(const DispatchEntry& e, void* object, DISPPARAMS* params, VARIANT* out,
                   EXCEPINFO* excepInfo, UINT* argErr) {
    const MemberInfo& m = e.info;
    if (params->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;
    if (params->cArgs != static_cast<UINT>(m.params.count))
        return DISP_E_BADPARAMCOUNT;
    // rgvarg holds the arguments last one first.
    CallArgs args;
    for (UINT i = 0; i < params->cArgs; i++) {
        UINT slot = params->cArgs - 1 - i;
        HRESULT hr = Coerce(params->rgvarg[slot], m.params.vt[i], args.Add());
        if (FAILED(hr)) {
            if (argErr != nullptr)
                *argErr = slot;
            return hr;
        }
    }
    return Guarded([&] { return e.invoke(object, args.Data(), out); }, excepInfo);
}

} // namespace

HRESULT DispatchCall(const DispatchEntry& e, void* object, WORD wFlags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (params == nullptr)
        params = &none;
    if (params->cArgs > 0 && params->rgvarg == nullptr)
        return E_INVALIDARG;
    bool property = e.info.kind == MemberKind::Property;
    if (property && (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0)
        return PutProperty(e, object, params, excepInfo, argErr);
    bool get = property && (wFlags & DISPATCH_PROPERTYGET) != 0;
    if (!get && (property || (wFlags & DISPATCH_METHOD) == 0))
        return DISP_E_MEMBERNOTFOUND;
    if (get && params->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;
    if (get && params->cArgs != 0)
        return DISP_E_BADPARAMCOUNT;

    // A caller without room for the result still gets the call; the result is dropped.
    VARIANT scratch;
    VARIANT* out = result != nullptr ? result : &scratch;
    MakeEmpty(out);
    HRESULT hr = get ? Guarded([&] { return e.get(object, out); }, excepInfo)
                     : CallMethod(e, object, params, out, excepInfo, argErr);
    if (result == nullptr)
        Release(&scratch);
    return hr;
}

} // namespace automation
