// The module around the control: its object count, its threads, its live control, the class
// factories and the property page.
#pragma once

#include <atomic>

#include "platform/automation/automation.h"
#ifdef _WIN32
#include "control/win32/property_page.h"
#endif

class Czek_rowanCtrl;

// Objects of the module alive now (controls, pages) plus LockServer locks.
void ModuleLock();
void ModuleUnlock();
// A module thread (timer tick, SIP, server receive) has started: the module's code stays in use
// until the process ends.
void ModuleThreadStarted();

// The control alive now, null when none. The module serves one control at a time.
extern std::atomic<Czek_rowanCtrl*> g_liveControl;

// The property page: an empty placeholder that answers its class id and caption; on Windows a
// property frame shows it through IPropertyPage.
class Czek_rowanPropPage final : public IPersist {
  public:
    Czek_rowanPropPage();
    ~Czek_rowanPropPage();
    Czek_rowanPropPage(const Czek_rowanPropPage&) = delete;
    Czek_rowanPropPage& operator=(const Czek_rowanPropPage&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    const char* Caption() const;
    // Applying the page changes nothing: no property is on it.
    HRESULT Apply() { return S_OK; }

  private:
    std::atomic<ULONG> refs_{1};
#ifdef _WIN32
    RowanPropertyPage page_{*this};
#endif
};

// The four entry points of the in-process server.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
STDAPI DllCanUnloadNow();
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();

// The component-category steps of registration, each over a categories manager of its own.
// A description is registered cut to its first 127 characters.
HRESULT CatRegisterCategory(REFGUID catid, const OLECHAR* description);
HRESULT CatRegisterClassImplCategory(REFCLSID clsid, REFGUID catid);
HRESULT CatUnregisterClassImplCategory(REFCLSID clsid, REFGUID catid);
