// The process's priority class on Windows.
#include "platform/priority.h"

#include <windows.h>

namespace platform {

bool RaiseProcessPriority() {
    HANDLE self = GetCurrentProcess();
    if (GetPriorityClass(self) == HIGH_PRIORITY_CLASS)
        return false;
    return SetPriorityClass(self, HIGH_PRIORITY_CLASS) != 0;
}

} // namespace platform
