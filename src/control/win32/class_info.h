// What the control tells a container about its class on Windows: type information read from
// the registered type library, and IProvideClassInfo2 over it.
#pragma once

#include "platform/automation/automation.h"

// The type information of one GUID of the control's type library (registered, version 1.0).
HRESULT RowanTypeInfo(REFGUID guid, LCID lcid, ITypeInfo** info);

// IProvideClassInfo2 of the control, whose reference count is its owner's.
class RowanClassInfo final : public IProvideClassInfo2 {
  public:
    explicit RowanClassInfo(IUnknown* owner) : owner_(owner) {}
    RowanClassInfo(const RowanClassInfo&) = delete;
    RowanClassInfo& operator=(const RowanClassInfo&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return owner_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

  private:
    IUnknown* owner_;
};
