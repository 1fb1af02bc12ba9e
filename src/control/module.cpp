// The module: its global objects, the two class factories, the four entry points of the
// in-process server with self-registration, and the property page.
#include "control/module.h"

#include <new>
#include <string>

#include "control/control.h"
#include "control/ids.h"
#include "platform/automation/framework.h"

std::atomic<Czek_rowanCtrl*> g_liveControl{nullptr};

namespace {

// Counts living pages, references held on the two factories and LockServer locks together.
// DllCanUnloadNow refuses while it is above zero, so each ModuleLock needs exactly one
// ModuleUnlock.
std::atomic<long> g_moduleLocks{0};
std::atomic<bool> g_moduleThreads{false};

// A class factory of the module: one object for the module's life, reference-counted by the
// module's locks.
class ClassFactory final : public IClassFactory {
  public:
    using Create = HRESULT (*)(REFIID riid, void** ppv);
    ClassFactory(REFCLSID clsid, Create create) : clsid_(clsid), create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factories are global objects and are not deleted through their count, so a reference on
    // one is simply a module lock. The returned 2 here and 1 in Release are fixed values, not a
    // count. Example: with no locks held, a successful DllGetClassObject takes g_moduleLocks from
    // 0 to 1, and the client's Release takes it back to 0.
    ULONG STDMETHODCALLTYPE AddRef() override {
        ModuleLock();
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        ModuleUnlock();
        return 1;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // Neither create function takes an outer object, so aggregation is refused. *ppv is
        // already null by then, as COM expects of a failed call.
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        return create_(riid, ppv);
    }
    // Locks share the counter with factory references and pages, so an unlock without its earlier
    // lock would take away the count that another holder relies on.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }
    const CLSID& Clsid() const { return clsid_; }

  private:
    CLSID clsid_;
    Create create_;
};

// Turns a new object into the interface asked for. A page starts with one reference: a successful
// QueryInterface makes it 2 and Release leaves 1, the caller's. When the interface is refused,
// Release takes 1 to 0 and the page deletes itself, so `object` must not be used after that line.
template <typename T> HRESULT Hand(T* object, REFIID riid, void** ppv) {
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release(); // the caller holds the one reference it asked for, or none
    return hr;
}

HRESULT CreateControl(REFIID riid, void** ppv) {
    // One control at a time: the engine's state is the module's, and a second control would
    // take it over under the first one's lines and server link.
    if (g_liveControl.load() != nullptr)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* c = new (std::nothrow) Czek_rowanCtrl();
    if (c == nullptr)
        return E_OUTOFMEMORY;
    // Set before Hand, so the control is already the live one while its QueryInterface and Release
    // run.
    g_liveControl = c;
    return Hand(c, riid, ppv);
}

HRESULT CreatePage(REFIID riid, void** ppv) {
    auto* p = new (std::nothrow) Czek_rowanPropPage();
    if (p == nullptr)
        return E_OUTOFMEMORY;
    return Hand(p, riid, ppv);
}

// The module's global objects after the application object and the media session.
ClassFactory g_ctrlFactory(CLSID_zek_rowan, CreateControl);
ClassFactory g_pageFactory(CLSID_zek_rowanPropPage, CreatePage);

// The address of one of the module's own functions marks which module is meant, since the
// process's main program is the container and not this library.
std::string OwnPath() {
    return automation::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
}

// Registering and unregistering both build their description here, so they name the same library
// id and version. RowanTypeInfo loads the library by the same constants.
automation::TypeLibInfo TypeLib() {
    return automation::TypeLibInfo{
        LIBID_zek_rowanLib,
        kRowanLibMajor,
        kRowanLibMinor,
        kRowanLibHelp,
        automation::LIBFLAG_FCONTROL,
        {{DIID__Dzek_rowan, "_Dzek_rowan"}, {DIID__Dzek_rowanEvents, "_Dzek_rowanEvents"}}};
}

BOOL UpdateControlRegistry(BOOL reg) {
    if (!reg)
        return automation::UnregisterClass(CLSID_zek_rowan, kRowanCtrlProgId);
    automation::ControlClassInfo info{
        CLSID_zek_rowan,    kRowanCtrlProgId, kRowanCtrlTypeName, 1, "Apartment", kRowanMiscStatus,
        LIBID_zek_rowanLib, kRowanLibMajor,   kRowanLibMinor};
    return automation::RegisterControlClass(info, OwnPath());
}

BOOL UpdatePageRegistry(BOOL reg) {
    // The page has no ProgID to remove, hence the null where the control passes its own.
    if (!reg)
        return automation::UnregisterClass(CLSID_zek_rowanPropPage, nullptr);
    return automation::RegisterPropertyPageClass(CLSID_zek_rowanPropPage, kRowanPropPageTypeName,
                                                 OwnPath());
}

// Both factories, as the framework's UpdateRegistryAll does.
BOOL UpdateRegistryAll(BOOL reg) {
    // Both results are taken before they are combined. Written as one && expression, a failure for
    // the control would skip the page.
    BOOL ctrl = UpdateControlRegistry(reg);
    BOOL page = UpdatePageRegistry(reg);
    return ctrl && page;
}

// On success the caller owns the reference in *cr and must release it. COM has to be initialised
// on the calling thread, or CoCreateInstance fails.
HRESULT CategoryManager(ICatRegister** cr) {
    return CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                            IID_ICatRegister, reinterpret_cast<void**>(cr));
}

} // namespace

void ModuleLock() {
    g_moduleLocks.fetch_add(1);
}

void ModuleUnlock() {
    g_moduleLocks.fetch_sub(1);
}

void ModuleThreadStarted() {
    g_moduleThreads = true;
}

HRESULT CatRegisterCategory(REFGUID catid, const OLECHAR* description) {
    ICatRegister* cr = nullptr;
    HRESULT hr = CategoryManager(&cr);
    if (FAILED(hr))
        return hr;
    CATEGORYINFO info{};
    info.catid = catid;
    info.lcid = 0x409;
    size_t n = 0;
    // The null test comes first, so a null description gives n = 0 and an empty text. The limit
    // leaves room for the terminator in the 128-character field: a text of 200 characters stops at
    // n = 127, fills places 0 to 126 and gets its zero at 127.
    while (description != nullptr && description[n] != 0 && n < 127)
        n++;
    for (size_t i = 0; i < n; i++)
        info.szDescription[i] = description[i];
    info.szDescription[n] = 0;
    hr = cr->RegisterCategories(1, &info);
    cr->Release();
    return hr;
}

namespace {

// One class-category step over a categories manager of its own.
HRESULT ClassCategoryStep(HRESULT (STDMETHODCALLTYPE ICatRegister::*step)(REFCLSID, ULONG, CATID[]),
                          REFCLSID clsid, REFGUID catid) {
    // `step` is a pointer to a member of ICatRegister, so registering and unregistering share the
    // same creation, call and release. The manager is released whether or not the step succeeds.
    ICatRegister* cr = nullptr;
    HRESULT hr = CategoryManager(&cr);
    if (FAILED(hr))
        return hr;
    CATID ids[1] = {catid};
    hr = (cr->*step)(clsid, 1, ids);
    cr->Release();
    return hr;
}

} // namespace

HRESULT CatRegisterClassImplCategory(REFCLSID clsid, REFGUID catid) {
    return ClassCategoryStep(&ICatRegister::RegisterClassImplCategories, clsid, catid);
}

HRESULT CatUnregisterClassImplCategory(REFCLSID clsid, REFGUID catid) {
    return ClassCategoryStep(&ICatRegister::UnRegisterClassImplCategories, clsid, catid);
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // The match ends in the factory's QueryInterface, which takes the module lock for the returned
    // reference. An unknown class id leaves *ppv null.
    for (ClassFactory* f : {&g_ctrlFactory, &g_pageFactory}) {
        if (f->Clsid() == rclsid)
            return f->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    // Once a module thread has started, the module's code runs until the process ends.
    if (g_moduleThreads.load() || g_moduleLocks.load() > 0)
        return S_FALSE;
    return S_OK;
}

// The order matters: a category is registered before the class is put into it. The first failure
// ends the run, and entries made by earlier steps stay. Only the control joins the categories; the
// page does not.
STDAPI DllRegisterServer() {
    if (FAILED(automation::RegisterTypeLibrary(TypeLib(), OwnPath())))
        return SELFREG_E_TYPELIB;
    if (!UpdateRegistryAll(TRUE))
        return SELFREG_E_CLASS;
    HRESULT hr = CatRegisterCategory(CATID_SafeForInitializing,
                                     OLESTR("Controls safely initializable from persistent data!"));
    if (FAILED(hr))
        return hr;
    hr = CatRegisterClassImplCategory(CLSID_zek_rowan, CATID_SafeForInitializing);
    if (FAILED(hr))
        return hr;
    hr = CatRegisterCategory(CATID_SafeForScripting, OLESTR("Controls safely scriptable!"));
    if (FAILED(hr))
        return hr;
    hr = CatRegisterClassImplCategory(CLSID_zek_rowan, CATID_SafeForScripting);
    if (FAILED(hr))
        return hr;
    return S_OK;
}

STDAPI DllUnregisterServer() {
    // A failure here is kept in hr but does not stop the removal of the type library and the
    // classes; it is returned only when both of those succeed. The categories themselves stay
    // registered, because other controls on the machine may belong to them.
    HRESULT hr = CatUnregisterClassImplCategory(CLSID_zek_rowan, CATID_SafeForInitializing);
    if (SUCCEEDED(hr))
        hr = CatUnregisterClassImplCategory(CLSID_zek_rowan, CATID_SafeForScripting);
    if (FAILED(automation::UnregisterTypeLibrary(TypeLib())))
        return SELFREG_E_TYPELIB;
    if (!UpdateRegistryAll(FALSE))
        return SELFREG_E_CLASS;
    return hr;
}

// ---- the property page

Czek_rowanPropPage::Czek_rowanPropPage() {
    // Held until the destructor, so the module stays loaded for as long as a page exists, however
    // many references the page has.
    ModuleLock();
}

Czek_rowanPropPage::~Czek_rowanPropPage() {
    ModuleUnlock();
}

HRESULT Czek_rowanPropPage::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    // Both ids give the same pointer. COM compares IUnknown pointers to tell whether two
    // interfaces belong to one object, so this answer must not vary.
    if (riid == IID_IUnknown || riid == IID_IPersist) {
        *ppv = static_cast<IPersist*>(this);
#ifdef _WIN32
    } else if (riid == IID_IPropertyPage) {
        *ppv = static_cast<IPropertyPage*>(&page_);
#endif
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The reference is counted on the page itself, also when page_ was handed out: page_ is a
    // member and lives only as long as the page.
    AddRef();
    return S_OK;
}

ULONG Czek_rowanPropPage::AddRef() {
    return refs_.fetch_add(1) + 1;
}

ULONG Czek_rowanPropPage::Release() {
    // The new count is kept in a local because refs_ is gone after `delete this`. The delete also
    // requires that the page was made with new, as CreatePage does.
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT Czek_rowanPropPage::GetClassID(CLSID* pClassID) {
    if (pClassID == nullptr)
        return E_POINTER;
    *pClassID = CLSID_zek_rowanPropPage;
    return S_OK;
}

const char* Czek_rowanPropPage::Caption() const {
    return kRowanPropPageCaption;
}
