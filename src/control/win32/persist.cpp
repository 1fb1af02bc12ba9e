/*
 * Saves and restores the control's version through a stream or a property bag. Both interfaces
 * funnel into InitOnce or LoadVersion, which share the site's initialised flag, so once either has
 * succeeded a further InitNew or Load through either interface returns E_UNEXPECTED. Saving takes
 * the version from SaveRowanVersion and, when asked, clears the modified flag only after the write
 * has succeeded.
 */
#include "control/win32/persist.h"

#include "control/control.h"
#include "control/ids.h"
#include "control/prop_state.h"

namespace {

constexpr const OLECHAR* kVersionName = L"_Version";

HRESULT ClassIdOf(CLSID* pClassID) {
    if (pClassID == nullptr)
        return E_POINTER;
    *pClassID = CLSID_zek_rowan;
    return S_OK;
}

// InitNew of either interface: once per control; the settings keep their defaults.
HRESULT InitOnce(RowanSite& site) {
    if (site.initialised)
        return E_UNEXPECTED;
    site.initialised = true;
    site.Control()->SetModifiedFlag(false);
    return S_OK;
}

// Loads `version` into a control not yet initialised.
HRESULT LoadVersion(RowanSite& site, DWORD version) {
    HRESULT hr = LoadRowanVersion(site.Control(), version);
    // A refused version leaves initialised false, so the container can still call InitNew or try
    // another Load.
    if (FAILED(hr))
        return hr;
    site.initialised = true;
    // Loading is not an edit: with the flag cleared, IsDirty answers S_FALSE until something
    // changes the control.
    site.Control()->SetModifiedFlag(false);
    return S_OK;
}

} // namespace

// ---- IPersistStreamInit

HRESULT RowanPersistStream::GetClassID(CLSID* pClassID) {
    return ClassIdOf(pClassID);
}

HRESULT RowanPersistStream::IsDirty() {
    return site_.Control()->IsModified() ? S_OK : S_FALSE;
}

HRESULT RowanPersistStream::Load(LPSTREAM pStm) {
    if (pStm == nullptr)
        return E_POINTER;
    if (site_.initialised)
        return E_UNEXPECTED;
    BYTE bytes[kRowanStateBytes] = {};
    ULONG got = 0;
    HRESULT hr = pStm->Read(bytes, sizeof bytes, &got);
    if (FAILED(hr))
        return hr;
    DWORD version = 0;
    hr = RowanStateVersion(bytes, got, &version); // a short stream is refused
    if (FAILED(hr))
        return hr;
    return LoadVersion(site_, version);
}

HRESULT RowanPersistStream::Save(LPSTREAM pStm, BOOL fClearDirty) {
    if (pStm == nullptr)
        return E_POINTER;
    BYTE bytes[kRowanStateBytes];
    RowanStateBytes(SaveRowanVersion(site_.Control()), bytes);
    ULONG written = 0;
    HRESULT hr = pStm->Write(bytes, sizeof bytes, &written);
    if (FAILED(hr))
        return hr;
    // A stream may report success after writing fewer bytes. Returning here keeps the modified
    // flag set, so the control still counts as unsaved.
    if (written != sizeof bytes)
        return STG_E_MEDIUMFULL;
    if (fClearDirty)
        site_.Control()->SetModifiedFlag(false);
    return S_OK;
}

HRESULT RowanPersistStream::GetSizeMax(ULARGE_INTEGER* pCbSize) {
    if (pCbSize == nullptr)
        return E_POINTER;
    pCbSize->QuadPart = kRowanStateBytes;
    return S_OK;
}

HRESULT RowanPersistStream::InitNew() {
    return InitOnce(site_);
}

// ---- IPersistPropertyBag

HRESULT RowanPersistBag::GetClassID(CLSID* pClassID) {
    return ClassIdOf(pClassID);
}

HRESULT RowanPersistBag::InitNew() {
    return InitOnce(site_);
}

HRESULT RowanPersistBag::Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) {
    if (pPropBag == nullptr)
        return E_POINTER;
    if (site_.initialised)
        return E_UNEXPECTED;
    // A bag without the version (a page's object tag with no parameters) loads as the current
    // version; a value that is no number, or of another major version, is refused.
    VARIANT v;
    VariantInit(&v);
    // The type set before the call tells the bag which type is wanted.
    v.vt = VT_I4;
    HRESULT hr = pPropBag->Read(kVersionName, &v, pErrorLog);
    if (hr == E_INVALIDARG) // no such property
        return LoadVersion(site_, kRowanPropVersion);
    // The bag may still hand back another type, such as text, so the value is converted: the text
    // "12" becomes 12, while "abc" fails.
    if (SUCCEEDED(hr))
        hr = VariantChangeType(&v, &v, 0, VT_UI4);
    // Taken before VariantClear, which ends the variant's use. After a failed read or conversion
    // this number means nothing, and the check below returns before it is used.
    DWORD version = v.ulVal;
    VariantClear(&v);
    if (FAILED(hr))
        return E_FAIL;
    return LoadVersion(site_, version);
}

// The save-all flag makes no difference, as the single value is written on every save.
HRESULT RowanPersistBag::Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL) {
    if (pPropBag == nullptr)
        return E_POINTER;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(SaveRowanVersion(site_.Control()));
    HRESULT hr = pPropBag->Write(kVersionName, &v);
    if (FAILED(hr))
        return hr;
    if (fClearDirty)
        site_.Control()->SetModifiedFlag(false);
    return S_OK;
}
