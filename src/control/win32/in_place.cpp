/*
 * Answers a container's in-place calls, passing window, deactivation and position requests to the
 * shared RowanSite and giving fixed results for the rest. Both interfaces find the window through
 * RowanWindowOf, so they report the same handle.
 */
#include "control/win32/in_place.h"

HRESULT RowanWindowOf(const RowanSite& site, HWND* phwnd) {
    if (phwnd == nullptr)
        return E_POINTER;
    *phwnd = site.Window();
    // The output is already written here, so a caller that gets E_FAIL also sees a null handle.
    return *phwnd != nullptr ? S_OK : E_FAIL;
}

// ---- IOleInPlaceObject

HRESULT RowanInPlaceObject::GetWindow(HWND* phwnd) {
    return RowanWindowOf(site_, phwnd);
}

HRESULT RowanInPlaceObject::ContextSensitiveHelp(BOOL) {
    return E_NOTIMPL; // no help
}

HRESULT RowanInPlaceObject::InPlaceDeactivate() {
    return site_.InPlaceDeactivate();
}

HRESULT RowanInPlaceObject::UIDeactivate() {
    return site_.UIDeactivate();
}

// Only the position rectangle reaches the site; the clipping rectangle is ignored.
HRESULT RowanInPlaceObject::SetObjectRects(LPCRECT lprcPosRect, LPCRECT) {
    return site_.SetObjectRects(lprcPosRect);
}

// Refuses without touching the site, so the activation state stays as it was.
HRESULT RowanInPlaceObject::ReactivateAndUndo() {
    return INPLACE_E_NOTUNDOABLE;
}

// ---- IOleInPlaceActiveObject

HRESULT RowanInPlaceActive::GetWindow(HWND* phwnd) {
    return RowanWindowOf(site_, phwnd);
}

HRESULT RowanInPlaceActive::ContextSensitiveHelp(BOOL) {
    return E_NOTIMPL;
}

HRESULT RowanInPlaceActive::TranslateAccelerator(LPMSG) {
    return S_FALSE; // no accelerators: the container handles every key
}

HRESULT RowanInPlaceActive::OnFrameWindowActivate(BOOL) {
    return S_OK;
}

HRESULT RowanInPlaceActive::OnDocWindowActivate(BOOL) {
    return S_OK;
}

HRESULT RowanInPlaceActive::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) {
    return S_OK; // no tools take border space
}

HRESULT RowanInPlaceActive::EnableModeless(BOOL) {
    return S_OK; // the control shows no modeless window
}
