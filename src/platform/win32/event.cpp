// Events over Win32 event objects.
#include "platform/event.h"

#include <windows.h>

namespace platform {

Event::Event(bool manualReset, bool initiallySet)
    : handle_(CreateEventA(nullptr, manualReset, initiallySet, nullptr)) {}

Event::~Event() {
    if (handle_)
        CloseHandle(handle_);
}

void Event::Set() {
    SetEvent(handle_);
}

void Event::Reset() {
    ResetEvent(handle_);
}

WaitResult Event::Wait(uint32_t ms) {
    if (!handle_)
        return WaitResult::Failed;
    switch (WaitForSingleObject(handle_, ms == kInfinite ? INFINITE : ms)) {
    case WAIT_OBJECT_0:
        return WaitResult::Signalled;
    case WAIT_TIMEOUT:
        return WaitResult::TimedOut;
    default:
        return WaitResult::Failed;
    }
}

} // namespace platform
