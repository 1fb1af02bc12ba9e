// What the control's embedding interfaces share: the container's client site and in-place site,
// the control's own window (a child of the site's window while in-place active), its extent,
// the advise holders, and the records held back while the container has frozen events.
#pragma once

#include <utility>
#include <vector>

#include "platform/automation/automation.h"

class Czek_rowanCtrl;

class RowanSite {
  public:
    RowanSite(Czek_rowanCtrl* ctrl, IUnknown* owner);
    ~RowanSite();
    RowanSite(const RowanSite&) = delete;
    RowanSite& operator=(const RowanSite&) = delete;

    Czek_rowanCtrl* Control() const { return ctrl_; }
    // The control's identity: every embedding interface counts its references there.
    IUnknown* Owner() const { return owner_; }

    // Takes `site` (or none) as the client site; leaves in-place activation first when going.
    void SetClientSite(IOleClientSite* site);
    IOleClientSite* ClientSite() const { return clientSite_; }

    // In-place activation through the client site's IOleInPlaceSite: the window is made (or
    // moved) as a child of the site's window and shown; `ui` also makes the control the
    // container's active object.
    HRESULT Activate(bool ui);
    HRESULT UIDeactivate();
    HRESULT InPlaceDeactivate();
    // The window moves to `pos` (the container's pixels, in its window).
    HRESULT SetObjectRects(const RECT* pos);
    HWND Window() const { return hwnd_; }
    bool InPlaceActive() const { return inPlaceSite_ != nullptr; }
    // Hides the window (the control's drawing does this).
    void HideWindow();

    // The extent in HIMETRIC units.
    SIZEL extent;

    // The OLE advise holder, made on first use; null when it cannot be made.
    IOleAdviseHolder* AdviseHolder();
    // The view's advise sink.
    void SetViewAdvise(DWORD aspects, DWORD advf, IAdviseSink* sink);
    void GetViewAdvise(DWORD* aspects, DWORD* advf, IAdviseSink** sink) const;

    // Frozen events: while the container has events frozen, the posted records wait here and
    // are handed to the control in their order when the last freeze ends.
    void Freeze(bool freeze);
    bool HoldWhileFrozen(uintptr_t wParam, uintptr_t lParam);
    // Ends every freeze and hands each held record to the control now (the control is going:
    // with no sink left it only frees them).
    void ReleaseHeld();

    // One of the control's persistence interfaces has initialised it (InitNew or Load).
    bool initialised = false;

  private:
    void Deliver();

    Czek_rowanCtrl* ctrl_;
    IUnknown* owner_;
    IOleClientSite* clientSite_ = nullptr;
    IOleInPlaceSite* inPlaceSite_ = nullptr;
    IOleInPlaceFrame* frame_ = nullptr;
    IOleInPlaceUIWindow* doc_ = nullptr;
    bool uiActive_ = false;
    HWND hwnd_ = nullptr;
    IOleAdviseHolder* adviseHolder_ = nullptr;
    IAdviseSink* viewSink_ = nullptr;
    DWORD viewAspects_ = 0;
    DWORD viewAdvf_ = 0;
    LONG frozen_ = 0;
    std::vector<std::pair<uintptr_t, uintptr_t>> held_;
};

// The IUnknown of an embedding interface: the object is the control, so every call goes there.
template <class Interface> class RowanPart : public Interface {
  public:
    explicit RowanPart(RowanSite& site) : site_(site) {}
    RowanPart(const RowanPart&) = delete;
    RowanPart& operator=(const RowanPart&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return site_.Owner()->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return site_.Owner()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return site_.Owner()->Release(); }

  protected:
    RowanSite& site_;
};

// Releases and clears an interface pointer.
template <class T> void RowanRelease(T*& p) {
    if (p != nullptr) {
        T* q = p;
        p = nullptr;
        q->Release();
    }
}
