// The control in containers: sited by Wine's ATL host (a container none of us wrote) and by a
// small container written here from the COM documentation, which activates it in place, moves
// and draws it, persists it through a stream and a property bag, quick-activates it with an
// event sink and freezes its events. The module is registered by the test fixture.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "com_helpers.h"
#include "control/ids.h"

namespace {

using comtest::As;
using comtest::Counted;
using comtest::Event;
using comtest::EventSink;
using comtest::I4;
using comtest::IdOf;
using comtest::Text;

// ---- message pumping

// Dispatches this thread's messages until `cond` holds or `ms` pass; whether it holds.
bool PumpUntil(const std::function<bool()>& cond, DWORD ms = 10000) {
    // The deadline is taken from the steady clock, so a change of the system time neither
    // stretches nor cuts the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        MSG m;
        // The queue is emptied before the condition is looked at, so the condition sees the effect
        // of what was already posted. This pass also runs when `ms` is 0, which is what Drain
        // relies on.
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        // The condition comes before the deadline check: a state reached by the last message
        // handled still counts, even if the time has run out meanwhile.
        if (cond())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // With no handles to wait on, this sleeps until a message of some kind reaches the thread
        // or the remaining time is over. A condition must therefore be changed by a message: a
        // change made by another thread without one is noticed at the next message or at the
        // deadline.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    }
}

// Dispatches what is queued now.
void Drain() {
    // The condition holds at once, so the pump returns after its first pass. Messages that
    // handlers post during that pass go out as well, because the inner loop runs until
    // PeekMessageW finds nothing.
    PumpUntil([] { return true; }, 0);
}

// ---- an advise sink for the OLE and view advises

class AdviseSink final : public IAdviseSinkEx, public Counted {
  public:
    // Notifications are counted rather than flagged, so a test can demand exactly one and notice a
    // repeated one.
    int viewChanges = 0;
    int closes = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // IAdviseSinkEx derives from IAdviseSink, so one pointer answers for the three interfaces.
        if (riid == IID_IUnknown || riid == IID_IAdviseSink || riid == IID_IAdviseSinkEx) {
            *ppv = static_cast<IAdviseSinkEx*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The tests keep this object on their stack and compare Refs() with 1 at the end, so a
    // reference the control failed to give back shows as a higher number.
    ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(); }
    void STDMETHODCALLTYPE OnDataChange(FORMATETC*, STGMEDIUM*) override {}
    void STDMETHODCALLTYPE OnViewChange(DWORD, LONG) override { viewChanges++; }
    void STDMETHODCALLTYPE OnRename(IMoniker*) override {}
    void STDMETHODCALLTYPE OnSave() override {}
    void STDMETHODCALLTYPE OnClose() override { closes++; }
    void STDMETHODCALLTYPE OnViewStatusChange(DWORD) override {}
};

// ---- the container's site: a client site and an in-place site on the test's window

class Site final : public IOleClientSite, public IOleInPlaceSite, public Counted {
  public:
    explicit Site(HWND window) : window_(window) {}

    // In client coordinates of the container window: 100 wide and 50 high with its corner at (10,
    // 20). The tests pass the same rectangle to DoVerb, so the activation call and
    // GetWindowContext agree on the place.
    RECT pos{10, 20, 110, 70};
    // `inPlace` and `uiActive` follow the control's state both ways, going back to false on
    // deactivation. `shown` and `saved` stay set once their call has come.
    bool inPlace = false;
    bool uiActive = false;
    bool shown = false;
    bool saved = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // Both bases bring their own IUnknown, so the cast decides which one the caller gets.
        // IUnknown is answered through IOleClientSite each time, which keeps the object's COM
        // identity a single pointer.
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *ppv = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
            *ppv = static_cast<IOleInPlaceSite*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // Reached from both successful branches; a refused interface has returned above with a
        // null pointer and no reference added.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(); }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override {
        saved = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** m) override {
        *m = nullptr;
        return E_NOTIMPL;
    }
    // The site stands alone: no container object is offered, so the control has to activate, draw
    // and close without one.
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override {
        *c = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override {
        shown = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* w) override {
        *w = window_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
        inPlace = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override {
        uiActive = true;
        return S_OK;
    }
    // Tells the control where it sits during activation. Position and clip are the same rectangle,
    // so nothing of the control is cut off, and the null table with a count of 0 means that the
    // container has no accelerators of its own.
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                               LPRECT posRect, LPRECT clipRect,
                                               LPOLEINPLACEFRAMEINFO info) override {
        *frame = nullptr; // no frame tools: the test window is all there is
        *doc = nullptr;
        *posRect = pos;
        *clipRect = pos;
        info->fMDIApp = FALSE;
        info->hwndFrame = window_;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override {
        uiActive = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
        inPlace = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  private:
    // Borrowed from the fixture, which destroys it in TearDown, after the test body and its Site
    // have ended.
    HWND window_;
};

// ---- a property bag of the test's own

class Bag final : public IPropertyBag, public Counted {
  public:
    // The bag owns the contents of these variants. The map does not free strings or objects held
    // in them, so the destructor clears each one.
    std::map<std::wstring, VARIANT> values;
    ~Bag() override {
        for (auto& v : values)
            VariantClear(&v.second);
    }
    // Takes over the contents of `v` without copying them: the bag's destructor frees them and the
    // caller must not. Write, in contrast, copies, because its argument stays with the caller.
    void Set(const wchar_t* name, VARIANT v) { values[name] = v; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
            *ppv = static_cast<IPropertyBag*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(); }
    // As a page's object tag gives it: the stored value, converted to the asked type if given.
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
        // A missing name is an error to the reader of the bag. The "no parameters" case below
        // expects the control to load from an empty bag in spite of that answer.
        auto it = values.find(name);
        if (it == values.end())
            return E_INVALIDARG;
        // The type of the incoming variant is the caller's request, so it has to be read before
        // VariantInit resets it to VT_EMPTY. Asked for VT_I4, a stored text "65536" comes back as
        // the number 65536, while "one" gives a conversion error.
        VARTYPE want = v->vt;
        VariantInit(v);
        if (want == VT_EMPTY)
            return VariantCopy(v, &it->second);
        return VariantChangeType(v, &it->second, 0, want);
    }
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* v) override {
        VARIANT copy;
        VariantInit(&copy);
        // The copy is made first, so a failed one leaves the bag as it was.
        HRESULT hr = VariantCopy(&copy, v);
        if (SUCCEEDED(hr)) {
            // Frees what the name held before. For a new name the map has just made a zeroed
            // entry, which is VT_EMPTY, and clearing that does nothing.
            VariantClear(&values[name]);
            values[name] = copy;
        }
        return hr;
    }
};

// ---- the control

IUnknown* CreateControl() {
    // The caller owns the one reference returned. Null means that creation failed, which
    // ExpectControlGone reads as a sign that the previous control still lives.
    IUnknown* u = nullptr;
    if (FAILED(CoCreateInstance(CLSID_zek_rowan, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&u))))
        return nullptr;
    return u;
}

// A property's value, or -99 when it cannot be read.
LONG GetLong(IUnknown* control, const wchar_t* name) {
    IDispatch* d = As<IDispatch>(control, IID_IDispatch);
    if (d == nullptr)
        return -99;
    VARIANT v;
    VariantInit(&v);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    HRESULT hr = d->Invoke(IdOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                           &none, &v, nullptr, nullptr);
    d->Release();
    // The type is checked as well as the result code: a property that comes back as anything but
    // VT_I4 also reads as -99.
    return SUCCEEDED(hr) && v.vt == VT_I4 ? v.lVal : -99;
}

// Automation wants the new value of a property put passed as an argument named DISPID_PROPERTYPUT,
// so the single argument is counted both as an argument and as a named one. The result code is
// returned for the test to judge.
HRESULT PutLong(IUnknown* control, const wchar_t* name, LONG value) {
    IDispatch* d = As<IDispatch>(control, IID_IDispatch);
    VARIANT v = I4(value);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS one = {&v, &named, 1, 1};
    HRESULT hr = d->Invoke(IdOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &one,
                           nullptr, nullptr, nullptr);
    d->Release();
    return hr;
}

// Calls a method with the given arguments (first to last); its long result, or -99.
LONG Call(IUnknown* control, const wchar_t* name, std::vector<VARIANT> args = {}) {
    IDispatch* d = As<IDispatch>(control, IID_IDispatch);
    // IDispatch takes positional arguments last to first. LinkUpAndDown passes {ip, port}, which
    // arrives here as rgvarg[0] = port and rgvarg[1] = ip. The variants are copied flat, so memory
    // that a by-reference argument points to must outlive the Invoke.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS p = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = d->Invoke(IdOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, &r,
                           nullptr, nullptr);
    d->Release();
    return SUCCEEDED(hr) && r.vt == VT_I4 ? r.lVal : -99;
}

// A listening TCP socket on 127.0.0.1: the peer end of a server link, which opening and closing
// the link turns into the control's link events.
class Listener {
  public:
    Listener() {
        // Winsock has to be started before the first socket call. The destructor undoes the steps
        // in reverse, closing the socket before WSACleanup.
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Zeroed, so the port asked for is 0 and the system picks a free one; getsockname then
        // tells which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        // The chain stops at the first failure and `port` keeps its 0, which the tests check for
        // before they use the listener.
        if (bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s_, 4) == 0 &&
            getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() {
        closesocket(s_);
        WSACleanup();
    }
    // Nothing accepts the connections. The TCP stack completes them into the backlog of 4, which
    // is enough for a client's connect to succeed, and the frozen-events test makes two to one
    // listener.
    int port = 0;

  private:
    SOCKET s_;
};

// Opens and closes a server link to `l` through the control's methods: each posts a link event
// (type 100, id 0 up and 1 down) to the control's window before it returns.
void LinkUpAndDown(IUnknown* control, const Listener& l) {
    // The address is passed by reference, so this local array must live until the call returns.
    // The variant owns nothing and needs no clearing.
    char address[] = "127.0.0.1";
    VARIANT ip;
    VariantInit(&ip);
    ip.vt = VT_BYREF | VT_I1;
    ip.pcVal = address;
    // An EXPECT, not an ASSERT: if the connect gives another result the failure is recorded and
    // KWEL_Close is still called.
    EXPECT_EQ(Call(control, L"KWEL_Connect", {ip, I4(l.port)}), 0);
    Call(control, L"KWEL_Close");
}

// Searches the whole list, so the order of events and others between them do not matter here. A
// test that cares about order looks at the list itself.
bool SawLink(const EventSink& sink, LONG id) {
    for (const Event& e : sink.events)
        if (e.id == 2 && e.type == 100 && e.msgId == id)
            return true;
    return false;
}

// ---- the fixture: OLE on this thread and a top-level window for the container

class EmbedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        // A static, so the window class is registered once in the process however many tests run.
        // A second RegisterClassW with the same name would fail and return 0, which the next check
        // would report.
        static const ATOM cls = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"ZekEmbedTestContainer";
            return RegisterClassW(&wc);
        }();
        ASSERT_NE(cls, 0);
        window_ =
            CreateWindowExW(0, L"ZekEmbedTestContainer", L"container", WS_OVERLAPPEDWINDOW, 0, 0,
                            400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        // Wine makes top-level windows only with a display driver: scripts/test sets the null
        // driver (HKCU\Software\Wine\Drivers, Graphics = "null") in its prefix.
        ASSERT_NE(window_, nullptr) << "no top-level window: is Wine's null display driver set?";
        // IsWindowVisible is true for a child only if its ancestors are visible too, so without
        // this the visibility checks on the control's window would fail whatever the control did.
        // SW_SHOWNA shows the window without activating it.
        ShowWindow(window_, SW_SHOWNA);
    }
    void TearDown() override {
        if (window_ != nullptr)
            DestroyWindow(window_);
        // Messages left by the window's destruction are dispatched while OLE is still initialised
        // on this thread.
        Drain();
        OleUninitialize();
    }

    // After the test's last reference went: the control is gone when a new one can be made
    // (the module serves one control at a time).
    static void ExpectControlGone() {
        IUnknown* next = CreateControl();
        EXPECT_NE(next, nullptr) << "the previous control is still alive";
        if (next != nullptr) {
            // The probe must itself go away completely, or it would be the control that blocks the
            // next creation.
            EXPECT_EQ(next->Release(), 0u);
        }
    }

    HWND window_ = nullptr;
};

// ---- Wine's ATL host

TEST_F(EmbedTest, WinesAtlHostSitesTheControlByProgIdAndLetsItGo) {
    HMODULE atl = LoadLibraryW(L"atl.dll");
    ASSERT_NE(atl, nullptr);
    auto init = reinterpret_cast<BOOL(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
    auto getControl = reinterpret_cast<HRESULT(WINAPI*)(HWND, IUnknown**)>(
        reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxGetControl")));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(getControl, nullptr);
    // This registers the AtlAxWin window class, so it has to come before the window below is made.
    // That window's text is the ProgID the host uses to create the control.
    ASSERT_TRUE(init());

    HWND host =
        CreateWindowExW(0, L"AtlAxWin", L"ZEK_ROWAN.zek_rowanCtrl.1", WS_CHILD | WS_VISIBLE, 0, 0,
                        200, 100, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
    IUnknown* control = nullptr;
    // The pointer comes with a reference of its own, given back further down before the host is
    // destroyed; otherwise the control would outlive its host and ExpectControlGone would fail.
    ASSERT_EQ(getControl(host, &control), S_OK);
    ASSERT_NE(control, nullptr);
    // It is our control: its class, and a property read through its dispatch interface.
    IPersist* persist = As<IPersist>(control, IID_IPersist);
    ASSERT_NE(persist, nullptr);
    CLSID id{};
    EXPECT_EQ(persist->GetClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualCLSID(id, CLSID_zek_rowan));
    persist->Release();
    EXPECT_EQ(GetLong(control, L"iTimeOut"), 7000);
    // The host activated it in place: its window is a child of the host's.
    IOleInPlaceObject* inPlace = As<IOleInPlaceObject>(control, IID_IOleInPlaceObject);
    ASSERT_NE(inPlace, nullptr);
    HWND own = nullptr;
    EXPECT_EQ(inPlace->GetWindow(&own), S_OK);
    EXPECT_TRUE(own != nullptr && IsChild(host, own));
    inPlace->Release();
    control->Release();

    DestroyWindow(host);
    Drain();
    ExpectControlGone();
    // Last, because the host window's procedure is in this library and was needed while the window
    // was being destroyed.
    FreeLibrary(atl);
}

// ---- the container of this test

TEST_F(EmbedTest, InPlaceActivationMakesAChildWindowThatDrawingHides) {
    Site site(window_);
    IUnknown* control = CreateControl();
    ASSERT_NE(control, nullptr);
    IOleObject* ole = As<IOleObject>(control, IID_IOleObject);
    ASSERT_NE(ole, nullptr);
    DWORD misc = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    EXPECT_EQ(misc, 0x20191u);
    // The 0x20000 bit of 0x20191 is this flag: the control asks for its site before anything else
    // is done with it, and the call order that follows obeys that.
    ASSERT_TRUE(misc & OLEMISC_SETCLIENTSITEFIRST);
    EXPECT_EQ(ole->SetClientSite(&site), S_OK);
    IOleClientSite* back = nullptr;
    EXPECT_EQ(ole->GetClientSite(&back), S_OK);
    EXPECT_EQ(back, static_cast<IOleClientSite*>(&site));
    // GetClientSite hands out a counted reference. Keeping it would leave the site's count above 1
    // at the end of the test.
    back->Release();
    EXPECT_EQ(ole->SetHostNames(L"test", L"control"), S_OK);

    IOleInPlaceObject* inPlace = As<IOleInPlaceObject>(control, IID_IOleInPlaceObject);
    ASSERT_NE(inPlace, nullptr);
    HWND own = nullptr;
    EXPECT_EQ(inPlace->GetWindow(&own), E_FAIL); // not active yet

    // This verb stops at in-place activation, so `uiActive` stays false. OLEIVERB_SHOW, used
    // further down, goes on to UI activation.
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, window_, &site.pos), S_OK);
    EXPECT_TRUE(site.inPlace);
    EXPECT_FALSE(site.uiActive);
    EXPECT_TRUE(site.shown);
    ASSERT_EQ(inPlace->GetWindow(&own), S_OK);
    EXPECT_EQ(GetParent(own), window_);
    EXPECT_TRUE(IsWindowVisible(own));
    auto rectOf = [&](HWND w) {
        RECT r;
        GetWindowRect(w, &r);
        // GetWindowRect answers in screen coordinates, while the site's rectangle is relative to
        // the container. Mapping the RECT as two points converts both corners at once and makes
        // the two comparable.
        MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    RECT r = rectOf(own);
    EXPECT_TRUE(EqualRect(&r, &site.pos))
        << r.left << "," << r.top << " " << r.right << "," << r.bottom;
    RECT moved{30, 40, 230, 90};
    EXPECT_EQ(inPlace->SetObjectRects(&moved, &moved), S_OK);
    r = rectOf(own);
    EXPECT_TRUE(EqualRect(&r, &moved));

    // Drawing hides the window, through the view object on a memory DC and through painting.
    IViewObject2* view = As<IViewObject2>(control, IID_IViewObject2);
    ASSERT_NE(view, nullptr);
    // The two refused draws come first, each followed by a check that the window is still visible.
    // Thus the successful draw below is shown to be what hides it.
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, 0),
              E_INVALIDARG);
    EXPECT_TRUE(IsWindowVisible(own)); // no device context: nothing done
    HDC dc = CreateCompatibleDC(nullptr);
    RECTL bounds{0, 0, 100, 50};
    EXPECT_EQ(
        view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
        DV_E_DVASPECT);
    EXPECT_TRUE(IsWindowVisible(own));
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr,
                         nullptr, 0),
              S_OK);
    EXPECT_FALSE(IsWindowVisible(own));
    DeleteDC(dc);
    // Shown again by hand and then invalidated, so that this time painting has to do the hiding.
    // The paint message comes through the queue, hence the pump instead of an immediate check.
    ShowWindow(own, SW_SHOWNA);
    InvalidateRect(own, nullptr, TRUE);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(own); })) << "a paint left it shown";
    SIZEL extent{};
    EXPECT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent), S_OK);
    EXPECT_GT(extent.cx, 0);

    // UI activation, then leaving activation takes the window away.
    EXPECT_EQ(ole->DoVerb(OLEIVERB_UIACTIVATE, nullptr, &site, 0, window_, &site.pos), S_OK);
    EXPECT_TRUE(site.uiActive);
    // Deactivation goes in two steps: the first ends UI activation and leaves the control active
    // in place, the second ends that too and destroys the window.
    EXPECT_EQ(inPlace->UIDeactivate(), S_OK);
    EXPECT_FALSE(site.uiActive);
    EXPECT_TRUE(site.inPlace);
    EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
    EXPECT_FALSE(site.inPlace);
    EXPECT_FALSE(IsWindow(own));

    // Active again, then closed and unsited: every reference to the site and the control goes.
    EXPECT_EQ(ole->DoVerb(OLEIVERB_SHOW, nullptr, &site, 0, window_, &site.pos), S_OK);
    EXPECT_TRUE(site.uiActive);
    ASSERT_EQ(inPlace->GetWindow(&own), S_OK);
    // Close has to do the whole deactivation by itself: neither UIDeactivate nor InPlaceDeactivate
    // was called since the verb above.
    EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_FALSE(site.inPlace);
    EXPECT_FALSE(IsWindow(own));
    EXPECT_EQ(ole->SetClientSite(nullptr), S_OK);
    // The other interface pointers go first, so that the release of `control` is the last one and
    // its result of 0 proves that no reference remains. The site's count of 1 shows the same from
    // the other side.
    view->Release();
    inPlace->Release();
    ole->Release();
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_EQ(site.Refs(), 1u);
    ExpectControlGone();
}

// The verbs run in table order on one control, so each row starts from the window state the row
// before it left.
TEST_F(EmbedTest, VerbsExtentAdvisesAndTypeOfTheOleObject) {
    Site site(window_);
    AdviseSink sink;
    IUnknown* control = CreateControl();
    ASSERT_NE(control, nullptr);
    IOleObject* ole = As<IOleObject>(control, IID_IOleObject);
    ASSERT_NE(ole, nullptr);
    // No site, no activation.
    EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, window_, &site.pos),
              E_UNEXPECTED);

    ole->SetClientSite(&site);
    // `visible` is the state after the verb, not a change it makes. OLEIVERB_OPEN and
    // OLEIVERB_DISCARDUNDOSTATE do nothing but refuse, and expect true because the OLEIVERB_SHOW
    // row left the window visible; moved behind OLEIVERB_HIDE they would have to expect false.
    struct Verb {
        LONG verb;
        HRESULT hr;
        bool visible;
    } verbs[] = {
        {OLEIVERB_PRIMARY, S_OK, true},
        {OLEIVERB_HIDE, S_OK, false},
        {OLEIVERB_SHOW, S_OK, true},
        {OLEIVERB_OPEN, E_NOTIMPL, true},
        {OLEIVERB_DISCARDUNDOSTATE, E_NOTIMPL, true},
        {7, OLEOBJ_S_INVALIDVERB, true}, // an unknown positive verb acts as the primary one
    };
    IOleInPlaceObject* inPlace = As<IOleInPlaceObject>(control, IID_IOleInPlaceObject);
    for (const Verb& v : verbs) {
        EXPECT_EQ(ole->DoVerb(v.verb, nullptr, &site, 0, window_, &site.pos), v.hr) << v.verb;
        HWND own = nullptr;
        // This has to succeed after OLEIVERB_HIDE as well: hiding keeps the window and the
        // activation.
        ASSERT_EQ(inPlace->GetWindow(&own), S_OK) << v.verb;
        EXPECT_EQ(IsWindowVisible(own) != FALSE, v.visible) << v.verb;
    }
    inPlace->Release();
    IEnumOLEVERB* verbList = nullptr;
    EXPECT_EQ(ole->EnumVerbs(&verbList), OLEOBJ_E_NOVERBS);

    CLSID id{};
    EXPECT_EQ(ole->GetUserClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualCLSID(id, CLSID_zek_rowan));
    LPOLESTR type = nullptr;
    ASSERT_EQ(ole->GetUserType(USERCLASSTYPE_FULL, &type), S_OK);
    EXPECT_EQ(std::wstring(type), L"zek_rowan Control");
    CoTaskMemFree(type);

    // Extents are in HIMETRIC units of 0.01 mm, so this is 50 mm by 20 mm. The values have to come
    // back unchanged, without a rounding through pixels.
    SIZEL size{5000, 2000}, got{};
    EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &got), S_OK);
    EXPECT_EQ(got.cx, 5000);
    EXPECT_EQ(got.cy, 2000);
    EXPECT_EQ(ole->SetExtent(DVASPECT_ICON, &size), DV_E_DVASPECT);
    EXPECT_EQ(ole->SetColorScheme(nullptr), S_OK);

    // An OLE advise hears the close; a changed setting has the site save the object.
    DWORD cookie = 0;
    ASSERT_EQ(ole->Advise(&sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(PutLong(control, L"iTimeOut", 1234), S_OK);
    EXPECT_EQ(ole->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
    EXPECT_EQ(sink.closes, 1);
    EXPECT_TRUE(site.saved);
    EXPECT_EQ(ole->Unadvise(cookie), S_OK);
    // The second call with the same cookie is refused, which shows that the first really removed
    // the connection.
    EXPECT_EQ(ole->Unadvise(cookie), OLE_E_NOCONNECTION);

    IOleControl* oc = As<IOleControl>(control, IID_IOleControl);
    ASSERT_NE(oc, nullptr);
    CONTROLINFO info{};
    info.cb = sizeof info;
    EXPECT_EQ(oc->GetControlInfo(&info), S_OK);
    EXPECT_EQ(info.cAccel, 0);
    EXPECT_EQ(oc->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK);
    oc->Release();
    IOleInPlaceActiveObject* active =
        As<IOleInPlaceActiveObject>(control, IID_IOleInPlaceActiveObject);
    ASSERT_NE(active, nullptr);
    MSG key{};
    // S_FALSE says that the control did not take the key, so the container may go on handling it.
    EXPECT_EQ(active->TranslateAccelerator(&key), S_FALSE);
    active->Release();

    ole->SetClientSite(nullptr);
    ole->Release();
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_EQ(site.Refs(), 1u);
    EXPECT_EQ(sink.Refs(), 1u);
    ExpectControlGone();
}

// The property frame a verb opens is modal: a timer of the test's thread finds it, notes it and
// cancels it (or closes whatever is open after the deadline).
struct FrameWatch {
    bool seen = false;
    ULONGLONG deadline = 0;
};
// A timer callback gets no argument of the test's own, so the watch is reached through this
// global. It is set before the timer starts and cleared after it is killed. Timer and test share
// one thread, so no lock is needed.
FrameWatch* g_frameWatch = nullptr;

void CALLBACK WatchFrame(HWND, UINT, UINT_PTR, DWORD) {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM) -> BOOL {
            // Longer class names are cut to 15 characters, which does no harm to the comparison:
            // the container's name arrives as "ZekEmbedTestCon" and still differs from the dialog
            // class "#32770".
            wchar_t cls[16] = {};
            GetClassNameW(w, cls, 16);
            if (!IsWindowVisible(w) || std::wstring(cls) != L"#32770") {
                // Past the deadline every visible window of the thread that is not a dialog is
                // asked to close, one after the other, as returning TRUE keeps the enumeration
                // going. This keeps an unexpected modal window from holding the test for good.
                if (GetTickCount64() > g_frameWatch->deadline && IsWindowVisible(w))
                    PostMessageW(w, WM_CLOSE, 0, 0);
                return TRUE;
            }
            g_frameWatch->seen = true;
            // Has the effect of pressing Cancel. The message is posted, so this callback returns
            // before the dialog handles it.
            PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
            return FALSE;
        },
        0);
}

TEST_F(EmbedTest, ThePropertiesVerbShowsThePageInTheSystemsFrame) {
    Site site(window_);
    IUnknown* control = CreateControl();
    ASSERT_NE(control, nullptr);
    IOleObject* ole = As<IOleObject>(control, IID_IOleObject);
    ASSERT_NE(ole, nullptr);
    ole->SetClientSite(&site);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, window_, &site.pos), S_OK);
    FrameWatch watch;
    watch.deadline = GetTickCount64() + 30000;
    g_frameWatch = &watch;
    // Must be started before the verb, which does not return until the frame is closed. With no
    // window given, the timer's messages go to the thread's queue, where the frame's modal loop
    // dispatches them and so calls WatchFrame about every 50 ms.
    UINT_PTR timer = SetTimer(nullptr, 0, 50, WatchFrame);
    ASSERT_NE(timer, 0u);
    EXPECT_EQ(ole->DoVerb(OLEIVERB_PROPERTIES, nullptr, &site, 0, window_, &site.pos), S_OK);
    KillTimer(nullptr, timer);
    g_frameWatch = nullptr;
    EXPECT_TRUE(watch.seen) << "no property frame showed";
    ole->Close(OLECLOSE_NOSAVE);
    ole->SetClientSite(nullptr);
    ole->Release();
    EXPECT_EQ(control->Release(), 0u); // the frame gave every reference back
    EXPECT_EQ(site.Refs(), 1u);
    ExpectControlGone();
}

// The bytes a stream holds from its start.
std::vector<BYTE> StreamBytes(IStream* s) {
    // Works for streams made on global memory, as StreamOf makes them. The handle still belongs to
    // the stream and is not freed here.
    HGLOBAL h = nullptr;
    GetHGlobalFromStream(s, &h);
    STATSTG st{};
    s->Stat(&st, STATFLAG_NONAME);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    // The length is taken from Stat, because the memory block can be larger than the stream's
    // contents. The copy does not depend on where the stream's position stands and does not move
    // it.
    std::vector<BYTE> out(p, p + st.cbSize.QuadPart);
    GlobalUnlock(h);
    return out;
}

IStream* StreamOf(const std::vector<BYTE>& bytes) {
    IStream* s = nullptr;
    // TRUE makes the stream free its memory with its last release, so the caller has just the
    // stream to release.
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    ULONG n = 0;
    if (!bytes.empty())
        s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &n);
    LARGE_INTEGER zero{};
    // Writing leaves the position at the end, where a reader would find nothing, so it goes back
    // to the start.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
}

TEST_F(EmbedTest, StreamHoldsTheVersionOnlyAndRefusesAShortOrForeignOne) {
    IUnknown* control = CreateControl();
    ASSERT_NE(control, nullptr);
    IPersistStreamInit* ps = As<IPersistStreamInit>(control, IID_IPersistStreamInit);
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->InitNew(), S_OK);
    EXPECT_EQ(ps->InitNew(), E_UNEXPECTED); // initialised once
    EXPECT_EQ(ps->IsDirty(), S_FALSE);
    EXPECT_EQ(PutLong(control, L"iTimeOut", 1234), S_OK);
    EXPECT_EQ(ps->IsDirty(), S_OK);
    ULARGE_INTEGER max{};
    EXPECT_EQ(ps->GetSizeMax(&max), S_OK);
    EXPECT_EQ(max.QuadPart, 4u);
    IStream* saved = StreamOf({});
    // The TRUE asks for the dirty flag to be cleared by the save, which the next check confirms.
    EXPECT_EQ(ps->Save(saved, TRUE), S_OK);
    EXPECT_EQ(ps->IsDirty(), S_FALSE);
    // The four bytes are one little-endian number, 0x00010000: the high word is the major version
    // 1, the low word the minor version 0. The timeout of 1234 set above is not in it.
    EXPECT_EQ(StreamBytes(saved), (std::vector<BYTE>{0x00, 0x00, 0x01, 0x00}));
    IStream* again = StreamOf({0x00, 0x00, 0x01, 0x00});
    EXPECT_EQ(ps->Load(again), E_UNEXPECTED); // already initialised
    again->Release();
    ps->Release();
    // The control has to be gone before the cases start, as the module serves one at a time.
    EXPECT_EQ(control->Release(), 0u);

    // A new control from that stream: loaded, with every setting at its default.
    struct Case {
        // The version decides the result. {0x05, 0x00, 0x01, 0x00} reads as 0x00010005, major 1
        // with a later minor, and loads; 0x00020000 and 0x00000000 have another major and are
        // refused, as is a stream too short for four bytes.
        const char* what;
        std::vector<BYTE> bytes;
        HRESULT hr;
    } cases[] = {
        {"saved", StreamBytes(saved), S_OK},
        {"a later minor version", {0x05, 0x00, 0x01, 0x00}, S_OK},
        {"empty", {}, E_FAIL},
        {"three bytes", {0x00, 0x00, 0x01}, E_FAIL},
        {"major 2", {0x00, 0x00, 0x02, 0x00}, E_FAIL},
        {"major 0", {0x00, 0x00, 0x00, 0x00}, E_FAIL},
    };
    // The first case has copied the bytes out already, so the stream is no longer needed.
    saved->Release();
    for (const Case& c : cases) {
        control = CreateControl();
        ASSERT_NE(control, nullptr) << c.what;
        ps = As<IPersistStreamInit>(control, IID_IPersistStreamInit);
        IStream* s = StreamOf(c.bytes);
        EXPECT_EQ(ps->Load(s), c.hr) << c.what;
        s->Release();
        // Also holds for the "saved" case, although the control that wrote that stream had its
        // timeout at 1234: settings do not travel with the stream.
        EXPECT_EQ(GetLong(control, L"iTimeOut"), 7000) << c.what;
        EXPECT_EQ(ps->IsDirty(), S_FALSE) << c.what;
        // A refused load leaves the control to be initialised still.
        EXPECT_EQ(ps->InitNew(), c.hr == S_OK ? E_UNEXPECTED : S_OK) << c.what;
        ps->Release();
        EXPECT_EQ(control->Release(), 0u) << c.what;
    }
}

TEST_F(EmbedTest, PropertyBagHoldsTheVersionAndAnEmptyBagLoads) {
    Bag saved;
    IUnknown* control = CreateControl();
    ASSERT_NE(control, nullptr);
    IPersistPropertyBag* pb = As<IPersistPropertyBag>(control, IID_IPersistPropertyBag);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->InitNew(), S_OK);
    EXPECT_EQ(pb->Save(&saved, TRUE, TRUE), S_OK);
    // Exactly one property, though the save was asked for all of them: the settings are not
    // written.
    ASSERT_EQ(saved.values.size(), 1u);
    const VARIANT& v = saved.values[L"_Version"];
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 0x10000);
    pb->Release();
    EXPECT_EQ(control->Release(), 0u);

    struct Case {
        // `fill` runs on a fresh bag for each case. The first case goes through Write and so
        // leaves the variant in `saved` its own; the others hand theirs over with Set. The text
        // "65536" is the same number as 0x10000 and loads, while 0x20000 is major 2 and does not.
        const char* what;
        std::function<void(Bag&)> fill;
        HRESULT hr;
    } cases[] = {
        {"saved", [&](Bag& b) { b.Write(L"_Version", &saved.values[L"_Version"]); }, S_OK},
        {"no parameters", [](Bag&) {}, S_OK},
        {"the version as text", [](Bag& b) { b.Set(L"_Version", Text("65536")); }, S_OK},
        {"major 2", [](Bag& b) { b.Set(L"_Version", I4(0x20000)); }, E_FAIL},
        {"no number", [](Bag& b) { b.Set(L"_Version", Text("one")); }, E_FAIL},
    };
    for (const Case& c : cases) {
        Bag bag;
        c.fill(bag);
        control = CreateControl();
        ASSERT_NE(control, nullptr) << c.what;
        pb = As<IPersistPropertyBag>(control, IID_IPersistPropertyBag);
        EXPECT_EQ(pb->Load(&bag, nullptr), c.hr) << c.what;
        EXPECT_EQ(GetLong(control, L"iTimeOut"), 7000) << c.what;
        pb->Release();
        EXPECT_EQ(control->Release(), 0u) << c.what;
        // The bag is declared in the loop before the control is made and outlives it; a count of 1
        // shows that the control kept no reference from the load.
        EXPECT_EQ(bag.Refs(), 1u) << c.what;
    }
}

TEST_F(EmbedTest, QuickActivateAdvisesTheSinkItIsGivenAndNamesThePage) {
    Site site(window_);
    AdviseSink view;
    EventSink events(DIID__Dzek_rowanEvents);
    Listener peer;
    ASSERT_NE(peer.port, 0);
    IUnknown* control = CreateControl();
    ASSERT_NE(control, nullptr);
    IQuickActivate* qa = As<IQuickActivate>(control, IID_IQuickActivate);
    ASSERT_NE(qa, nullptr);
    QACONTAINER container{};
    container.cbSize = sizeof container;
    container.pClientSite = &site;
    container.pAdviseSink = &view;
    container.pUnkEventSink = static_cast<IDispatch*>(&events);
    QACONTROL out{};
    out.cbSize = sizeof out;
    // A copy that differs in its stated size alone, so the size must be the reason for the
    // refusal. The complete structure is then accepted by the same control, which shows that the
    // refused call left it unsited and usable.
    QACONTAINER tooShort = container;
    tooShort.cbSize = 8;
    EXPECT_EQ(qa->QuickActivate(&tooShort, &out), E_INVALIDARG);
    ASSERT_EQ(qa->QuickActivate(&container, &out), S_OK);
    EXPECT_EQ(out.dwMiscStatus, 0x20191u);
    EXPECT_EQ(out.dwViewStatus, 0u);
    EXPECT_NE(out.dwEventCookie, 0u);
    SIZEL size{3000, 1000}, got{};
    EXPECT_EQ(qa->SetContentExtent(&size), S_OK);
    EXPECT_EQ(qa->GetContentExtent(&got), S_OK);
    EXPECT_EQ(got.cx, 3000);
    qa->Release();

    // Sited: the client site is the one given, the view's sink too.
    IOleObject* ole = As<IOleObject>(control, IID_IOleObject);
    IOleClientSite* back = nullptr;
    ole->GetClientSite(&back);
    EXPECT_EQ(back, static_cast<IOleClientSite*>(&site));
    back->Release();
    IViewObject2* vo = As<IViewObject2>(control, IID_IViewObject2);
    IAdviseSink* viewBack = nullptr;
    DWORD aspects = 0;
    EXPECT_EQ(vo->GetAdvise(&aspects, nullptr, &viewBack), S_OK);
    EXPECT_EQ(viewBack, static_cast<IAdviseSink*>(&view));
    EXPECT_EQ(aspects, static_cast<DWORD>(DVASPECT_CONTENT));
    viewBack->Release();
    // ADVF_PRIMEFIRST asks for one notification at once. A count of exactly 1 therefore also shows
    // that nothing was notified before it. The null sink set next ends the connection.
    EXPECT_EQ(vo->SetAdvise(DVASPECT_CONTENT, ADVF_PRIMEFIRST, &view), S_OK);
    EXPECT_EQ(view.viewChanges, 1);
    EXPECT_EQ(vo->SetAdvise(DVASPECT_CONTENT, 0, nullptr), S_OK);
    vo->Release();

    // The events connection point, found by enumeration, holds that sink under that cookie.
    IConnectionPointContainer* cpc =
        As<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(cpc->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* cp[2] = {};
    ULONG fetched = 0;
    // Two are asked for and one exists, so S_FALSE here means fewer than requested, not failure,
    // and the first slot is filled.
    EXPECT_EQ(points->Next(2, cp, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    IID iid{};
    EXPECT_EQ(cp[0]->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID__Dzek_rowanEvents));
    // Kept under its own name because the clone's Next writes over cp[0] further down. The release
    // there gives back the clone's reference; this one is released after the cookie has been used.
    IConnectionPoint* point = cp[0];
    // The enumerator's own position: reset, skipped past the end, cloned where it stands.
    EXPECT_EQ(points->Reset(), S_OK);
    // Skipping 2 in a list of 1 stops at the end. The clone takes over that position, so its first
    // Next finds nothing until it is reset.
    EXPECT_EQ(points->Skip(2), S_FALSE);
    IEnumConnectionPoints* clone = nullptr;
    ASSERT_EQ(points->Clone(&clone), S_OK);
    EXPECT_EQ(clone->Next(1, cp, nullptr), S_FALSE);
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Next(1, cp, nullptr), S_OK);
    cp[0]->Release();
    clone->Release();
    points->Release();
    cpc->Release();

    // The sink hears the control's events, and its cookie is the one the point knows it by.
    LinkUpAndDown(control, peer);
    // The events reach the control as window messages, so they need pumping. Waiting for the down
    // event, which is posted second, means that the up event can be checked without another wait.
    EXPECT_TRUE(PumpUntil([&] { return SawLink(events, 1); }));
    EXPECT_TRUE(SawLink(events, 0));
    EXPECT_EQ(point->Unadvise(out.dwEventCookie), S_OK);
    EXPECT_EQ(point->Unadvise(out.dwEventCookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(events.Refs(), 1u);
    point->Release();

    ISpecifyPropertyPages* spp = As<ISpecifyPropertyPages>(control, IID_ISpecifyPropertyPages);
    ASSERT_NE(spp, nullptr);
    CAUUID pages{};
    ASSERT_EQ(spp->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualCLSID(pages.pElems[0], CLSID_zek_rowanPropPage));
    // The page array is allocated for the caller, who frees it with the COM task allocator.
    CoTaskMemFree(pages.pElems);
    spp->Release();

    ole->Close(OLECLOSE_NOSAVE);
    ole->SetClientSite(nullptr);
    ole->Release();
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_EQ(site.Refs(), 1u);
    EXPECT_EQ(view.Refs(), 1u);
    EXPECT_EQ(events.Refs(), 1u);
    ExpectControlGone();
}

TEST_F(EmbedTest, EventPointEnumeratesItsConnections) {
    IUnknown* control = CreateControl();
    ASSERT_NE(control, nullptr);
    IConnectionPointContainer* cpc =
        As<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
    ASSERT_NE(cpc, nullptr);
    IConnectionPoint* cp = nullptr;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__Dzek_rowanEvents, &cp), S_OK);
    comtest::ExpectEnumeratesConnections(cp, DIID__Dzek_rowanEvents);
    cp->Release();
    cpc->Release();
    EXPECT_EQ(control->Release(), 0u);
    ExpectControlGone();
}

TEST_F(EmbedTest, FrozenEventsAreHeldUntilTheLastFreezeEnds) {
    EventSink events(DIID__Dzek_rowanEvents);
    Listener peer;
    ASSERT_NE(peer.port, 0);
    IUnknown* control = CreateControl();
    ASSERT_NE(control, nullptr);
    IConnectionPointContainer* cpc =
        As<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
    IConnectionPoint* cp = nullptr;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__Dzek_rowanEvents, &cp), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(static_cast<IDispatch*>(&events), &cookie), S_OK);
    IOleControl* oc = As<IOleControl>(control, IID_IOleControl);
    ASSERT_NE(oc, nullptr);

    // Freezes are counted: after two of them, one FreezeEvents(FALSE) must not yet let events
    // through.
    EXPECT_EQ(oc->FreezeEvents(TRUE), S_OK);
    EXPECT_EQ(oc->FreezeEvents(TRUE), S_OK);
    LinkUpAndDown(control, peer); // both posted before this returns
    // Dispatches the posted messages while the control is frozen. Without this, the empty list
    // would show merely that they were still waiting in the queue, not that the control held them
    // back.
    Drain();
    EXPECT_TRUE(events.events.empty());
    EXPECT_EQ(oc->FreezeEvents(FALSE), S_OK);
    Drain();
    EXPECT_TRUE(events.events.empty()); // one freeze is still on
    EXPECT_EQ(oc->FreezeEvents(FALSE), S_OK);
    // An ASSERT, because the checks below index the first two events and would read past the end
    // of a shorter list.
    ASSERT_TRUE(PumpUntil([&] { return events.events.size() >= 2; }));
    EXPECT_EQ(events.events[0].type, 100);
    EXPECT_EQ(events.events[0].msgId, 0); // up, then down
    EXPECT_EQ(events.events[1].msgId, 1);

    // A control released while frozen frees what it holds and fires none of it, though the
    // sink is still connected.
    events.events.clear();
    EXPECT_EQ(oc->FreezeEvents(TRUE), S_OK);
    LinkUpAndDown(control, peer);
    Drain();
    // The sink is deliberately not unadvised. Its count of 1 at the end shows that the dying
    // control let go of it by itself.
    oc->Release();
    cp->Release();
    cpc->Release();
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_TRUE(events.events.empty());
    EXPECT_EQ(events.Refs(), 1u);
    ExpectControlGone();
}

} // namespace
