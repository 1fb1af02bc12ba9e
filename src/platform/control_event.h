// What worker threads see of the control: its window and its device binding, and the message
// they post to it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/message_window.h"

constexpr uint32_t WM_CONTROL_EVENT = 2032; // WM_USER + 1008
constexpr uintptr_t CTRL_EVENT_SIP = 10000;
constexpr uintptr_t CTRL_EVENT_KWEL = 10001;
constexpr uintptr_t CTRL_EVENT_CALLCONTROL = 10002;

namespace platform {

// Base of the control: owns the window that receives WM_CONTROL_EVENT. The control derives from
// it; until then a test creates one and points g_control at it.
class ControlBase {
  public:
    ControlBase() = default;
    virtual ~ControlBase() = default;
    ControlBase(const ControlBase&) = delete;
    ControlBase& operator=(const ControlBase&) = delete;

    MessageWindow& Window() { return window_; }

    std::atomic<int> m_iBindDeviceType{0};

  private:
    MessageWindow window_;
};

// Posts WM_CONTROL_EVENT with `record` to g_control's window. false when there is no control or
// the post failed: the record then still belongs to the caller, who frees it.
bool PostControlEvent(uintptr_t wParam, void* record);

} // namespace platform

// The control whose window receives WM_CONTROL_EVENT; null while no control exists.
extern std::atomic<platform::ControlBase*> g_control;
