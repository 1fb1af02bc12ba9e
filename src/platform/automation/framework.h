// What a control framework gives an in-process control, over the automation functions: a
// dispatch interface driven by a table, a connection point that fires events to its sinks, and
// the registration of type libraries, control classes and property pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/automation/automation.h"

namespace automation {

// The parameter types of a member, first to last.
struct ParamList {
    static constexpr int kMax = 8;
    VARTYPE vt[kMax] = {};
    int count = 0;
    constexpr ParamList() = default;
    constexpr ParamList(std::initializer_list<VARTYPE> list) {
        for (VARTYPE v : list)
            if (count < kMax)
                vt[count++] = v;
    }
};

// A pointer-sized unsigned number (an address handed to the container).
constexpr VARTYPE VT_PTR_SIZED = sizeof(void*) == 8 ? VT_UI8 : VT_UI4;

enum class MemberKind { Method, Property };

// One member of a dispatch interface: its id, its names (the one resolved at run time and the
// type library's), its kind, its result type (a property's type) and its parameters.
struct MemberInfo {
    const char* name;
    const char* libraryName;
    DISPID dispid;
    MemberKind kind;
    VARTYPE type;
    ParamList params;
};

// The arguments of a call, coerced to the member's parameter types, first to last. A BSTR
// parameter also carries its narrow text, which is what the member receives: held in the
// argument itself when it is short, on the heap when it is longer. The dispatch sets up and
// frees each argument of a call.
struct CallArg {
    VARIANT value;
    const char* text; // a BSTR parameter: its narrow text; null for any other
    char* heap;       // a text longer than `room`
    char room[120];
};

// A member with its handlers: a method's `invoke`, a property's `get` and `put`. A handler
// writes the result into `result` (never null) and returns an HRESULT.
struct DispatchEntry {
    MemberInfo info;
    HRESULT (*invoke)(void* object, CallArg* args, VARIANT* result);
    HRESULT (*get)(void* object, VARIANT* result);
    HRESULT (*put)(void* object, CallArg* value);
};

struct DispatchMap {
    const DispatchEntry* entries;
    size_t count;
};

// The member of a DISPID: tables numbered 1, 2, 3... in order hold it at once, others are
// searched.
inline const DispatchEntry* FindMember(const DispatchMap& map, DISPID dispid) {
    const size_t at = static_cast<size_t>(dispid) - 1;
    if (at < map.count && map.entries[at].info.dispid == dispid)
        return &map.entries[at];
    for (size_t i = 0; i < map.count; i++)
        if (map.entries[i].info.dispid == dispid)
            return &map.entries[i];
    return nullptr;
}
// The member whose name (either name) matches without case; null when none.
const MemberInfo* FindMemberByName(const MemberInfo* members, size_t count, const char* name);

// IDispatch::GetIDsOfNames over the map: names compared without case; only the first name is
// a member, the others would be parameter names, which the map does not know.
HRESULT DispatchGetIDsOfNames(const DispatchMap& map, REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                              DISPID* rgDispId);
// The call of a member found in the map: argument count and types checked and coerced as
// Automation does, named arguments refused (except the one of a property put).
HRESULT DispatchCall(const DispatchEntry& e, void* object, WORD wFlags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

// The failure of a handler that raised the exception being handled: E_OUTOFMEMORY for a lack
// of memory, else DISP_E_EXCEPTION with excepInfo (when given) filled in.
HRESULT HandlerFailure(EXCEPINFO* excepInfo) noexcept;

// Runs a handler; an exception it raises becomes the call's failure.
template <typename F> HRESULT Guarded(F call, EXCEPINFO* excepInfo) {
    try {
        return call();
    } catch (...) {
        return HandlerFailure(excepInfo);
    }
}

inline bool IsNullIid(REFIID riid) {
    static_assert(sizeof(IID) == 16);
    uint64_t half[2];
    std::memcpy(half, &riid, sizeof half);
    return (half[0] | half[1]) == 0;
}

// IDispatch::Invoke over the map. A plain property get (no arguments, room for the result: the
// commonest call) is handed to its getter at once, in the caller's own Invoke; every other call
// goes through DispatchCall.
inline HRESULT DispatchInvoke(const DispatchMap& map, void* object, DISPID dispid, REFIID riid,
                              WORD wFlags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excepInfo, UINT* argErr) {
    if (!IsNullIid(riid))
        return DISP_E_UNKNOWNINTERFACE;
    const DispatchEntry* e = FindMember(map, dispid);
    if (e == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    if (e->info.kind == MemberKind::Property &&
        (wFlags & (DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ==
            DISPATCH_PROPERTYGET &&
        result != nullptr &&
        (params == nullptr || (params->cArgs == 0 && params->cNamedArgs == 0))) {
        *result = VARIANT{};
        return Guarded([&] { return e->get(object, result); }, excepInfo);
    }
    return DispatchCall(*e, object, wFlags, params, result, excepInfo, argErr);
}

// Narrow text of a BSTR, and a BSTR of narrow text (null when out of memory).
std::string NarrowText(BSTR text);
BSTR AllocBstr(const char* narrow);

// A connection point for one outgoing dispatch interface. Its reference count is its owner's.
class ConnectionPoint final : public IConnectionPoint {
  public:
    ConnectionPoint(IConnectionPointContainer* owner, REFIID events)
        : owner_(owner), iid_(events) {}
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
    HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

    // Calls every connected sink, one after the other, with the arguments first to last.
    void Fire(DISPID dispid, VARIANT* args, UINT count);
    size_t SinkCount() const { return sinks_.size(); }
    // Drops every sink (the owner is going).
    void UnadviseAll();

  private:
    struct Sink {
        DWORD cookie;
        IDispatch* sink;
    };
    IConnectionPointContainer* owner_;
    IID iid_;
    std::vector<Sink> sinks_;
    DWORD nextCookie_ = 1;
};

// ---- registration, as a control framework writes it.
struct TypeLibInfo {
    GUID libid;
    WORD major;
    WORD minor;
    const char* helpString;
    WORD flags; // LIBFLAG_ values
    struct Interface {
        IID iid;
        const char* name;
    };
    std::vector<Interface> interfaces; // the dispatch interfaces it describes
};
constexpr WORD LIBFLAG_FCONTROL = 0x2;

struct ControlClassInfo {
    CLSID clsid;
    const char* progId;
    const char* typeName;
    int bitmapId;
    const char* threadingModel; // "Apartment"
    DWORD miscStatus;
    GUID libid;
    WORD major;
    WORD minor;
};

// The path of the module that holds `address` (the control's own library).
std::string ModulePath(const void* address);
#ifdef _WIN32
// The handle of the module that holds `address`, whose resources are the control's own.
HMODULE ModuleHandle(const void* address);
#endif

HRESULT RegisterTypeLibrary(const TypeLibInfo& lib, const std::string& modulePath);
HRESULT UnregisterTypeLibrary(const TypeLibInfo& lib);
BOOL RegisterControlClass(const ControlClassInfo& info, const std::string& modulePath);
BOOL RegisterPropertyPageClass(REFCLSID clsid, const char* typeName, const std::string& modulePath);
// Removes the class's key and, when given, its ProgID's key.
BOOL UnregisterClass(REFCLSID clsid, const char* progId);

} // namespace automation
