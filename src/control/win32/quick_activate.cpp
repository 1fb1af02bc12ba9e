/*
 * Lets a container set up the control in one call instead of many, and lists the control's
 * property pages. QuickActivate checks both structure sizes, fills in the control's answers, then
 * connects the client site, view sink and event sink in that order. The extent and site live in
 * the shared RowanSite, so the control's other interfaces work with the same values.
 */
#include "control/win32/quick_activate.h"

#include <cstddef>

#include "control/control.h"
#include "control/ids.h"

namespace {

// The shortest structures a container of an older interface version passes: up to the event
// sink, and up to the property-notification cookie.
constexpr size_t kContainerNeeds = offsetof(QACONTAINER, pUnkEventSink) + sizeof(IUnknown*);
constexpr size_t kControlNeeds = offsetof(QACONTROL, dwPointerActivationPolicy);

HRESULT AdviseEvents(IUnknown* owner, IUnknown* sink, DWORD* cookie) {
    IConnectionPointContainer* cpc = nullptr;
    HRESULT hr =
        owner->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
    if (FAILED(hr))
        return hr;
    IConnectionPoint* cp = nullptr;
    hr = cpc->FindConnectionPoint(DIID__Dzek_rowanEvents, &cp);
    // The connection point carries its own reference, so the container interface can be released
    // before the point is used.
    cpc->Release();
    if (FAILED(hr))
        return hr;
    hr = cp->Advise(sink, cookie);
    cp->Release();
    return hr;
}

} // namespace

HRESULT RowanQuickActivate::QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) {
    if (pQaContainer == nullptr || pQaControl == nullptr)
        return E_POINTER;
    if (pQaContainer->cbSize < kContainerNeeds || pQaControl->cbSize < kControlNeeds)
        return E_INVALIDARG;
    const ULONG controlSize = pQaControl->cbSize;
    pQaControl->dwMiscStatus = site_.Control()->GetMiscStatus();
    pQaControl->dwViewStatus = 0; // not opaque: nothing is drawn
    pQaControl->dwEventCookie = 0;
    pQaControl->dwPropNotifyCookie = 0; // the control sends no property notifications
    // A shorter structure from an older container ends before this field, and writing it would run
    // past the caller's memory.
    if (controlSize >= sizeof(QACONTROL))
        pQaControl->dwPointerActivationPolicy = 0;

    site_.SetClientSite(pQaContainer->pClientSite);
    if (pQaContainer->pAdviseSink != nullptr)
        site_.SetViewAdvise(DVASPECT_CONTENT, 0, pQaContainer->pAdviseSink);
    // Without an event sink the cookie stays 0, which tells the container that no event connection
    // was made.
    if (pQaContainer->pUnkEventSink != nullptr) {
        HRESULT hr =
            AdviseEvents(site_.Owner(), pQaContainer->pUnkEventSink, &pQaControl->dwEventCookie);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT RowanQuickActivate::SetContentExtent(LPSIZEL pSizel) {
    if (pSizel == nullptr)
        return E_POINTER;
    // The same field that IOleObject::SetExtent writes, so the latest call through either
    // interface wins.
    site_.extent = *pSizel;
    return S_OK;
}

HRESULT RowanQuickActivate::GetContentExtent(LPSIZEL pSizel) {
    if (pSizel == nullptr)
        return E_POINTER;
    *pSizel = site_.extent;
    return S_OK;
}

HRESULT RowanPropertyPages::GetPages(CAUUID* pPages) {
    if (pPages == nullptr)
        return E_POINTER;
    const CLSID* ids = nullptr;
    ULONG count = site_.Control()->GetPropPageIDs(&ids);
    // The count stays zero until the array is filled, so a failed allocation leaves the caller
    // with an empty list.
    pPages->cElems = 0;
    // The IDs are copied into task memory because the caller frees the array with CoTaskMemFree.
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * count));
    if (pPages->pElems == nullptr)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < count; i++)
        pPages->pElems[i] = ids[i];
    pPages->cElems = count;
    return S_OK;
}
