// The property page as a property frame drives it on Windows: IPropertyPage over dialog 200 of
// the module's own resources, titled with the page's caption (string 200).
#pragma once

#include <vector>

#include "platform/automation/automation.h"

class Czek_rowanPropPage;

// IPropertyPage of the page, whose reference count is its owner's. The page edits nothing: it
// is never dirty and applying it changes no property of the objects it is given.
class RowanPropertyPage final : public IPropertyPage {
  public:
    explicit RowanPropertyPage(Czek_rowanPropPage& owner) : owner_(owner) {}
    ~RowanPropertyPage();
    RowanPropertyPage(const RowanPropertyPage&) = delete;
    RowanPropertyPage& operator=(const RowanPropertyPage&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* pPageSite) override;
    HRESULT STDMETHODCALLTYPE Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    HRESULT STDMETHODCALLTYPE Show(UINT nCmdShow) override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT pRect) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override;
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR pszHelpDir) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) override;

  private:
    void ReleaseObjects();

    Czek_rowanPropPage& owner_;
    IPropertyPageSite* site_ = nullptr;
    std::vector<IUnknown*> objects_;
    HWND dialog_ = nullptr;
};
