#include "control/win32/view_object.h"

#include "control/control.h"

HRESULT RowanViewObject::Draw(DWORD dwDrawAspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw,
                              LPCRECTL, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
    if (dwDrawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    site_.Control()->OnDraw(hdcDraw); // without a device context it does nothing
    return hdcDraw != nullptr ? S_OK : E_INVALIDARG;
}

HRESULT RowanViewObject::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                     LOGPALETTE** ppColorSet) {
    if (ppColorSet == nullptr)
        return E_POINTER;
    *ppColorSet = nullptr;
    return S_FALSE; // no colours are drawn
}

HRESULT RowanViewObject::Freeze(DWORD, LONG, void*, DWORD* pdwFreeze) {
    if (pdwFreeze != nullptr)
        *pdwFreeze = 0;
    return E_NOTIMPL; // nothing drawn, nothing to freeze
}

HRESULT RowanViewObject::Unfreeze(DWORD) {
    return E_NOTIMPL;
}

HRESULT RowanViewObject::SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) {
    site_.SetViewAdvise(aspects, advf, pAdvSink);
    return S_OK;
}

HRESULT RowanViewObject::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) {
    site_.GetViewAdvise(pAspects, pAdvf, ppAdvSink);
    return S_OK;
}

HRESULT RowanViewObject::GetExtent(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel) {
    if (lpsizel == nullptr)
        return E_POINTER;
    if (dwDrawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    *lpsizel = site_.extent;
    return S_OK;
}
