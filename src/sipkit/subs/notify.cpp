// Subscriptions: NOTIFY out (create, message, send) and in (accept).
#include "sipkit/engine/handles.h"
#include "sipkit/subs/subs.h"

using namespace sipkit;

extern "C" {

RvStatus RvSipSubsCreateNotify(RvSipSubsHandle hSubs, RvSipAppNotifyHandle hAppNotify,
                               RvSipNotifyHandle* phNotify) {
    if (phNotify == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phNotify = nullptr;
    auto ref = LockObject<Subscription>(hSubs, Kind::Subscription);
    if (!ref.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    Subscription& sub = *ref.obj;
    if (sub.dead || !sub.notifier ||
        (sub.state != RVSIP_SUBS_STATE_ACTIVE && sub.state != RVSIP_SUBS_STATE_PENDING &&
         sub.state != RVSIP_SUBS_STATE_TERMINATING && sub.pendingTxn == 0)) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    Stack& s = *sub.stack;
    DropFinishedNotifies(sub, false);
    auto n = std::make_shared<Notify>();
    n->stack = &s;
    n->kind = Kind::Notify;
    n->subs = ref.obj;
    n->app = hAppNotify;
    auto m = DialogNewRequest(sub.dialog, "NOTIFY");
    m->others.push_back(OtherHeader{"Event", sub.event});
    m->contacts.push_back(std::make_unique<ContactHeader>());
    m->contacts.back()->addr = s.LocalContact();
    n->outbound = std::move(m);
    RegisterObject(n);
    sub.notifies.push_back(n);
    *phNotify = reinterpret_cast<RvSipNotifyHandle>(n->handle);
    return RV_OK;
}

RvStatus RvSipNotifyGetOutboundMsg(RvSipNotifyHandle hNotify, RvSipMsgHandle* phMsg) {
    if (phMsg == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phMsg = nullptr;
    auto ref = LockObject<Notify>(hNotify, Kind::Notify);
    if (!ref.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (ref.obj->dead || !ref.obj->outbound || ref.obj->sent) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    *phMsg = HandleOfPart<RvSipMsgHandle>(ref.obj->stack, ref.obj, ref.obj->outbound.get(),
                                          PartKind::Msg);
    return RV_OK;
}

RvStatus RvSipNotifySend(RvSipNotifyHandle hNotify) {
    auto ref = LockObject<Notify>(hNotify, Kind::Notify);
    if (!ref.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    Notify& n = *ref.obj;
    auto sub = n.subs.lock();
    if (n.dead || !n.outbound || n.sent || !sub || sub->dead) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    Stack& s = *n.stack;
    Message m = std::move(*n.outbound->Clone());
    if (!m.subsState) {
        return RV_ERROR_BADPARAM; // a NOTIFY always says the subscription's state
    }
    bool terminated = IEquals(m.subsState->substate, "terminated");
    if (!terminated && !FindParam(m.subsState->params, "expires")) {
        int64_t left = std::max<int64_t>(0, (sub->expiresAt - s.now() + 999) / 1000);
        SetParam(m.subsState->params, "expires", std::to_string(left));
    }
    std::weak_ptr<Subscription> weakSub = sub;
    std::weak_ptr<Notify> weakN = ref.obj;
    Stack* sp = &s;
    ClientCallbacks cb;
    cb.onResponse = [sp, weakSub, weakN, terminated](const Message& r) {
        auto sub = weakSub.lock();
        auto n = weakN.lock();
        if (!sub || !n || sub->dead || r.status < 200) {
            return;
        }
        n->done = true;
        NotifyReport(*sp, sub, n, RVSIP_SUBS_NOTIFY_STATUS_FINAL_RESPONSE_RCVD,
                     r.status < 300 ? RVSIP_SUBS_NOTIFY_REASON_2XX_RECEIVED
                                    : RVSIP_SUBS_NOTIFY_REASON_FAILURE_RECEIVED);
        if (terminated || r.status == 481 || r.status >= 300) {
            SubsTerminate(*sp, sub,
                          terminated ? RVSIP_SUBS_REASON_NOTIFY_TERMINATED
                                     : RVSIP_SUBS_REASON_LOCAL_FAILURE);
        }
    };
    cb.onTimeout = [sp, weakSub, weakN] {
        auto sub = weakSub.lock();
        auto n = weakN.lock();
        if (!sub || !n || sub->dead) {
            return;
        }
        n->done = true;
        NotifyReport(*sp, sub, n, RVSIP_SUBS_NOTIFY_STATUS_MSG_SEND_FAILURE,
                     RVSIP_SUBS_NOTIFY_REASON_TIME_OUT);
        SubsTerminate(*sp, sub, RVSIP_SUBS_REASON_TRANSC_TIME_OUT);
    };
    bool full = false;
    if (DialogSend(s, sub->dialog, m, cb, &full) == 0) {
        return full ? RV_ERROR_OUTOFRESOURCES : RV_ERROR_NETWORK_PROBLEM;
    }
    n.sent = true;
    if (terminated && sub->state != RVSIP_SUBS_STATE_TERMINATING) {
        SubsReport(s, sub, RVSIP_SUBS_STATE_TERMINATING, RVSIP_SUBS_REASON_LOCAL_REQUEST);
    }
    return RV_OK;
}

RvStatus RvSipNotifyAccept(RvSipNotifyHandle hNotify) {
    auto ref = LockObject<Notify>(hNotify, Kind::Notify);
    if (!ref.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    Notify& n = *ref.obj;
    auto sub = n.subs.lock();
    if (n.dead || !n.received || n.answered || !sub) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    auto resp = MakeResponse(*n.received, 200, sub->dialog.localTag);
    n.answered = true;
    return n.stack->txns->Respond(n.serverTxn, *resp) ? RV_OK : RV_ERROR_NETWORK_PROBLEM;
}

} // extern "C"
