#include "platform/priority.h"

#include <windows.h>

namespace platform {

bool RaiseProcessPriority() {
    HANDLE self = GetCurrentProcess();
    DWORD now = GetPriorityClass(self);
    if (now == HIGH_PRIORITY_CLASS || now == REALTIME_PRIORITY_CLASS)
        return false;
    return SetPriorityClass(self, HIGH_PRIORITY_CLASS) != 0;
}

} // namespace platform
