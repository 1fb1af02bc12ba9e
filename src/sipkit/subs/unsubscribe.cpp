// Subscriptions: ending our own subscription.
#include "sipkit/subs/subs.h"

using namespace sipkit;

extern "C" {

RvStatus RvSipSubsUnsubscribe(RvSipSubsHandle hSubs) {
    auto ref = LockObject<Subscription>(hSubs, Kind::Subscription);
    if (!ref.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    // Only a subscription of our own can be unsubscribed; this stack makes none yet.
    return RV_ERROR_ILLEGAL_ACTION;
}

} // extern "C"
