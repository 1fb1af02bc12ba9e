// The table-driven dispatch interface: names to ids, and calls with their arguments checked,
// coerced and handed to the member's handler.
#include <cctype>
#include <cstring>
#include <new>
#include <string>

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

// One argument into the parameter's type. By-reference parameters take only their own type.
HRESULT Coerce(const VARIANT& in, VARTYPE want, CallArg* out) {
    VariantInit(&out->value);
    if ((want & VT_BYREF) != 0) {
        if (in.vt != want || in.byref == nullptr)
            return DISP_E_TYPEMISMATCH;
        out->value = in;
        return S_OK;
    }
    if (want == VT_BSTR && in.vt == VT_BSTR) {
        // The caller's text is only read: its narrow form is all the member gets.
        out->isText = true;
        out->narrow = NarrowText(in.bstrVal);
        return S_OK;
    }
    HRESULT hr = VariantChangeType(&out->value, &in, 0, want);
    if (FAILED(hr))
        return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    if (want == VT_BSTR) {
        out->isText = true;
        out->narrow = NarrowText(out->value.bstrVal);
    }
    return S_OK;
}

void ClearArgs(CallArg* args, size_t count) {
    for (size_t i = 0; i < count; i++)
        if ((args[i].value.vt & VT_BYREF) == 0)
            VariantClear(&args[i].value);
}

// Runs a handler; an exception it raises becomes the call's failure.
template <typename F> HRESULT Guarded(F call, EXCEPINFO* excepInfo) {
    try {
        return call();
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

} // namespace

std::string NarrowText(BSTR text) {
    UINT len = SysStringLen(text);
    if (len == 0)
        return "";
    std::string out;
    out.reserve(len);
    UINT i = 0;
    for (; i < len && text[i] != 0 && text[i] < 0x80; i++)
        out.push_back(static_cast<char>(text[i]));
    if (i == len || text[i] == 0)
        return out; // ASCII up to its end or its first NUL: nothing to convert
    int n =
        WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    out.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(len), out.data(), n, nullptr, nullptr);
    // A BSTR may hold NULs; the narrow text ends at the first, as the methods read it.
    out.resize(std::strlen(out.c_str()));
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

const DispatchEntry* FindMember(const DispatchMap& map, DISPID dispid) {
    // Tables numbered 1, 2, 3... in order find their member at once.
    if (dispid >= 1 && static_cast<size_t>(dispid) <= map.count &&
        map.entries[dispid - 1].info.dispid == dispid)
        return &map.entries[dispid - 1];
    for (size_t i = 0; i < map.count; i++)
        if (map.entries[i].info.dispid == dispid)
            return &map.entries[i];
    return nullptr;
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
    CallArg value;
    HRESULT hr = Coerce(params->rgvarg[0], e.info.type, &value);
    if (FAILED(hr)) {
        if (argErr != nullptr)
            *argErr = 0;
        return hr;
    }
    hr = Guarded([&] { return e.put(object, &value); }, excepInfo);
    ClearArgs(&value, 1);
    return hr;
}

HRESULT CallMethod(const DispatchEntry& e, void* object, DISPPARAMS* params, VARIANT* out,
                   EXCEPINFO* excepInfo, UINT* argErr) {
    const MemberInfo& m = e.info;
    if (params->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;
    if (params->cArgs != static_cast<UINT>(m.params.count))
        return DISP_E_BADPARAMCOUNT;
    // rgvarg holds the arguments last one first.
    CallArg args[ParamList::kMax];
    for (UINT i = 0; i < params->cArgs; i++) {
        UINT slot = params->cArgs - 1 - i;
        HRESULT hr = Coerce(params->rgvarg[slot], m.params.vt[i], &args[i]);
        if (FAILED(hr)) {
            ClearArgs(args, i);
            if (argErr != nullptr)
                *argErr = slot;
            return hr;
        }
    }
    HRESULT hr = Guarded([&] { return e.invoke(object, args, out); }, excepInfo);
    ClearArgs(args, params->cArgs);
    return hr;
}

} // namespace

HRESULT DispatchInvoke(const DispatchMap& map, void* object, DISPID dispid, REFIID riid,
                       WORD wFlags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                       UINT* argErr) {
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    const DispatchEntry* e = FindMember(map, dispid);
    if (e == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (params == nullptr)
        params = &none;
    if (params->cArgs > 0 && params->rgvarg == nullptr)
        return E_INVALIDARG;
    bool property = e->info.kind == MemberKind::Property;
    if (property && (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0)
        return PutProperty(*e, object, params, excepInfo, argErr);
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
    VariantInit(out);
    HRESULT hr = get ? Guarded([&] { return e->get(object, out); }, excepInfo)
                     : CallMethod(*e, object, params, out, excepInfo, argErr);
    if (result == nullptr)
        VariantClear(&scratch);
    return hr;
}

} // namespace automation
