// IPersistStreamInit and IPersistPropertyBag of the control. What persists is the property
// exchange's version only (prop_state.h): in a stream its four bytes, in a property bag the
// number "_Version". A control is initialised once, by InitNew or by a Load.
#pragma once

#include "control/win32/site.h"

class RowanPersistStream final : public RowanPart<IPersistStreamInit> {
  public:
    using RowanPart::RowanPart;

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(LPSTREAM pStm) override;
    HRESULT STDMETHODCALLTYPE Save(LPSTREAM pStm, BOOL fClearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pCbSize) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;
};

class RowanPersistBag final : public RowanPart<IPersistPropertyBag> {
  public:
    using RowanPart::RowanPart;

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override;
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* pPropBag, BOOL fClearDirty,
                                   BOOL fSaveAllProperties) override;
};
