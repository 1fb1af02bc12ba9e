// The connection point of a control's events and the registration a control framework writes
// for type libraries, control classes and property pages.
#include <cstdio>
#include <cstring>
#include <string>
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "platform/automation/enumerator.h"
#include "platform/automation/framework.h"
#include "platform/automation/runtime.h"

namespace automation {

// ---- connection point

ConnectionPoint::~ConnectionPoint() {
    // Sinks still connected hold a reference taken in Advise, which has to be given back here.
    UnadviseAll();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (pIID == nullptr)
        return E_POINTER;
    *pIID = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (ppCPC == nullptr)
        return E_POINTER;
    // The caller receives a reference of its own to the container and must release it.
    owner_->AddRef();
    *ppCPC = owner_;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (pUnkSink == nullptr || pdwCookie == nullptr)
        return E_POINTER;
    *pdwCookie = 0;
    // A sink of a dispatch interface answers to its own IID or, at least, to IDispatch.
    IDispatch* sink = nullptr;
    // The reference that QueryInterface returns is the one sinks_ keeps, so there is no extra
    // AddRef; Unadvise or UnadviseAll releases it. Whatever answers to iid_ is stored as an
    // IDispatch and called through Invoke, so iid_ must name an interface derived from IDispatch.
    if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&sink))) &&
        FAILED(pUnkSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink))))
        return CONNECT_E_CANNOTCONNECT;
    // Advising the same sink twice makes two entries with different cookies, and each entry gets
    // every event until its own cookie is unadvised.
    sinks_.push_back(Sink{nextCookie_, sink});
    *pdwCookie = nextCookie_++;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie) {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->cookie == dwCookie) {
            IDispatch* sink = it->sink;
            // Erased before the release, because Release may destroy the sink and run code that
            // calls back into this object. By then the list no longer holds the entry and the
            // iterator is not used again.
            sinks_.erase(it);
            sink->Release();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    std::vector<CONNECTDATA> now;
    now.reserve(sinks_.size());
    // These are borrowed pointers, kept alive by sinks_. The enumerator adds its own references
    // when it is constructed, so later Unadvise calls do not affect it.
    for (const auto& s : sinks_)
        now.push_back(CONNECTDATA{s.sink, s.cookie});
    return Enumerator<IEnumConnections, CONNECTDATA>::Create(IID_IEnumConnections, now, 0, ppEnum);
}

// Takes the arguments in their declared order. They stay the caller's: the copies made here are
// never cleared.
void ConnectionPoint::Fire(DISPID dispid, VARIANT* args, UINT count) {
    // The sinks of this moment, each held while it runs: a sink may unadvise in its event.
    std::vector<IDispatch*> now;
    // Working from a snapshot also means that a sink removed by an earlier sink during this event
    // still receives it, while one added meanwhile waits for the next event.
    for (const auto& s : sinks_) {
        s.sink->AddRef();
        now.push_back(s.sink);
    }
    std::vector<VARIANT> reversed(args, args + count);
    // DISPPARAMS wants the last argument first: for a, b, c the array becomes c, b, a.
    for (UINT i = 0; i < count; i++)
        reversed[i] = args[count - 1 - i];
    for (IDispatch* sink : now) {
        DISPPARAMS params = {reversed.data(), nullptr, count, 0};
        // The result is ignored, so a sink that fails does not keep the event from the sinks after
        // it.
        sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                     nullptr, nullptr);
        sink->Release();
    }
}

void ConnectionPoint::UnadviseAll() {
    std::vector<Sink> gone;
    // The list is emptied before any Release, so a sink that calls back while being released finds
    // no connections and cannot disturb the loop.
    gone.swap(sinks_);
    for (auto& s : gone)
        s.sink->Release();
}

// ---- registration

namespace {

// A null name writes the key's default value. The size includes the terminating NUL, as REG_SZ
// data requires.
bool SetText(const std::string& key, const char* name, const std::string& text) {
    return RegSetKeyValueA(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, text.c_str(),
                           static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

// For a key whose mere presence carries the meaning, such as Control below; no value is written.
bool MakeKey(const std::string& key) {
    HKEY k = nullptr;
    if (RegCreateKeyA(HKEY_CLASSES_ROOT, key.c_str(), &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

std::string Version(WORD major, WORD minor) {
    char buf[16];
    // The parts are hexadecimal, so version 1.10 is written as "1.a". Registering and
    // unregistering both build their paths here and must keep the same form. The longest text,
    // "ffff.ffff", fits the buffer.
    std::snprintf(buf, sizeof buf, "%x.%x", major, minor);
    return buf;
}

} // namespace

#ifndef _WIN32
// The module path and the type library's keys; on Windows the system registers the type
// library itself (win32/registration.cpp).
namespace {
// The platform name of a type library's file entry.
constexpr const char* kLibPlatform = sizeof(void*) == 8 ? "linux64" : "linux32";
// The standard proxy of dispatch interfaces.
constexpr const char* kDispatchProxy = "{00020420-0000-0000-C000-000000000046}";

} // namespace

std::string ModulePath(const void* address) {
    Dl_info info{};
    // Finds the loaded module that contains the address; an empty string means none was found.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return "";
    char real[4096];
    // Resolves symbolic links and relative parts, so the registered path does not depend on the
    // current directory. If that fails, the loader's own name for the module is used.
    if (realpath(info.dli_fname, real) != nullptr)
        return real;
    return info.dli_fname;
}

HRESULT RegisterTypeLibrary(const TypeLibInfo& lib, const std::string& modulePath) {
    std::string base = "TypeLib\\" + GuidText(lib.libid) + "\\" + Version(lib.major, lib.minor);
    // The directory part serves as HELPDIR: "/opt/x/a.so" gives "/opt/x".
    std::string dir = modulePath.substr(0, modulePath.rfind('/'));
    // The chain stops at the first write that fails. Keys written before it stay in the registry.
    bool ok = SetText(base, nullptr, lib.helpString) &&
              SetText(base + "\\FLAGS", nullptr, std::to_string(lib.flags)) &&
              SetText(base + "\\0\\" + kLibPlatform, nullptr, modulePath) &&
              SetText(base + "\\HELPDIR", nullptr, dir);
    for (const auto& itf : lib.interfaces) {
        std::string key = "Interface\\" + GuidText(itf.iid);
        // Leading with ok carries an earlier failure through the loop, so no further interface is
        // written after one.
        ok = ok && SetText(key, nullptr, itf.name) &&
             SetText(key + "\\ProxyStubClsid32", nullptr, kDispatchProxy) &&
             SetText(key + "\\TypeLib", nullptr, GuidText(lib.libid)) &&
             SetText(key + "\\TypeLib", "Version", Version(lib.major, lib.minor));
    }
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnregisterTypeLibrary(const TypeLibInfo& lib) {
    std::string libKey = "TypeLib\\" + GuidText(lib.libid);
    LSTATUS st =
        RegDeleteTreeA(HKEY_CLASSES_ROOT, (libKey + "\\" + Version(lib.major, lib.minor)).c_str());
    // A key that is already gone counts as success, so unregistering twice does not fail.
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND)
        return TYPE_E_REGISTRYACCESS;
    RegDeleteTreeA(HKEY_CLASSES_ROOT, libKey.c_str());
    for (const auto& itf : lib.interfaces) {
        st = RegDeleteTreeA(HKEY_CLASSES_ROOT, ("Interface\\" + GuidText(itf.iid)).c_str());
        // A real failure ends the loop at once and leaves the remaining interfaces registered.
        if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND)
            return TYPE_E_REGISTRYACCESS;
    }
    return S_OK;
}

#endif // _WIN32

BOOL RegisterControlClass(const ControlClassInfo& info, const std::string& modulePath) {
    std::string key = "CLSID\\" + GuidText(info.clsid);
    char misc[16];
    // MiscStatus is stored as decimal text; the largest 32-bit value has ten digits and fits.
    std::snprintf(misc, sizeof misc, "%u", static_cast<unsigned>(info.miscStatus));
    // The class and its ProgID point at each other: the CLSID key names the ProgID, and the ProgID
    // key holds the CLSID. UnregisterClass therefore has two trees to delete. The bitmap entry is
    // the module path and resource id, as in "/opt/x/a.so, 7". As above, the first failed write
    // ends the chain without undoing the earlier ones.
    bool ok = SetText(key, nullptr, info.typeName) &&
              SetText(key + "\\ProgID", nullptr, info.progId) &&
              SetText(key + "\\InprocServer32", nullptr, modulePath) &&
              SetText(key + "\\InprocServer32", "ThreadingModel", info.threadingModel) &&
              SetText(key + "\\ToolboxBitmap32", nullptr,
                      modulePath + ", " + std::to_string(info.bitmapId)) &&
              SetText(key + "\\MiscStatus", nullptr, "0") &&
              SetText(key + "\\MiscStatus\\1", nullptr, misc) &&
              SetText(key + "\\TypeLib", nullptr, GuidText(info.libid)) &&
              SetText(key + "\\Version", nullptr, Version(info.major, info.minor)) &&
              MakeKey(key + "\\Control") && SetText(info.progId, nullptr, info.typeName) &&
              SetText(std::string(info.progId) + "\\CLSID", nullptr, GuidText(info.clsid));
    return ok ? TRUE : FALSE;
}

BOOL RegisterPropertyPageClass(REFCLSID clsid, const char* typeName,
                               const std::string& modulePath) {
    std::string key = "CLSID\\" + GuidText(clsid);
    // A page gets no ProgID, so UnregisterClass can be called for it with a null progId.
    bool ok = SetText(key, nullptr, typeName) &&
              SetText(key + "\\InprocServer32", nullptr, modulePath) &&
              SetText(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    return ok ? TRUE : FALSE;
}

BOOL UnregisterClass(REFCLSID clsid, const char* progId) {
    LSTATUS st = RegDeleteTreeA(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidText(clsid)).c_str());
    bool ok = st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND;
    if (progId != nullptr) {
        st = RegDeleteTreeA(HKEY_CLASSES_ROOT, progId);
        // The ProgID tree is deleted even when the CLSID tree could not be, and the result is TRUE
        // only if both are gone.
        ok = ok && (st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND);
    }
    return ok ? TRUE : FALSE;
}

} // namespace automation
