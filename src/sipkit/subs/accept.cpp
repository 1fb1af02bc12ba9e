// Subscriptions: accepting a received SUBSCRIBE, unsubscribing.
#include "sipkit/subs/subs.h"

#include <algorithm>

using namespace sipkit;

namespace {

// A subscription that was unsubscribed but never got its final NOTIFY ends after this long.
constexpr int64_t kTerminatingGuardMs = 32000;

void ArmEnd(Stack& s, const std::shared_ptr<Subscription>& sub, int64_t ms,
            RvSipSubsStateChangeReason reason) {
    if (sub->expiryTimer != 0) {
        s.timers.Cancel(sub->expiryTimer);
    }
    std::weak_ptr<Subscription> weak = sub;
    Stack* sp = &s;
    sub->expiryTimer = s.timers.Add(s.now() + ms, [sp, weak, reason] {
        if (auto sub = weak.lock()) {
            sub->expiryTimer = 0;
            SubsTerminate(*sp, sub, reason);
        }
    });
}

} // namespace

extern "C" {

RvStatus RvSipSubsRespondAccept(RvSipSubsHandle hSubs, RvInt32 expires) {
    auto ref = LockObject<Subscription>(hSubs, Kind::Subscription);
    if (!ref.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    Subscription& sub = *ref.obj;
    Stack& s = *sub.stack;
    if (sub.dead || sub.pendingTxn == 0) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    // The notifier may shorten the asked expiry, never lengthen it; left to the subscriber,
    // it is held to an hour.
    uint32_t cap = expires >= 0 ? static_cast<uint32_t>(expires) : kMaxSubsExpires;
    uint32_t granted = std::min(sub.requestedExpires, cap);
    auto resp = MakeResponse(*sub.pendingRequest, 200, sub.dialog.localTag);
    CopyRecordRoute(*sub.pendingRequest, *resp);
    resp->expires = std::make_unique<ExpiresHeader>(ExpiresHeader{granted, true});
    resp->contacts.push_back(std::make_unique<ContactHeader>());
    resp->contacts.back()->addr = s.LocalContact();
    s.AddSupported(*resp);
    s.txns->Respond(sub.pendingTxn, *resp);
    sub.pendingTxn = 0;
    sub.pendingRequest.reset();
    if (granted == 0) {
        ArmEnd(s, ref.obj, kTerminatingGuardMs, RVSIP_SUBS_REASON_LOCAL_REQUEST);
        SubsReport(s, ref.obj, RVSIP_SUBS_STATE_TERMINATING, RVSIP_SUBS_REASON_REMOTE_REQUEST);
    } else {
        sub.expiresAt = s.now() + static_cast<int64_t>(granted) * 1000;
        ArmEnd(s, ref.obj, static_cast<int64_t>(granted) * 1000, RVSIP_SUBS_REASON_SUBS_EXPIRED);
        SubsReport(s, ref.obj, RVSIP_SUBS_STATE_ACTIVE, RVSIP_SUBS_REASON_LOCAL_REQUEST);
    }
    return RV_OK;
}

} // extern "C"
