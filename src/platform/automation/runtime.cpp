// The runtime: apartments, class objects found through the registration store and loaded from
// in-process servers, ProgIDs, GUID texts, the component categories manager and the message
// loop of a container's thread.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <errno.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

#include "platform/automation/runtime.h"

namespace automation {

namespace {

// Finds and creates in-process COM objects for a thread that has called CoInitialize.
// CoCreateInstance asks CoGetClassObject for a factory, which comes from the built-in categories
// manager or from a shared library whose path is read from the class's InprocServer32 key. Loaded
// libraries are shared by the process in `g_libraries` and stay there until CoFreeUnusedLibraries
// finds one that agrees to go. The initialization count and the list of pumped windows belong to a
// thread, so the calls that use them must be made on the thread they concern.
thread_local int t_initCount = 0;

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFn = HRESULT (*)();

// A loaded server and its entry points. `getClassObject` is set in every library that LoadServer
// keeps; `canUnloadNow` may be null, and such a library stays loaded.
struct Library {
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;
};

std::mutex g_libLock;
std::map<std::string, Library> g_libraries; // by path

// Wraps a status in the Win32 facility of an HRESULT: ERROR_FILE_NOT_FOUND, which is 2, becomes
// 0x80070002.
HRESULT FromStatus(LSTATUS st) {
    if (st == ERROR_SUCCESS)
        return S_OK;
    if (st == ERROR_ACCESS_DENIED)
        return E_ACCESSDENIED;
    return ZEK_HR(0x80070000u | static_cast<uint32_t>(st & 0xFFFF));
}

std::string Narrow(LPCOLESTR s) {
    if (s == nullptr)
        return "";
    // The length of -1 makes the count include the terminator: a text of two ASCII characters
    // gives 3, and the resize below trims the string back to 2.
    int n = WideCharToMultiByte(CP_ACP, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, s, -1, out.data(), n, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Reads a key's default value, which is what the null value name selects. Text of more than 1023
// characters does not fit the buffer and is reported as absent.
bool ReadDefault(const std::string& key, std::string* out) {
    char buf[1024];
    DWORD size = sizeof buf;
    if (RegGetValueA(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return false;
    *out = buf;
    return true;
}

// ---- the component categories manager, over the store's keys:
// "Component Categories\{catid}" with the description under the hex locale, and
// "CLSID\{clsid}\Implemented Categories\{catid}".
class CategoriesManager final : public ICatRegister, public IClassFactory {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        // The two bases have separate vtables, so each interface needs its own cast. IUnknown goes
        // through ICatRegister every time, because COM identifies an object by comparing its
        // IUnknown pointers.
        if (riid == IID_IUnknown || riid == IID_ICatRegister) {
            *ppv = static_cast<ICatRegister*>(this);
        } else if (riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // One object for the process's life.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // Every instance is this same object, which works because it has no state of its own: the
        // categories live in the registration store.
        return QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    HRESULT RegisterCategories(ULONG count, CATEGORYINFO info[]) override {
        if (count > 0 && info == nullptr)
            return E_POINTER;
        for (ULONG i = 0; i < count; i++) {
            char locale[16];
            std::snprintf(locale, sizeof locale, "%x", static_cast<unsigned>(info[i].lcid));
            // The extra element stays zero, so a description that fills its whole array still ends
            // in a null before Narrow looks for one.
            OLECHAR desc[129] = {};
            std::memcpy(desc, info[i].szDescription, sizeof info[i].szDescription);
            std::string text = Narrow(desc);
            std::string key = "Component Categories\\" + GuidText(info[i].catid);
            HRESULT hr =
                FromStatus(RegSetKeyValueA(HKEY_CLASSES_ROOT, key.c_str(), locale, REG_SZ,
                                           text.c_str(), static_cast<DWORD>(text.size() + 1)));
            // Stops at the first failure; categories written before it stay registered.
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }
    HRESULT UnRegisterCategories(ULONG count, CATID ids[]) override {
        for (ULONG i = 0; i < count; i++)
            RegDeleteTreeA(HKEY_CLASSES_ROOT,
                           ("Component Categories\\" + GuidText(ids[i])).c_str());
        return S_OK;
    }
    HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
        return Mark(clsid, "Implemented Categories", count, ids);
    }
    HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
        return Unmark(clsid, "Implemented Categories", count, ids);
    }
    HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
        return Mark(clsid, "Required Categories", count, ids);
    }
    HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
        return Unmark(clsid, "Required Categories", count, ids);
    }

  private:
    static std::string Path(REFCLSID clsid, const char* list, REFGUID cat) {
        return "CLSID\\" + GuidText(clsid) + "\\" + list + "\\" + GuidText(cat);
    }
    // The existence of the key is the mark, so no value is set. The handle is needed only to be
    // closed again.
    static HRESULT Mark(REFCLSID clsid, const char* list, ULONG count, CATID ids[]) {
        for (ULONG i = 0; i < count; i++) {
            HKEY k = nullptr;
            HRESULT hr =
                FromStatus(RegCreateKeyA(HKEY_CLASSES_ROOT, Path(clsid, list, ids[i]).c_str(), &k));
            if (FAILED(hr))
                return hr;
            RegCloseKey(k);
        }
        return S_OK;
    }
    static HRESULT Unmark(REFCLSID clsid, const char* list, ULONG count, CATID ids[]) {
        for (ULONG i = 0; i < count; i++) {
            LSTATUS st = RegDeleteTreeA(HKEY_CLASSES_ROOT, Path(clsid, list, ids[i]).c_str());
            // A category that was not marked counts as removed, so unregistering twice succeeds.
            if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND)
                return FromStatus(st);
        }
        return S_OK;
    }
};

CategoriesManager g_categories;
std::atomic<bool> g_categoriesAvailable{true};

IClassFactory* SystemClass(REFCLSID clsid) {
    // When the class is switched off the null sends CoGetClassObject on to the registration store,
    // as for any other class.
    if (clsid == CLSID_StdComponentCategoriesMgr && g_categoriesAvailable)
        return &g_categories;
    return nullptr;
}

// Loads a library once per path and gives the caller a copy of its entry. The lock is held through
// dlopen so that two threads asking for the same path do not both load it.
HRESULT LoadServer(const std::string& path, Library* out) {
    std::lock_guard<std::mutex> lock(g_libLock);
    auto it = g_libraries.find(path);
    if (it != g_libraries.end()) {
        *out = it->second;
        return S_OK;
    }
    Library lib;
    // RTLD_NOW makes an unresolved symbol fail here rather than in a later call. RTLD_LOCAL keeps
    // a server's symbols out of the resolution of libraries loaded after it, since servers export
    // the same names.
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr)
        return CO_E_DLLNOTFOUND;
    lib.getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(lib.handle, "DllGetClassObject"));
    lib.canUnloadNow = reinterpret_cast<CanUnloadNowFn>(dlsym(lib.handle, "DllCanUnloadNow"));
    // Without this entry point no object can be obtained, so the library is closed and not
    // remembered; a later call tries it again.
    if (lib.getClassObject == nullptr) {
        dlclose(lib.handle);
        return CO_E_ERRORINDLL;
    }
    g_libraries[path] = lib;
    *out = lib;
    return S_OK;
}

// ---- the thread's windows
struct ThreadWindow {
    int fd;
    PumpProc pump;
    void* context;
};
// Attaching, detaching and pumping must happen on the same thread, as each thread sees only its
// own list.
thread_local std::vector<ThreadWindow> t_windows;

} // namespace

void SetSystemClassAvailable(REFCLSID clsid, bool available) {
    if (clsid == CLSID_StdComponentCategoriesMgr)
        g_categoriesAvailable = available;
}

std::string GuidText(REFGUID g) {
    // The text is 38 characters, braces included, and takes 39 with its terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

bool GuidFromText(const std::string& text, GUID* guid) {
    // Exactly the braced form, hex digits in either case.
    static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (text.size() != sizeof kShape - 1)
        return false;
    // Checks the whole shape before anything is written, so `*guid` is unchanged on failure and
    // strtoul below meets only hex digits.
    for (size_t i = 0; i < text.size(); i++) {
        bool hex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kShape[i] == 'X' ? !hex : text[i] != kShape[i])
            return false;
    }
    auto hexAt = [&](size_t pos, size_t n) {
        return std::strtoul(text.substr(pos, n).c_str(), nullptr, 16);
    };
    guid->Data1 = static_cast<uint32_t>(hexAt(1, 8));
    guid->Data2 = static_cast<uint16_t>(hexAt(10, 4));
    guid->Data3 = static_cast<uint16_t>(hexAt(15, 4));
    guid->Data4[0] = static_cast<uint8_t>(hexAt(20, 2));
    guid->Data4[1] = static_cast<uint8_t>(hexAt(22, 2));
    // The last six bytes start at offset 25, two digits each: i = 5 reads offsets 35 and 36, just
    // before the closing brace.
    for (int i = 0; i < 6; i++)
        guid->Data4[2 + i] = static_cast<uint8_t>(hexAt(25 + 2 * static_cast<size_t>(i), 2));
    return true;
}

void AttachThreadWindow(int fd, PumpProc pump, void* context) {
    t_windows.push_back(ThreadWindow{fd, pump, context});
}

void DetachThreadWindow(int fd) {
    for (auto it = t_windows.begin(); it != t_windows.end(); ++it) {
        if (it->fd == fd) {
            t_windows.erase(it);
            return;
        }
    }
}

// Waits up to `ms` milliseconds for input on the thread's windows, then runs the pump of each one
// that is ready. Returns how many ran, or 0 on a timeout or a failed wait.
int PumpThreadMessages(uint32_t ms) {
    std::vector<pollfd> fds;
    for (const auto& w : t_windows)
        fds.push_back(pollfd{w.fd, POLLIN, 0});
    // poll takes a signed timeout in which a negative value waits without end, so INFINITE
    // (0xFFFFFFFF) becomes -1 while 5000 stays 5000.
    int timeout = ms > 0x7FFFFFFFu ? -1 : static_cast<int>(ms);
    int ready;
    do {
        ready = poll(fds.data(), fds.size(), timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return 0;
    // A window may detach (its control released) while an earlier one delivers.
    int pumped = 0;
    for (const auto& p : fds) {
        if ((p.revents & POLLIN) == 0)
            continue;
        // Looking the descriptor up again skips a window that an earlier pump detached.
        for (const auto& w : t_windows) {
            if (w.fd == p.fd) {
                // The pump may attach or detach windows, which can move or erase the element
                // behind `w`. The call therefore uses a copy, and the break leaves the loop before
                // its iterator is used again.
                ThreadWindow copy = w;
                copy.pump(copy.context);
                pumped++;
                break;
            }
        }
    }
    return pumped;
}

} // namespace automation

using automation::GuidText;

HRESULT CoInitializeEx(LPVOID, DWORD) {
    // The first call on a thread returns S_OK and later ones S_FALSE. Both are successes and both
    // count, so each needs its own CoUninitialize.
    return automation::t_initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    if (automation::t_initCount > 0)
        automation::t_initCount--;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (automation::t_initCount == 0)
        return CO_E_NOTINITIALIZED;
    // Only in-process servers are provided: a request that names just other contexts is answered
    // as if the class were not registered.
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    // Built-in classes come before the store, so a registration under the same class id does not
    // replace them while they are available.
    if (IClassFactory* system = automation::SystemClass(rclsid))
        return system->QueryInterface(riid, ppv);
    std::string path;
    if (!automation::ReadDefault("CLSID\\" + GuidText(rclsid) + "\\InprocServer32", &path))
        return REGDB_E_CLASSNOTREG;
    automation::Library lib;
    HRESULT hr = automation::LoadServer(path, &lib);
    if (FAILED(hr))
        return hr;
    return lib.getClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory is needed only for this one call and is released whether or not the creation
    // succeeded.
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard<std::mutex> lock(automation::g_libLock);
    for (auto it = automation::g_libraries.begin(); it != automation::g_libraries.end();) {
        const automation::Library& lib = it->second;
        // S_OK is the server's word that none of its objects or locks remain; unloading on another
        // answer would leave live objects pointing at unmapped code.
        if (lib.canUnloadNow != nullptr && lib.canUnloadNow() == S_OK) {
            dlclose(lib.handle);
            it = automation::g_libraries.erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
    if (lpsz == nullptr || pclsid == nullptr)
        return E_INVALIDARG;
    return automation::GuidFromText(automation::Narrow(lpsz), pclsid) ? S_OK : CO_E_CLASSSTRING;
}

// Reads the class id from the default value of the ProgID's CLSID subkey. An unknown ProgID and a
// malformed id give the same error.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
    if (lpszProgID == nullptr || lpclsid == nullptr)
        return E_INVALIDARG;
    std::string progId = automation::Narrow(lpszProgID);
    std::string text;
    if (progId.empty() || !automation::ReadDefault(progId + "\\CLSID", &text))
        return CO_E_CLASSSTRING;
    return automation::GuidFromText(text, lpclsid) ? S_OK : CO_E_CLASSSTRING;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    std::string text = GuidText(rguid);
    // The caller needs room for 39 characters, terminator included; with less, nothing is written
    // and the result is 0.
    if (lpsz == nullptr || cchMax < static_cast<int>(text.size()) + 1)
        return 0;
    // GUID text is pure ASCII, so widening each character is a complete conversion.
    for (size_t i = 0; i < text.size(); i++)
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    lpsz[text.size()] = 0;
    return static_cast<int>(text.size()) + 1;
}
