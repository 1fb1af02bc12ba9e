#include "control/win32/site.h"

#include "control/control.h"
#include "platform/win32/this_module.h"

namespace {

constexpr const char* kWindowClass = "ZekRowanControl";
// The extent of a new control: 100 by 50 pixels at 96 dots per inch, in HIMETRIC.
constexpr LONG kDefaultWidth = 2646;
constexpr LONG kDefaultHeight = 1323;

// Painting is drawing: the control's drawing hides the window and paints nothing.
LRESULT CALLBACK ControlWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* site = reinterpret_cast<RowanSite*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (msg == WM_PAINT && site != nullptr) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        site->Control()->OnDraw(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool RegisterWindowClass() {
    // The module stays loaded once a control has lived (its threads run), so the class is
    // registered once and never unregistered.
    static const ATOM cls = [] {
        WNDCLASSA wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = ControlWindowProc;
        wc.hInstance = platform::ThisModule();
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kWindowClass;
        return RegisterClassA(&wc);
    }();
    return cls != 0;
}

void PlaceWindow(HWND hwnd, const RECT& pos) {
    SetWindowPos(hwnd, nullptr, pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

RowanSite::RowanSite(Czek_rowanCtrl* ctrl, IUnknown* owner)
    : extent{kDefaultWidth, kDefaultHeight}, ctrl_(ctrl), owner_(owner) {}

RowanSite::~RowanSite() {
    // The control is going: nothing calls the container back now, the pointers are let go.
    if (hwnd_ != nullptr) {
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    RowanRelease(frame_);
    RowanRelease(doc_);
    RowanRelease(inPlaceSite_);
    RowanRelease(clientSite_);
    RowanRelease(viewSink_);
    RowanRelease(adviseHolder_);
}

void RowanSite::SetClientSite(IOleClientSite* site) {
    if (site == nullptr)
        InPlaceDeactivate(); // the window's parent belongs to the site that goes
    if (site != nullptr)
        site->AddRef();
    RowanRelease(clientSite_);
    clientSite_ = site;
}

HRESULT RowanSite::Activate(bool ui) {
    if (clientSite_ == nullptr)
        return E_UNEXPECTED;
    if (inPlaceSite_ == nullptr) {
        IOleInPlaceSite* s = nullptr;
        if (FAILED(clientSite_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&s))))
            return E_NOINTERFACE;
        if (s->CanInPlaceActivate() != S_OK) {
            s->Release();
            return E_FAIL;
        }
        inPlaceSite_ = s;
        s->OnInPlaceActivate();
    }
    HWND parent = nullptr;
    RECT pos{}, clip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    RowanRelease(frame_);
    RowanRelease(doc_);
    if (FAILED(inPlaceSite_->GetWindow(&parent)) || parent == nullptr ||
        FAILED(inPlaceSite_->GetWindowContext(&frame_, &doc_, &pos, &clip, &frameInfo))) {
        InPlaceDeactivate();
        return E_FAIL;
    }
    if (hwnd_ == nullptr) {
        if (!RegisterWindowClass())
            return HRESULT_FROM_WIN32(GetLastError());
        hwnd_ = CreateWindowExA(0, kWindowClass, "", WS_CHILD | WS_CLIPSIBLINGS, pos.left, pos.top,
                                pos.right - pos.left, pos.bottom - pos.top, parent, nullptr,
                                platform::ThisModule(), nullptr);
        if (hwnd_ == nullptr) {
            HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
            InPlaceDeactivate();
            return FAILED(hr) ? hr : E_FAIL;
        }
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    } else {
        if (GetParent(hwnd_) != parent)
            SetParent(hwnd_, parent);
        PlaceWindow(hwnd_, pos);
    }
    ShowWindow(hwnd_, SW_SHOWNA);
    if (ui && !uiActive_) {
        uiActive_ = true;
        inPlaceSite_->OnUIActivate();
        IOleInPlaceActiveObject* active = nullptr;
        owner_->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active));
        if (frame_ != nullptr) {
            frame_->SetActiveObject(active, nullptr);
            frame_->SetBorderSpace(nullptr);
        }
        if (doc_ != nullptr) {
            doc_->SetActiveObject(active, nullptr);
            doc_->SetBorderSpace(nullptr);
        }
        RowanRelease(active);
    }
    clientSite_->ShowObject();
    return S_OK;
}

HRESULT RowanSite::UIDeactivate() {
    if (!uiActive_)
        return S_OK;
    uiActive_ = false;
    if (frame_ != nullptr)
        frame_->SetActiveObject(nullptr, nullptr);
    if (doc_ != nullptr)
        doc_->SetActiveObject(nullptr, nullptr);
    if (inPlaceSite_ != nullptr)
        inPlaceSite_->OnUIDeactivate(FALSE);
    return S_OK;
}

HRESULT RowanSite::InPlaceDeactivate() {
    if (inPlaceSite_ == nullptr)
        return S_OK;
    UIDeactivate();
    if (hwnd_ != nullptr) {
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }
    RowanRelease(frame_);
    RowanRelease(doc_);
    IOleInPlaceSite* s = inPlaceSite_;
    inPlaceSite_ = nullptr;
    s->OnInPlaceDeactivate();
    s->Release();
    return S_OK;
}

HRESULT RowanSite::SetObjectRects(const RECT* pos) {
    if (pos == nullptr)
        return E_INVALIDARG;
    if (hwnd_ != nullptr)
        PlaceWindow(hwnd_, *pos);
    return S_OK;
}

void RowanSite::HideWindow() {
    if (hwnd_ != nullptr)
        ShowWindow(hwnd_, SW_HIDE);
}

IOleAdviseHolder* RowanSite::AdviseHolder() {
    if (adviseHolder_ == nullptr && FAILED(CreateOleAdviseHolder(&adviseHolder_)))
        adviseHolder_ = nullptr;
    return adviseHolder_;
}

void RowanSite::SetViewAdvise(DWORD aspects, DWORD advf, IAdviseSink* sink) {
    if (sink != nullptr)
        sink->AddRef();
    RowanRelease(viewSink_);
    viewSink_ = sink;
    viewAspects_ = sink != nullptr ? aspects : 0;
    viewAdvf_ = sink != nullptr ? advf : 0;
    if (sink != nullptr && (advf & ADVF_PRIMEFIRST))
        sink->OnViewChange(DVASPECT_CONTENT, -1);
}

void RowanSite::GetViewAdvise(DWORD* aspects, DWORD* advf, IAdviseSink** sink) const {
    if (aspects != nullptr)
        *aspects = viewAspects_;
    if (advf != nullptr)
        *advf = viewAdvf_;
    if (sink != nullptr) {
        *sink = viewSink_;
        if (viewSink_ != nullptr)
            viewSink_->AddRef();
    }
}

void RowanSite::Freeze(bool freeze) {
    if (freeze) {
        ++frozen_;
        return;
    }
    if (frozen_ > 0 && --frozen_ == 0)
        Deliver();
}

bool RowanSite::HoldWhileFrozen(uintptr_t wParam, uintptr_t lParam) {
    if (frozen_ == 0)
        return false;
    held_.emplace_back(wParam, lParam);
    return true;
}

void RowanSite::ReleaseHeld() {
    frozen_ = 0;
    Deliver();
}

void RowanSite::Deliver() {
    // A sink may freeze again while an event runs: what it holds then waits for its thaw.
    while (frozen_ == 0 && !held_.empty()) {
        std::pair<uintptr_t, uintptr_t> next = held_.front();
        held_.erase(held_.begin());
        ctrl_->OnControlEvent(next.first, next.second);
    }
}
