#include "platform/control_event.h"

std::atomic<platform::ControlBase*> g_control{nullptr};

namespace platform {

bool PostControlEvent(uintptr_t wParam, void* record) {
    ControlBase* c = g_control.load();
    if (!c)
        return false;
    return c->Window().Post(WM_CONTROL_EVENT, wParam, reinterpret_cast<uintptr_t>(record));
}

} // namespace platform
