// The dispatch map of _Dzek_rowan: every row of the table bound to its handler, with the row's
// types checked against the handler's signature at compile time.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "control/control.h"
#include "control/dispatch_table.h"

namespace {

using automation::CallArg;

// How each C++ parameter type is read from a coerced argument, and which row types it takes.
template <typename T> struct Arg;
// Arg pairs a compile-time question with a run-time read. Fits lets a row through only when its
// type suits T, and that is why Get can read one union field without looking at vt. The general
// template is declared but not defined, so a handler parameter of a type without a specialisation
// does not compile.
template <> struct Arg<LONG> {
    static constexpr bool Fits(VARTYPE vt) { return vt == ZEK_VT_I4; }
    static LONG Get(CallArg& a) { return a.value.lVal; }
};
template <> struct Arg<ULONG> {
    static constexpr bool Fits(VARTYPE vt) { return vt == ZEK_VT_UI4; }
    static ULONG Get(CallArg& a) { return a.value.ulVal; }
};
template <> struct Arg<SHORT> {
    static constexpr bool Fits(VARTYPE vt) { return vt == ZEK_VT_I2; }
    static SHORT Get(CallArg& a) { return a.value.iVal; }
};
template <> struct Arg<char> {
    static constexpr bool Fits(VARTYPE vt) { return vt == ZEK_VT_I1; }
    static char Get(CallArg& a) { return a.value.cVal; }
};
template <> struct Arg<unsigned char> {
    static constexpr bool Fits(VARTYPE vt) { return vt == ZEK_VT_UI1; }
    static unsigned char Get(CallArg& a) { return a.value.bVal; }
};
template <> struct Arg<const char*> {
    // One C++ type serves two row types, so the check cannot tell them apart. The row alone
    // decides whether the argument is handled as a text or as the caller's bytes.
    static constexpr bool Fits(VARTYPE vt) { return vt == ZEK_VT_BSTR || vt == ZEK_VT_PSTR; }
    // The text of the coerced argument wins when there is one; otherwise the by-reference pointer
    // is passed on as it stands, null included.
    static const char* Get(CallArg& a) { return a.text != nullptr ? a.text : a.value.pcVal; }
};
template <> struct Arg<LONG*> {
    static constexpr bool Fits(VARTYPE vt) { return vt == ZEK_VT_PLONG; }
    static LONG* Get(CallArg& a) { return a.value.plVal; }
};
// A pointer-sized number is its own type only where pointers are wider than ULONG; on a
// 32-bit build it is ULONG, whose row type VT_UI4 it then shares.
#if UINTPTR_MAX > 0xFFFFFFFFu
template <> struct Arg<ULONG_PTR> {
    static constexpr bool Fits(VARTYPE vt) { return vt == ZEK_VT_PTR; }
    static ULONG_PTR Get(CallArg& a) {
        // The size test mirrors the one in Result<ULONG_PTR>::Set, so a pointer-sized number uses
        // the same union field in both directions.
        return sizeof(ULONG_PTR) == 8 ? static_cast<ULONG_PTR>(a.value.ullVal) : a.value.ulVal;
    }
};
#endif

// How each C++ result type is stored, and which row type it is.
template <typename T> struct Result;
template <> struct Result<LONG> {
    // Unlike Arg, which may accept several row types, a result has exactly one, because Set has to
    // write a single vt.
    static constexpr VARTYPE kVt = ZEK_VT_I4;
    // Set overwrites out without clearing it or testing it for null, so the caller must pass a
    // VARIANT that holds nothing to be freed.
    static HRESULT Set(VARIANT* out, LONG v) {
        out->vt = VT_I4;
        out->lVal = v;
        return S_OK;
    }
};
template <> struct Result<ULONG> {
    static constexpr VARTYPE kVt = ZEK_VT_UI4;
    static HRESULT Set(VARIANT* out, ULONG v) {
        out->vt = VT_UI4;
        out->ulVal = v;
        return S_OK;
    }
};
#if UINTPTR_MAX > 0xFFFFFFFFu
template <> struct Result<ULONG_PTR> {
    static constexpr VARTYPE kVt = ZEK_VT_PTR;
    static HRESULT Set(VARIANT* out, ULONG_PTR v) {
        out->vt = ZEK_VT_PTR;
        if (sizeof(ULONG_PTR) == 8)
            out->ullVal = v;
        else
            out->ulVal = static_cast<ULONG>(v);
        return S_OK;
    }
};
#endif
template <> struct Result<BSTR> {
    static constexpr VARTYPE kVt = ZEK_VT_BSTR;
    static HRESULT Set(VARIANT* out, BSTR v) {
        // A null BSTR is taken as a failed allocation and leaves out untouched. A handler with no
        // text to give must therefore return an allocated empty string, as
        // K5_CONF_CreateImmediateConf does.
        if (v == nullptr)
            return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        // The pointer is stored, not copied, so the string now belongs to the VARIANT and is freed
        // when that is cleared.
        out->bstrVal = v;
        return S_OK;
    }
};

template <auto F> struct Method;
// The handler is a template argument, so each one gets its own plain static Invoke that fits a
// function pointer in the table. Two rows naming the same handler, such as Dtmf and SendDtmf,
// share one instantiation.
template <typename R, typename... A, R (Czek_rowanCtrl::*F)(A...)> struct Method<F> {
    static constexpr bool Fits(VARTYPE result, automation::ParamList params) {
        // The count is compared first, so the fold below reads only types the row really lists.
        if (result != Result<R>::kVt || params.count != static_cast<int>(sizeof...(A)))
            return false;
        int i = 0;
        // A fold over && runs left to right, so i++ pairs the first row type with the first
        // parameter and so on. With no parameters, as for Close, the fold is true.
        return (Arg<A>::Fits(params.vt[i++]) && ...);
    }
    template <size_t... I>
    static HRESULT Call(Czek_rowanCtrl* c, CallArg* args, VARIANT* out, std::index_sequence<I...>) {
        return Result<R>::Set(out, (c->*F)(Arg<A>::Get(args[I])...));
    }
    static HRESULT Invoke(void* object, CallArg* args, VARIANT* out) {
        // The cast back from void* is unchecked, so object must have started as a Czek_rowanCtrl
        // pointer and not as a pointer to one of its bases.
        return Call(static_cast<Czek_rowanCtrl*>(object), args, out,
                    std::index_sequence_for<A...>{});
    }
};

template <auto G, auto S> struct Property;
// T and V are deduced separately because a text property returns BSTR but is set from const char*.
// Fits then ties both to the one type in the row.
template <typename T, typename V, T (Czek_rowanCtrl::*G)(), void (Czek_rowanCtrl::*S)(V)>
struct Property<G, S> {
    static constexpr bool Fits(VARTYPE type) {
        return Result<T>::kVt == type && Arg<V>::Fits(type);
    }
    static HRESULT Get(void* object, VARIANT* out) {
        return Result<T>::Set(out, (static_cast<Czek_rowanCtrl*>(object)->*G)());
    }
    // The setter returns void, so a put reports S_OK whatever the setter did with the value.
    static HRESULT Put(void* object, CallArg* value) {
        (static_cast<Czek_rowanCtrl*>(object)->*S)(Arg<V>::Get(*value));
        return S_OK;
    }
};

#define ZEK_ROWAN_ENTRY_M(id, name, libName, handler, result, ...)                                 \
    automation::DispatchEntry{                                                                     \
        automation::MemberInfo{                                                                    \
            #name, #libName, id, automation::MemberKind::Method, result, {__VA_ARGS__}},           \
        &Method<&Czek_rowanCtrl::handler>::Invoke, nullptr, nullptr},
#define ZEK_ROWAN_ENTRY_P(id, name, type, getter, setter)                                          \
    automation::DispatchEntry{                                                                     \
        automation::MemberInfo{#name, #name, id, automation::MemberKind::Property, type, {}},      \
        nullptr, &Property<&Czek_rowanCtrl::getter, &Czek_rowanCtrl::setter>::Get,                 \
        &Property<&Czek_rowanCtrl::getter, &Czek_rowanCtrl::setter>::Put},

// Expanded from the same list as kRowanMembers, so an index means the same member in both arrays.
const automation::DispatchEntry kEntries[] = {
    ZEK_ROWAN_DISPATCH(ZEK_ROWAN_ENTRY_M, ZEK_ROWAN_ENTRY_P)};

// The checks need a pass of their own over the rows, since a static_assert cannot stand inside an
// array initialiser.
#define ZEK_ROWAN_CHECK_M(id, name, libName, handler, result, ...)                                 \
    static_assert(                                                                                 \
        Method<&Czek_rowanCtrl::handler>::Fits(result, automation::ParamList{__VA_ARGS__}),        \
        "the row of " #name " does not match the signature of " #handler);
#define ZEK_ROWAN_CHECK_P(id, name, type, getter, setter)                                          \
    static_assert(Property<&Czek_rowanCtrl::getter, &Czek_rowanCtrl::setter>::Fits(type),          \
                  "the row of " #name " does not match its getter and setter");
ZEK_ROWAN_DISPATCH(ZEK_ROWAN_CHECK_M, ZEK_ROWAN_CHECK_P)

const automation::DispatchMap kMap = {kEntries, sizeof kEntries / sizeof kEntries[0]};

} // namespace

// The locale is left unnamed and dropped, so names resolve alike for every language.
HRESULT Czek_rowanCtrl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                      DISPID* rgDispId) {
    return automation::DispatchGetIDsOfNames(kMap, riid, rgszNames, cNames, rgDispId);
}

HRESULT Czek_rowanCtrl::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                               DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                               UINT* puArgErr) {
    return automation::DispatchInvoke(kMap, this, dispIdMember, riid, wFlags, pDispParams,
                                      pVarResult, pExcepInfo, puArgErr);
}
