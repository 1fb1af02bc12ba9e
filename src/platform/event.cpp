/*
 * Builds the event from a flag and a condition variable under one mutex: Set raises the flag, and
 * Wait sleeps until it is up.
 */
#include "platform/event.h"

#include <chrono>

namespace platform {

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

Event::~Event() = default;

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    if (manual_)
        cond_.notify_all();
    else
        cond_.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

WaitResult Event::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return set_; };
    if (ms == kInfinite) {
        cond_.wait(lock, ready);
    } else if (!cond_.wait_for(lock, std::chrono::milliseconds(ms), ready)) {
        return WaitResult::TimedOut;
    }
    // Lowered under the same lock, so one Set releases one waiter; two Sets before a Wait count as
    // one.
    if (!manual_)
        set_ = false;
    return WaitResult::Signalled;
}

} // namespace platform
