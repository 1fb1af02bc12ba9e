// The message window's handler and closed state, the same on every platform.
#include "platform/message_window.h"

namespace platform {

void MessageWindow::SetHandler(Handler h) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(h);
}

void MessageWindow::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

bool MessageWindow::IsClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

} // namespace platform
