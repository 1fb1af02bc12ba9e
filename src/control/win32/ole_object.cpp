#include "control/win32/ole_object.h"

#include <cstring>

#include "control/control.h"
#include "control/ids.h"

namespace {

// A CoTaskMemAlloc copy of narrow (UTF-8) text as wide text; null when out of memory.
LPOLESTR TaskText(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    auto* w = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(OLECHAR) * static_cast<size_t>(n)));
    if (w != nullptr)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, w, n);
    return w;
}

} // namespace

// ---- IOleObject

HRESULT RowanOleObject::SetClientSite(IOleClientSite* pClientSite) {
    site_.SetClientSite(pClientSite);
    return S_OK;
}

HRESULT RowanOleObject::GetClientSite(IOleClientSite** ppClientSite) {
    if (ppClientSite == nullptr)
        return E_POINTER;
    *ppClientSite = site_.ClientSite();
    if (*ppClientSite != nullptr)
        (*ppClientSite)->AddRef();
    return S_OK;
}

HRESULT RowanOleObject::SetHostNames(LPCOLESTR, LPCOLESTR) {
    return S_OK; // the control shows no title that would carry them
}

HRESULT RowanOleObject::Close(DWORD dwSaveOption) {
    site_.InPlaceDeactivate();
    IOleClientSite* client = site_.ClientSite();
    if (client != nullptr && site_.Control()->IsModified() &&
        (dwSaveOption == OLECLOSE_SAVEIFDIRTY || dwSaveOption == OLECLOSE_PROMPTSAVE))
        client->SaveObject();
    if (IOleAdviseHolder* holder = site_.AdviseHolder())
        holder->SendOnClose();
    return S_OK;
}

HRESULT RowanOleObject::SetMoniker(DWORD, IMoniker*) {
    return E_NOTIMPL; // the control is never linked to (OLEMISC_CANTLINKINSIDE)
}

HRESULT RowanOleObject::GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) {
    if (ppmk == nullptr)
        return E_POINTER;
    *ppmk = nullptr;
    IOleClientSite* client = site_.ClientSite();
    if (client == nullptr)
        return E_UNEXPECTED;
    return client->GetMoniker(dwAssign, dwWhichMoniker, ppmk);
}

HRESULT RowanOleObject::InitFromData(IDataObject*, BOOL, DWORD) {
    return E_NOTIMPL;
}

HRESULT RowanOleObject::GetClipboardData(DWORD, IDataObject** ppDataObject) {
    if (ppDataObject != nullptr)
        *ppDataObject = nullptr;
    return E_NOTIMPL;
}

HRESULT RowanOleObject::ShowProperties(HWND parent) {
    const CLSID* pages = nullptr;
    ULONG count = site_.Control()->GetPropPageIDs(&pages);
    IUnknown* objects[] = {site_.Owner()};
    return OleCreatePropertyFrame(parent, 0, 0, OLESTR("zek_rowan"), 1, objects, count,
                                  const_cast<CLSID*>(pages), LOCALE_USER_DEFAULT, 0, nullptr);
}

HRESULT RowanOleObject::DoVerb(LONG iVerb, LPMSG, IOleClientSite* pActiveSite, LONG,
                               HWND hwndParent, LPCRECT) {
    if (site_.ClientSite() == nullptr && pActiveSite != nullptr)
        site_.SetClientSite(pActiveSite);
    switch (iVerb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE:
        return site_.Activate(true);
    case OLEIVERB_INPLACEACTIVATE:
        return site_.Activate(false);
    case OLEIVERB_HIDE:
        site_.UIDeactivate();
        site_.HideWindow();
        return S_OK;
    case OLEIVERB_PROPERTIES:
        return ShowProperties(site_.Window() != nullptr ? site_.Window() : hwndParent);
    default:
        break;
    }
    // The control has no verbs of its own: a positive one is taken as the primary verb, and
    // the other standard ones (open, discard undo state) are not done.
    if (iVerb < 0)
        return E_NOTIMPL;
    HRESULT hr = site_.Activate(true);
    return FAILED(hr) ? hr : OLEOBJ_S_INVALIDVERB;
}

HRESULT RowanOleObject::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
    if (ppEnumOleVerb == nullptr)
        return E_POINTER;
    *ppEnumOleVerb = nullptr;
    return OLEOBJ_E_NOVERBS; // none of its own to list (the standard ones need no listing)
}

HRESULT RowanOleObject::Update() {
    return S_OK;
}

HRESULT RowanOleObject::IsUpToDate() {
    return S_OK;
}

HRESULT RowanOleObject::GetUserClassID(CLSID* pClsid) {
    if (pClsid == nullptr)
        return E_POINTER;
    *pClsid = CLSID_zek_rowan;
    return S_OK;
}

HRESULT RowanOleObject::GetUserType(DWORD, LPOLESTR* pszUserType) {
    if (pszUserType == nullptr)
        return E_POINTER;
    *pszUserType = TaskText(kRowanCtrlTypeName);
    return *pszUserType != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT RowanOleObject::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (psizel == nullptr)
        return E_INVALIDARG;
    if (dwDrawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    site_.extent = *psizel;
    return S_OK;
}

HRESULT RowanOleObject::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (psizel == nullptr)
        return E_INVALIDARG;
    if (dwDrawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    *psizel = site_.extent;
    return S_OK;
}

HRESULT RowanOleObject::Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) {
    if (pdwConnection == nullptr)
        return E_POINTER;
    *pdwConnection = 0;
    IOleAdviseHolder* holder = site_.AdviseHolder();
    return holder != nullptr ? holder->Advise(pAdvSink, pdwConnection) : E_OUTOFMEMORY;
}

HRESULT RowanOleObject::Unadvise(DWORD dwConnection) {
    IOleAdviseHolder* holder = site_.AdviseHolder();
    return holder != nullptr ? holder->Unadvise(dwConnection) : OLE_E_NOCONNECTION;
}

HRESULT RowanOleObject::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
    if (ppenumAdvise == nullptr)
        return E_POINTER;
    *ppenumAdvise = nullptr;
    IOleAdviseHolder* holder = site_.AdviseHolder();
    return holder != nullptr ? holder->EnumAdvise(ppenumAdvise) : E_OUTOFMEMORY;
}

HRESULT RowanOleObject::GetMiscStatus(DWORD, DWORD* pdwStatus) {
    if (pdwStatus == nullptr)
        return E_POINTER;
    *pdwStatus = site_.Control()->GetMiscStatus();
    return S_OK;
}

HRESULT RowanOleObject::SetColorScheme(LOGPALETTE*) {
    return S_OK; // the control draws nothing, in any colours
}

// ---- IOleControl

HRESULT RowanOleControl::GetControlInfo(CONTROLINFO* pCI) {
    if (pCI == nullptr)
        return E_POINTER;
    // No mnemonics and no keys of its own; Enter and Esc are the container's.
    pCI->hAccel = nullptr;
    pCI->cAccel = 0;
    pCI->dwFlags = 0;
    return S_OK;
}

HRESULT RowanOleControl::OnMnemonic(MSG*) {
    return S_OK; // it has none
}

HRESULT RowanOleControl::OnAmbientPropertyChange(DISPID) {
    return S_OK; // no ambient property steers the control
}

HRESULT RowanOleControl::FreezeEvents(BOOL bFreeze) {
    // Frozen events are held, not dropped: the records posted meanwhile are fired, in their
    // order, when the last freeze ends.
    site_.Freeze(bFreeze != FALSE);
    return S_OK;
}
