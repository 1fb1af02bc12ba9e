// The process's scheduling priority.
#pragma once

namespace platform {

// Raises the process's priority as far as the platform allows an unprivileged process: on
// Linux down to the nice floor that RLIMIT_NICE grants (none by default), never with a
// privilege the process happens to hold. Returns true when the priority changed.
bool RaiseProcessPriority();

} // namespace platform
