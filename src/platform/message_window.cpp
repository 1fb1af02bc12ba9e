/*
 * Carries messages from posting threads to a handler on the owner thread, through a mutex-guarded
 * queue and an eventfd that wakes the owner's poll. Post queues first and then signals. Pump and
 * WaitAndPump return -1 on a thread other than the owner; otherwise they deliver in queue order
 * and return the count.
 */
#include "platform/message_window.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

MessageWindow::MessageWindow()
    : owner_(std::this_thread::get_id()), fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MessageWindow::~MessageWindow() {
    Close();
    // Whatever was accepted and not yet pumped still reaches the handler, which frees it.
    std::deque<Message> rest;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rest.swap(queue_);
    }
    for (const auto& m : rest) {
        if (handler_)
            handler_(m.msg, m.wParam, m.lParam);
    }
    if (fd_ >= 0)
        close(fd_);
}

bool MessageWindow::Post(uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || fd_ < 0)
            return false;
        queue_.push_back(Message{msg, wParam, lParam});
    }
    uint64_t one = 1;
    ssize_t n;
    do {
        n = write(fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    return true;
}

int MessageWindow::Pump() {
    if (std::this_thread::get_id() != owner_)
        return -1;
    uint64_t counter;
    // Must come before the queue is drained: a Post after this read makes the descriptor readable
    // again, so its wake-up is kept. Reading last could clear the signal of a message still
    // queued.
    ssize_t rn = read(fd_, &counter, sizeof counter); // clears readiness; EAGAIN when none
    (void)rn;
    int delivered = 0;
    while (true) {
        Message m;
        Handler h;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty())
                break;
            m = queue_.front();
            queue_.pop_front();
            h = handler_;
        }
        // No lock is held while the handler runs: it may post again.
        if (h)
            h(m.msg, m.wParam, m.lParam);
        ++delivered;
    }
    return delivered;
}

int MessageWindow::WaitAndPump(uint32_t ms) {
    if (std::this_thread::get_id() != owner_)
        return -1;
    bool queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued = !queue_.empty();
    }
    if (queued)
        return Pump();
    pollfd p{fd_, POLLIN, 0};
    // poll takes an int in which -1 means no limit, so longer finite waits are cut to INT32_MAX.
    int timeout = ms == 0xFFFFFFFFu ? -1 : static_cast<int>(ms > INT32_MAX ? INT32_MAX : ms);
    while (poll(&p, 1, timeout) < 0 && errno == EINTR) {
    }
    return Pump();
}

void MessageWindow::AdoptCurrentThread() {
    owner_ = std::this_thread::get_id();
}

} // namespace platform
