// IOleInPlaceObject and IOleInPlaceActiveObject of the control: its window while in-place
// active, leaving activation, its position; it takes no keys and has no tools of its own.
#pragma once

#include "control/win32/site.h"

class RowanInPlaceObject final : public RowanPart<IOleInPlaceObject> {
  public:
    using RowanPart::RowanPart;

    HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) override;
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE UIDeactivate() override;
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
};

class RowanInPlaceActive final : public RowanPart<IOleInPlaceActiveObject> {
  public:
    using RowanPart::RowanPart;

    HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpmsg) override;
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL fActivate) override;
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL fActivate) override;
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow,
                                           BOOL fFrameWindow) override;
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) override;
};

// The control's window; E_FAIL while it is not in-place active.
HRESULT RowanWindowOf(const RowanSite& site, HWND* phwnd);
