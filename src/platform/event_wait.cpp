/*
 * Forwards to the event's own Wait after checking for null.
 */
#include "platform/event.h"

namespace platform {

WaitResult WaitFor(Event* e, uint32_t ms) {
    return e ? e->Wait(ms) : WaitResult::Failed;
}

} // namespace platform
