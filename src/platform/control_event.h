// What worker threads see of the control: a guarded target that carries their posts to its
// window and answers its device binding, and the message they post to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/message_window.h"

constexpr uint32_t WM_CONTROL_EVENT = 2032; // WM_USER + 1008
constexpr uintptr_t CTRL_EVENT_SIP = 10000;
constexpr uintptr_t CTRL_EVENT_KWEL = 10001;
constexpr uintptr_t CTRL_EVENT_CALLCONTROL = 10002;

namespace platform {

class ControlBase;

// The posting target of one control, reference-counted so that a poster holding it never
// touches a control that is gone: the control detaches it, under its lock, before its window
// goes, and a detached sink refuses every post.
class ControlSink {
  public:
    ControlSink(const ControlSink&) = delete;
    ControlSink& operator=(const ControlSink&) = delete;

    void AddRef() { refs_.fetch_add(1); }
    void Release();
    // Posts WM_CONTROL_EVENT to the control's window; false once detached or when the window
    // refused it: the record then still belongs to the caller.
    bool Post(uintptr_t wParam, void* record);
    // The control's iBindDeviceType; 0 (no binding) once detached.
    int32_t BindDeviceType();

  private:
    friend class ControlBase;
    explicit ControlSink(ControlBase* control) : control_(control) {}
    ~ControlSink() = default;
    void Detach();

    std::mutex lock_;
    ControlBase* control_;
    std::atomic<int> refs_{1};
};

// Base of the control: owns the window that receives WM_CONTROL_EVENT and its sink. The control
// derives from it; tests create one and make it g_control.
class ControlBase {
  public:
    ControlBase();
    virtual ~ControlBase();
    ControlBase(const ControlBase&) = delete;
    ControlBase& operator=(const ControlBase&) = delete;

    MessageWindow& Window() { return window_; }
    ControlSink* Sink() { return sink_; }

    std::atomic<int> m_iBindDeviceType{0};

  protected:
    // Stops every post to this control: g_control cleared when it names it, the sink detached,
    // in-flight posts finished. A derived destructor calls it first; calling again does nothing.
    void DetachFromPosters();

  private:
    MessageWindow window_;
    ControlSink* sink_;
};

// The control that worker threads post to. Assigning a control (or null) makes it the target.
class ControlTarget {
  public:
    ControlTarget& operator=(ControlBase* control);
    // The target of this moment, only to compare (a poster skips building a record when there
    // is none); never to reach the control through.
    ControlBase* load() const { return control_.load(); }
    // The target's sink, held for the caller, who releases it; null when there is no target.
    ControlSink* Acquire();
    // Clears the target when it is `control`.
    void Clear(ControlBase* control);

  private:
    std::mutex lock_;
    std::atomic<ControlBase*> control_{nullptr};
    ControlSink* sink_ = nullptr;
};

// Posts WM_CONTROL_EVENT with `record` to g_control's window. false when there is no control or
// the post failed: the record then still belongs to the caller, who frees it.
bool PostControlEvent(uintptr_t wParam, void* record);
// g_control's iBindDeviceType, read through its sink; 0 when there is no control.
int32_t ControlBindDeviceType();

} // namespace platform

// The control whose window receives WM_CONTROL_EVENT; null while no control exists.
extern platform::ControlTarget g_control;
