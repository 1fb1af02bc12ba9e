// Subscription internals shared by its verbs: the subscription (notifier side), its NOTIFYs,
// and the listener that takes SUBSCRIBE and the requests inside a subscription's dialog.
#pragma once

#include "sipkit/stack/stack.h"

#include <mutex>

namespace sipkit {

constexpr uint32_t kDefaultSubsExpires = 3600;
// Longest expiry granted when the application leaves it to the subscriber.
constexpr uint32_t kMaxSubsExpires = 3600;

struct Notify;

struct Subscription : Object {
    RvSipAppSubsHandle app = nullptr;
    RvSipSubsState state = RVSIP_SUBS_STATE_IDLE;
    bool notifier = true;
    std::string event;
    Dialog dialog;                       // in the stack's table from creation to the end
    TransactionLayer::Id pendingTxn = 0; // SUBSCRIBE awaiting the application's answer
    std::unique_ptr<Message> pendingRequest;
    uint32_t requestedExpires = 0;
    int64_t expiresAt = 0;
    TimerQueue::Id expiryTimer = 0;
    std::vector<std::shared_ptr<Notify>> notifies;
};

struct Notify : Object {
    std::weak_ptr<Subscription> subs;
    RvSipAppNotifyHandle app = nullptr;
    std::unique_ptr<Message> outbound; // a NOTIFY we send
    bool sent = false;
    bool done = false;                 // its final response came, or it timed out
    std::unique_ptr<Message> received; // a NOTIFY we received
    TransactionLayer::Id serverTxn = 0;
    bool answered = false;
};

// Registers the subscriptions' listener with the stack.
void SubsListen(Stack& s);

// Ends the NOTIFYs whose exchange is over (mu held); at a refresh also those never sent.
void DropFinishedNotifies(Subscription& sub, bool refresh);

// Reports a subscription's new state (mu held).
void SubsReport(Stack& s, const std::shared_ptr<Subscription>& sub, RvSipSubsState state,
                RvSipSubsStateChangeReason reason);
void NotifyReport(Stack& s, const std::shared_ptr<Subscription>& sub,
                  const std::shared_ptr<Notify>& n, RvSipSubsNotifyStatus status,
                  RvSipSubsNotifyReason reason);
// Ends a subscription: takes its dialog out of the table, reports TERMINATED, then frees it
// (mu held).
void SubsTerminate(Stack& s, const std::shared_ptr<Subscription>& sub,
                   RvSipSubsStateChangeReason reason);

} // namespace sipkit
