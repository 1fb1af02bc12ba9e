// The property page's IPropertyPage: the dialog made from the module's own template as a child
// of the frame's window, the site and the objects the frame hands over, and the page's info.
#include "control/win32/property_page.h"

#include <new>

#include "control/module.h"
#include "platform/automation/framework.h"

namespace {

constexpr UINT kPageDialog = 200;  // the page's dialog template
constexpr UINT kPageCaption = 200; // the page's caption, its title in the frame

// The page's dialog needs no handling of its own: it holds one static text.
INT_PTR CALLBACK PageProc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// The module that holds the page's resources: the control's own, not the host program's.
HMODULE OwnModule() {
    return automation::ModuleHandle(reinterpret_cast<const void*>(&PageProc));
}

HRESULT LastError() {
    DWORD e = GetLastError();
    return e == 0 ? E_FAIL : HRESULT_FROM_WIN32(e);
}

HWND CreatePageDialog(HWND parent) {
    return CreateDialogParamW(OwnModule(), MAKEINTRESOURCEW(kPageDialog), parent, PageProc, 0);
}

// The dialog's size in pixels: the template's size in dialog units as the system converts it
// with the template's font, measured on a message-only instance of the dialog.
HRESULT PageSize(SIZE* size) {
    HWND probe = CreatePageDialog(HWND_MESSAGE);
    if (probe == nullptr)
        return LastError();
    RECT r{};
    GetWindowRect(probe, &r);
    DestroyWindow(probe);
    size->cx = r.right - r.left;
    size->cy = r.bottom - r.top;
    return S_OK;
}

// The page's caption from the string table, in memory the frame frees.
HRESULT PageTitle(LPOLESTR* title) {
    const WCHAR* text = nullptr;
    int n = LoadStringW(OwnModule(), kPageCaption, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || text == nullptr)
        return LastError();
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((n + 1) * sizeof(OLECHAR)));
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    for (int i = 0; i < n; i++)
        copy[i] = text[i];
    copy[n] = 0;
    *title = copy;
    return S_OK;
}

void Place(HWND window, const RECT& r) {
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

RowanPropertyPage::~RowanPropertyPage() {
    if (dialog_ != nullptr)
        DestroyWindow(dialog_);
    if (site_ != nullptr)
        site_->Release();
    ReleaseObjects();
}

HRESULT RowanPropertyPage::QueryInterface(REFIID riid, void** ppv) {
    return owner_.QueryInterface(riid, ppv);
}

ULONG RowanPropertyPage::AddRef() {
    return owner_.AddRef();
}

ULONG RowanPropertyPage::Release() {
    return owner_.Release();
}

void RowanPropertyPage::ReleaseObjects() {
    for (IUnknown* o : objects_)
        o->Release();
    objects_.clear();
}

HRESULT RowanPropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    if (pPageSite == nullptr) {
        if (site_ != nullptr)
            site_->Release();
        site_ = nullptr;
        return S_OK;
    }
    if (site_ != nullptr)
        return E_UNEXPECTED; // a second site without the first one taken back
    site_ = pPageSite;
    site_->AddRef();
    return S_OK;
}

// Creates the page's dialog inside the frame at the frame's rectangle, hidden until Show. The
// page behaves the same in a modal and a modeless frame.
HRESULT RowanPropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) {
    if (pRect == nullptr)
        return E_POINTER;
    if (dialog_ != nullptr)
        return E_UNEXPECTED;
    HWND dialog = CreatePageDialog(hWndParent);
    if (dialog == nullptr)
        return LastError();
    dialog_ = dialog;
    Place(dialog_, *pRect);
    return S_OK;
}

HRESULT RowanPropertyPage::Deactivate() {
    if (dialog_ == nullptr)
        return E_UNEXPECTED;
    DestroyWindow(dialog_);
    dialog_ = nullptr;
    return S_OK;
}

HRESULT RowanPropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (pPageInfo == nullptr)
        return E_POINTER;
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    HRESULT hr = PageSize(&info.size);
    if (FAILED(hr))
        return hr;
    hr = PageTitle(&info.pszTitle);
    if (FAILED(hr))
        return hr;
    *pPageInfo = info; // no description, no help file
    return S_OK;
}

// Keeps the objects the page is shown for, in place of any kept before; none releases them.
HRESULT RowanPropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    if (cObjects > 0 && ppUnk == nullptr)
        return E_POINTER;
    for (ULONG i = 0; i < cObjects; i++)
        if (ppUnk[i] == nullptr)
            return E_POINTER;
    std::vector<IUnknown*> kept;
    try {
        kept.assign(ppUnk, ppUnk + cObjects);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (IUnknown* o : kept)
        o->AddRef();
    ReleaseObjects();
    objects_.swap(kept);
    return S_OK;
}

HRESULT RowanPropertyPage::Show(UINT nCmdShow) {
    if (dialog_ == nullptr)
        return E_UNEXPECTED;
    ShowWindow(dialog_, static_cast<int>(nCmdShow));
    return S_OK;
}

HRESULT RowanPropertyPage::Move(LPCRECT pRect) {
    if (pRect == nullptr)
        return E_POINTER;
    if (dialog_ == nullptr)
        return E_UNEXPECTED;
    Place(dialog_, *pRect);
    return S_OK;
}

HRESULT RowanPropertyPage::IsPageDirty() {
    return S_FALSE;
}

HRESULT RowanPropertyPage::Apply() {
    return owner_.Apply();
}

// No help of the page's own: the frame falls back to the page info, which names no help file.
HRESULT RowanPropertyPage::Help(LPCOLESTR) {
    return E_NOTIMPL;
}

// Keyboard navigation inside the page's dialog; other messages are the frame's.
HRESULT RowanPropertyPage::TranslateAccelerator(MSG* pMsg) {
    if (pMsg == nullptr)
        return E_POINTER;
    if (dialog_ != nullptr && IsDialogMessageW(dialog_, pMsg))
        return S_OK;
    return S_FALSE;
}
