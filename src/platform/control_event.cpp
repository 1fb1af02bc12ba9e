/*
 * Lets worker threads post to the current control without holding a pointer to it: the global
 * target hands out a counted sink, and the sink reaches the control only under its own lock. A
 * sink starts with one reference for its control, gains one while it is the target and one for
 * each Acquire, which the caller releases. A control going away clears the target first, then
 * detaches its sink.
 */
#include "platform/control_event.h"

platform::ControlTarget g_control;

namespace platform {

void ControlSink::Release() {
    if (refs_.fetch_sub(1) == 1)
        delete this;
}

bool ControlSink::Post(uintptr_t wParam, void* record) {
    // Held across the window's Post, so Detach waits for a running post and the control cannot go
    // in the middle of it.
    std::lock_guard<std::mutex> lock(lock_);
    if (control_ == nullptr)
        return false;
    return control_->Window().Post(WM_CONTROL_EVENT, wParam, reinterpret_cast<uintptr_t>(record));
}

int32_t ControlSink::BindDeviceType() {
    std::lock_guard<std::mutex> lock(lock_);
    return control_ != nullptr ? control_->m_iBindDeviceType.load() : 0;
}

void ControlSink::Detach() {
    std::lock_guard<std::mutex> lock(lock_);
    control_ = nullptr;
}

ControlBase::ControlBase() : sink_(new ControlSink(this)) {}

ControlBase::~ControlBase() {
    DetachFromPosters();
    sink_->Release();
}

void ControlBase::DetachFromPosters() {
    g_control.Clear(this);
    sink_->Detach();
}

ControlTarget& ControlTarget::operator=(ControlBase* control) {
    ControlSink* old;
    {
        std::lock_guard<std::mutex> lock(lock_);
        old = sink_;
        sink_ = control != nullptr ? control->Sink() : nullptr;
        if (sink_ != nullptr)
            sink_->AddRef();
        control_ = control;
    }
    if (old != nullptr)
        old->Release();
    return *this;
}

ControlSink* ControlTarget::Acquire() {
    std::lock_guard<std::mutex> lock(lock_);
    if (sink_ != nullptr)
        sink_->AddRef();
    return sink_;
}

void ControlTarget::Clear(ControlBase* control) {
    ControlSink* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // A control that was already replaced must not clear its successor. The same test makes a
        // repeated call do nothing.
        if (control_.load() != control)
            return;
        old = sink_;
        sink_ = nullptr;
        control_ = nullptr;
    }
    if (old != nullptr)
        old->Release();
}

bool PostControlEvent(uintptr_t wParam, void* record) {
    ControlSink* sink = g_control.Acquire();
    if (sink == nullptr)
        return false;
    bool posted = sink->Post(wParam, record);
    sink->Release();
    return posted;
}

int32_t ControlBindDeviceType() {
    ControlSink* sink = g_control.Acquire();
    if (sink == nullptr)
        return 0;
    int32_t type = sink->BindDeviceType();
    sink->Release();
    return type;
}

} // namespace platform
