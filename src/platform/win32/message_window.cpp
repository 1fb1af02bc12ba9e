// The posted-message window over a Win32 message-only window. Posts are real posted messages
// of the owner's thread; the window procedure hands them to the handler, whether Pump or the
// owner's own message loop dispatches them.
#include "platform/message_window.h"

#include <windows.h>

#include "platform/win32/this_module.h"

namespace platform {

namespace {

constexpr const char* kClassName = "ZekMessageWindow";
// Messages below WM_USER belong to the system: such a post travels as this private message
// with a heap copy of the original.
constexpr UINT kWrapped = WM_APP + 0x3F00;

} // namespace

struct MessageWindowProc {
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        auto* w = reinterpret_cast<MessageWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (w && msg == kWrapped) {
            auto* m = reinterpret_cast<MessageWindow::Message*>(lParam);
            MessageWindow::Message copy = *m;
            delete m;
            Deliver(w, copy.msg, copy.wParam, copy.lParam);
            return 0;
        }
        if (w && msg >= WM_USER) {
            Deliver(w, msg, wParam, static_cast<uintptr_t>(lParam));
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }

    static void Deliver(MessageWindow* w, uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
        MessageWindow::Handler h;
        {
            std::lock_guard<std::mutex> lock(w->mutex_);
            h = w->handler_;
        }
        // No lock is held while the handler runs: it may post again.
        if (h)
            h(msg, wParam, lParam);
        ++w->delivered_;
    }

    static HWND Create(MessageWindow* w) {
        static const ATOM cls = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = Proc;
            wc.hInstance = ThisModule();
            wc.lpszClassName = kClassName;
            return RegisterClassA(&wc);
        }();
        if (!cls)
            return nullptr;
        HWND h = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 ThisModule(), nullptr);
        if (h)
            SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
        return h;
    }

    // Dispatches the window's queued messages; returns how many reached the handler.
    static int Drain(MessageWindow* w) {
        const int before = w->delivered_;
        MSG m;
        while (PeekMessageA(&m, static_cast<HWND>(w->hwnd_), 0, 0, PM_REMOVE))
            DispatchMessageA(&m);
        return w->delivered_ - before;
    }
};

MessageWindow::MessageWindow() : owner_(std::this_thread::get_id()) {
    hwnd_ = MessageWindowProc::Create(this);
}

MessageWindow::~MessageWindow() {
    Close();
    // Whatever was accepted and not yet pumped still reaches the handler, which frees it.
    if (hwnd_) {
        MessageWindowProc::Drain(this);
        SetWindowLongPtrA(static_cast<HWND>(hwnd_), GWLP_USERDATA, 0);
        DestroyWindow(static_cast<HWND>(hwnd_));
    }
}

bool MessageWindow::Post(uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
    // Held across the post, so no message lands after the close that the destructor drains.
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || !hwnd_)
        return false;
    auto hwnd = static_cast<HWND>(hwnd_);
    if (msg >= WM_USER)
        return PostMessageA(hwnd, msg, wParam, static_cast<LPARAM>(lParam)) != 0;
    auto* m = new Message{msg, wParam, lParam};
    if (PostMessageA(hwnd, kWrapped, 0, reinterpret_cast<LPARAM>(m)))
        return true;
    delete m;
    return false;
}

int MessageWindow::Pump() {
    if (std::this_thread::get_id() != owner_)
        return -1;
    return MessageWindowProc::Drain(this);
}

int MessageWindow::WaitAndPump(uint32_t ms) {
    if (std::this_thread::get_id() != owner_)
        return -1;
    MSG m;
    if (!PeekMessageA(&m, static_cast<HWND>(hwnd_), 0, 0, PM_NOREMOVE))
        MsgWaitForMultipleObjectsEx(0, nullptr, ms == 0xFFFFFFFFu ? INFINITE : ms, QS_POSTMESSAGE,
                                    MWMO_INPUTAVAILABLE);
    return Pump();
}

void MessageWindow::AdoptCurrentThread() {
    if (std::this_thread::get_id() == owner_)
        return;
    owner_ = std::this_thread::get_id();
    // A window belongs to the thread that made it: make one here; the old one closes on its
    // own thread (or goes with that thread).
    HWND old = static_cast<HWND>(hwnd_);
    HWND made = MessageWindowProc::Create(this);
    std::lock_guard<std::mutex> lock(mutex_);
    hwnd_ = made;
    if (old) {
        SetWindowLongPtrA(old, GWLP_USERDATA, 0);
        PostMessageA(old, WM_CLOSE, 0, 0);
    }
}

} // namespace platform
