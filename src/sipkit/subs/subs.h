// Subscription internals shared by its verbs.
#pragma once

#include "sipkit/stack/stack.h"

#include <mutex>

namespace sipkit {

constexpr uint32_t kDefaultSubsExpires = 3600;

// Reports a subscription's new state (mu held).
void SubsReport(Stack& s, const std::shared_ptr<Subscription>& sub, RvSipSubsState state,
                RvSipSubsStateChangeReason reason);
void NotifyReport(Stack& s, const std::shared_ptr<Subscription>& sub,
                  const std::shared_ptr<Notify>& n, RvSipSubsNotifyStatus status,
                  RvSipSubsNotifyReason reason);

} // namespace sipkit
