#include "platform/priority.h"

#include <cerrno>
#include <sys/resource.h>

namespace platform {

namespace {
constexpr int kHighNice = -10; // as high as a "high" process class goes, short of real-time
} // namespace

bool RaiseProcessPriority() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NICE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return false;
    // RLIMIT_NICE n lets an unprivileged process go down to nice 20 - n.
    int floor = 20 - static_cast<int>(lim.rlim_cur > 40 ? 40 : lim.rlim_cur);
    errno = 0;
    int now = getpriority(PRIO_PROCESS, 0);
    if (errno != 0)
        return false;
    int target = floor > kHighNice ? floor : kHighNice;
    if (target >= now)
        return false;
    return setpriority(PRIO_PROCESS, 0, target) == 0;
}

} // namespace platform
