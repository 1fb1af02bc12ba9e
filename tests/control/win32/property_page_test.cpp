// The control's property page as a property frame sees it: created by its class id through the
// system's COM runtime, given a site and a real control, its dialog made inside a window of the
// test's own, and shown by the system's own property frame. The module is registered by the
// test fixture before these tests run.
#include <gtest/gtest.h>
#include <string>

#include "com_helpers.h"
#include "control/ids.h"
#include "platform/automation/runtime.h"

#include <commctrl.h> // after the system's base headers, which it needs

namespace {

const std::wstring kTitle = L"常规";
const std::wstring kPlaceholder = L"待办事项: 在此对话框中放置控件属性的控件。";
// The dialog's size and its static text's place, in dialog units.
constexpr RECT kDialogUnits = {0, 0, 250, 62};
constexpr RECT kTextUnits = {7, 25, 7 + 229, 25 + 16};

ULONG Refs(IUnknown* u) {
    u->AddRef();
    return u->Release();
}

// A page site that only keeps its own reference count.
class TestSite final : public IPropertyPageSite, public comtest::Counted {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(); }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* lcid) override {
        *lcid = 2052;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** unk) override {
        *unk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
};

std::wstring ClassOf(HWND w) {
    wchar_t name[64] = {};
    GetClassNameW(w, name, 64);
    return name;
}

std::wstring TextOf(HWND w) {
    wchar_t text[256] = {};
    GetWindowTextW(w, text, 256);
    return text;
}

// A window's rectangle in its parent's client coordinates.
RECT InParent(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Show(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// The static text window showing the placeholder among `top`'s descendants, or null.
HWND FindPlaceholder(HWND top) {
    struct Search {
        HWND found = nullptr;
    } s;
    EnumChildWindows(
        top,
        [](HWND w, LPARAM p) -> BOOL {
            if (ClassOf(w) == L"Static" && TextOf(w) == kPlaceholder) {
                reinterpret_cast<Search*>(p)->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

class PropertyPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_zek_rowanPropPage, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IPropertyPage, reinterpret_cast<void**>(&page_)),
                  S_OK);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(L"ZEK_ROWAN.zek_rowanCtrl.1", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&control_)),
                  S_OK);
        parent_ = CreateWindowExW(0, L"STATIC", L"page test", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr) << "no ordinary window: " << GetLastError();
    }
    void TearDown() override {
        if (page_ != nullptr)
            page_->Release();
        if (control_ != nullptr)
            control_->Release();
        if (parent_ != nullptr)
            DestroyWindow(parent_);
        CoUninitialize();
    }
    // The page's dialog, the one child of the test's window.
    HWND Dialog() const { return GetWindow(parent_, GW_CHILD); }

    IPropertyPage* page_ = nullptr;
    IUnknown* control_ = nullptr;
    HWND parent_ = nullptr;
};

TEST_F(PropertyPageTest, PageInfoGivesTheCaptionAndTheDialogSizeInPixels) {
    EXPECT_EQ(page_->GetPageInfo(nullptr), E_POINTER);
    PROPPAGEINFO info{};
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::wstring(info.pszTitle), kTitle);
    EXPECT_EQ(info.cb, sizeof info);
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(info.pszHelpFile, nullptr);
    EXPECT_EQ(info.dwHelpContext, 0u);
    CoTaskMemFree(info.pszTitle);

    // The size is the template's 250 by 62 dialog units as the system converts them for the
    // dialog's own font.
    RECT r{0, 0, 100, 100};
    ASSERT_EQ(page_->Activate(parent_, &r, TRUE), S_OK);
    RECT px = kDialogUnits;
    ASSERT_TRUE(MapDialogRect(Dialog(), &px));
    EXPECT_EQ(info.size.cx, px.right);
    EXPECT_EQ(info.size.cy, px.bottom);
    EXPECT_GT(info.size.cx, kDialogUnits.right); // pixels, not dialog units
    EXPECT_EQ(page_->Deactivate(), S_OK);
}

TEST_F(PropertyPageTest, ActivateMakesTheDialogInsideTheParentUntilDeactivate) {
    TestSite site;
    ASSERT_EQ(page_->SetPageSite(&site), S_OK);
    EXPECT_EQ(site.Refs(), 2u);
    EXPECT_EQ(page_->SetPageSite(&site), E_UNEXPECTED); // a second site needs the first one back
    ULONG controlRefs = Refs(control_);
    ASSERT_EQ(page_->SetObjects(1, &control_), S_OK);
    EXPECT_EQ(Refs(control_), controlRefs + 1);

    RECT at{12, 34, 412, 234};
    ASSERT_EQ(page_->Activate(parent_, &at, TRUE), S_OK);
    EXPECT_EQ(page_->Activate(parent_, &at, TRUE), E_UNEXPECTED);
    HWND dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetWindow(dialog, GW_HWNDNEXT), nullptr); // one dialog only
    EXPECT_EQ(ClassOf(dialog), L"#32770");
    LONG style = GetWindowLongW(dialog, GWL_STYLE);
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_FALSE(IsWindowVisible(dialog)); // hidden until Show
    EXPECT_TRUE(SameRect(InParent(dialog), at)) << Show(InParent(dialog));
    // Its one static text, with the placeholder note at its place in the template.
    HWND text = FindPlaceholder(dialog);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(GetParent(text), dialog);
    EXPECT_EQ(GetWindow(GetWindow(dialog, GW_CHILD), GW_HWNDNEXT), nullptr);
    RECT want = kTextUnits;
    ASSERT_TRUE(MapDialogRect(dialog, &want));
    EXPECT_TRUE(SameRect(InParent(text), want)) << Show(InParent(text)) << " want " << Show(want);
    EXPECT_TRUE(GetWindowLongW(text, GWL_STYLE) & WS_GROUP);

    ASSERT_EQ(page_->Show(SW_SHOW), S_OK);
    EXPECT_TRUE(GetWindowLongW(dialog, GWL_STYLE) & WS_VISIBLE);
    RECT moved{5, 6, 305, 206};
    ASSERT_EQ(page_->Move(&moved), S_OK);
    EXPECT_TRUE(SameRect(InParent(dialog), moved)) << Show(InParent(dialog));
    ASSERT_EQ(page_->Show(SW_HIDE), S_OK);
    EXPECT_FALSE(GetWindowLongW(dialog, GWL_STYLE) & WS_VISIBLE);

    // The page edits nothing: never dirty; applying it is a success that changes nothing.
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->Help(L"C:\\"), E_NOTIMPL);
    // Keyboard navigation inside the dialog is the page's; a message elsewhere is not.
    MSG tab{text, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_EQ(page_->TranslateAccelerator(&tab), S_OK);
    MSG other{parent_, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_EQ(page_->TranslateAccelerator(&other), S_FALSE);

    ASSERT_EQ(page_->Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(Dialog(), nullptr);
    EXPECT_EQ(page_->Deactivate(), E_UNEXPECTED);
    EXPECT_EQ(page_->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(page_->Move(&at), E_UNEXPECTED);
    EXPECT_EQ(page_->TranslateAccelerator(&tab), S_FALSE);

    ASSERT_EQ(page_->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(Refs(control_), controlRefs);
    ASSERT_EQ(page_->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site.Refs(), 1u);
}

TEST_F(PropertyPageTest, NewObjectsReplaceTheOldAndBadArgumentsChangeNothing) {
    TestSite other; // any object serves as one the page is shown for
    IUnknown* both[] = {control_, &other};
    ULONG controlRefs = Refs(control_);
    ASSERT_EQ(page_->SetObjects(2, both), S_OK);
    EXPECT_EQ(Refs(control_), controlRefs + 1);
    EXPECT_EQ(other.Refs(), 2u);

    RECT at{0, 0, 10, 10};
    IUnknown* withNull[] = {control_, nullptr};
    struct Case {
        const char* what;
        HRESULT got;
        HRESULT want;
    } cases[] = {
        {"SetObjects without an array", page_->SetObjects(1, nullptr), E_POINTER},
        {"SetObjects with a null object", page_->SetObjects(2, withNull), E_POINTER},
        {"Activate without a rectangle", page_->Activate(parent_, nullptr, TRUE), E_POINTER},
        {"Move without a rectangle", page_->Move(nullptr), E_POINTER},
        {"TranslateAccelerator without a message", page_->TranslateAccelerator(nullptr), E_POINTER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_TRUE(FAILED(page_->Activate(nullptr, &at, TRUE))); // a child dialog needs a parent
    EXPECT_EQ(Refs(control_), controlRefs + 1);
    EXPECT_EQ(other.Refs(), 2u);
    EXPECT_EQ(Dialog(), nullptr);

    // The control alone now: the other object is given back.
    ASSERT_EQ(page_->SetObjects(1, &control_), S_OK);
    EXPECT_EQ(Refs(control_), controlRefs + 1);
    EXPECT_EQ(other.Refs(), 1u);
    ASSERT_EQ(page_->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(Refs(control_), controlRefs);
}

TEST_F(PropertyPageTest, FinalReleaseFreesTheDialogTheSiteAndTheObjects) {
    TestSite site;
    ULONG controlRefs = Refs(control_);
    ASSERT_EQ(page_->SetPageSite(&site), S_OK);
    ASSERT_EQ(page_->SetObjects(1, &control_), S_OK);
    RECT at{0, 0, 200, 100};
    ASSERT_EQ(page_->Activate(parent_, &at, FALSE), S_OK);
    ASSERT_EQ(page_->Show(SW_SHOW), S_OK);
    HWND dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(page_->Release(), 0u);
    page_ = nullptr;
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(site.Refs(), 1u);
    EXPECT_EQ(Refs(control_), controlRefs);
}

// What the timer finds of the system's property frame while it runs modally.
struct FrameWatch {
    ULONGLONG deadline = 0;
    bool pageShown = false;
    std::wstring tab;
    HWND frame = nullptr;
};
FrameWatch* g_watch = nullptr;

std::wstring FirstTabText(HWND frame) {
    HWND tabs = FindWindowExW(frame, nullptr, WC_TABCONTROLW, nullptr);
    if (tabs == nullptr)
        return L"<no tabs>";
    wchar_t text[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    if (!SendMessageW(tabs, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return L"<no tab>";
    return text;
}

// Looks for the frame among this thread's windows; once the page's dialog is in it, notes what
// it shows and cancels it. After the deadline it closes whatever frame there is.
void CALLBACK WatchFrame(HWND, UINT, UINT_PTR, DWORD) {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM) -> BOOL {
            if (!IsWindowVisible(w))
                return TRUE;
            if (FindPlaceholder(w) != nullptr && IsWindowVisible(FindPlaceholder(w))) {
                g_watch->pageShown = true;
                g_watch->tab = FirstTabText(w);
                g_watch->frame = w;
                PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
                return FALSE;
            }
            if (GetTickCount64() > g_watch->deadline)
                PostMessageW(w, WM_CLOSE, 0, 0);
            return TRUE;
        },
        0);
}

TEST_F(PropertyPageTest, TheSystemsPropertyFrameShowsThePage) {
    ULONG controlRefs = Refs(control_);
    FrameWatch watch;
    watch.deadline = GetTickCount64() + 30000;
    g_watch = &watch;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, WatchFrame);
    ASSERT_NE(timer, 0u);
    CLSID pages[] = {CLSID_zek_rowanPropPage};
    HRESULT hr = OleCreatePropertyFrame(parent_, 10, 10, L"zek_rowan", 1, &control_, 1, pages, 0, 0,
                                        nullptr);
    KillTimer(nullptr, timer);
    g_watch = nullptr;
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(watch.pageShown) << "the page's dialog never showed in the frame";
    EXPECT_EQ(watch.tab, kTitle);
    EXPECT_FALSE(IsWindow(watch.frame));
    // The frame gave the control back: the page released what it was given.
    EXPECT_EQ(Refs(control_), controlRefs);
}

} // namespace
