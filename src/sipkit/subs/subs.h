// Subscription internals shared by its verbs.
#pragma once

#include "sipkit/stack/stack.h"

#include <mutex>

namespace sipkit {

constexpr uint32_t kDefaultSubsExpires = 3600;

template <typename T> struct LockedRef {
    std::shared_ptr<T> obj;
    std::unique_lock<std::mutex> lock;
};

template <typename T> LockedRef<T> LockObject(const void* h, Kind kind) {
    LockedRef<T> ref;
    auto obj = Lookup<T>(h, kind);
    if (obj) {
        ref.lock = std::unique_lock<std::mutex>(obj->stack->mu);
        ref.obj = std::move(obj);
    }
    return ref;
}

// Reports a subscription's new state (mu held).
void SubsReport(Stack& s, const std::shared_ptr<Subscription>& sub, RvSipSubsState state,
                RvSipSubsStateChangeReason reason);
void NotifyReport(Stack& s, const std::shared_ptr<Subscription>& sub,
                  const std::shared_ptr<Notify>& n, RvSipSubsNotifyStatus status,
                  RvSipSubsNotifyReason reason);

} // namespace sipkit
