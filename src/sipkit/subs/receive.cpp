// Subscriptions, notifier side: received SUBSCRIBE and NOTIFY requests, reports, the end.
#include "sipkit/subs/subs.h"

namespace sipkit {

namespace {

std::string TagOf(const PartyHeader& p) {
    const Param* t = FindParam(p.addr.params, "tag");
    return t ? t->value : std::string();
}

// The subscription of a request inside its dialog (our tag in To, theirs in From).
std::shared_ptr<Subscription> FindDialog(Stack& s, const Message& msg) {
    std::string local = TagOf(*msg.to);
    std::string remote = TagOf(*msg.from);
    for (auto& [h, sub] : s.subscriptions) {
        if (!sub->dead && sub->callId == msg.callId && sub->localTag == local &&
            sub->remoteTag == remote) {
            return sub;
        }
    }
    return nullptr;
}

uint32_t RequestedExpires(const Message& msg) {
    return msg.expires && msg.expires->valid ? msg.expires->delta : kDefaultSubsExpires;
}

} // namespace

void SubsReport(Stack& s, const std::shared_ptr<Subscription>& sub, RvSipSubsState state,
                RvSipSubsStateChangeReason reason) {
    sub->state = state;
    auto fn = s.subsHandlers.pfnStateChangedEvHandler;
    auto handle = reinterpret_cast<RvSipSubsHandle>(sub->handle);
    auto app = sub->app;
    bool last = state == RVSIP_SUBS_STATE_TERMINATED;
    Stack* sp = &s;
    s.Queue([fn, handle, app, state, reason, last, sp, sub] {
        if (fn != nullptr) {
            fn(handle, app, state, reason);
        }
        if (last) {
            std::vector<uintptr_t> handles{sub->handle};
            {
                std::lock_guard<std::mutex> lock(sp->mu);
                sp->subscriptions.erase(sub->handle);
                for (auto& n : sub->notifies) {
                    n->dead = true;
                    handles.push_back(n->handle);
                }
                sub->notifies.clear();
            }
            for (uintptr_t h : handles) {
                UnregisterObject(h);
            }
        }
    });
}

void NotifyReport(Stack& s, const std::shared_ptr<Subscription>& sub,
                  const std::shared_ptr<Notify>& n, RvSipSubsNotifyStatus status,
                  RvSipSubsNotifyReason reason) {
    auto fn = s.subsHandlers.pfnNotifyEvHandler;
    if (fn == nullptr) {
        return;
    }
    auto hs = reinterpret_cast<RvSipSubsHandle>(sub->handle);
    auto hn = reinterpret_cast<RvSipNotifyHandle>(n->handle);
    auto appS = sub->app;
    auto appN = n->app;
    s.Queue([fn, hs, hn, appS, appN, status, reason] { fn(hs, appS, hn, appN, status, reason); });
}

void SubsTerminate(Stack& s, const std::shared_ptr<Subscription>& sub,
                   RvSipSubsStateChangeReason reason) {
    if (sub->dead) {
        return;
    }
    sub->dead = true;
    if (sub->expiryTimer != 0) {
        s.timers.Cancel(sub->expiryTimer);
        sub->expiryTimer = 0;
    }
    if (sub->pendingTxn != 0) {
        auto resp = MakeResponse(*sub->pendingRequest, 481, sub->localTag);
        s.txns->Respond(sub->pendingTxn, *resp);
        sub->pendingTxn = 0;
    }
    SubsReport(s, sub, RVSIP_SUBS_STATE_TERMINATED, reason);
}

void SubsOnSubscribe(Stack& s, const Message& msg, const sockaddr_in& src) {
    bool inDialog = FindParam(msg.to->addr.params, "tag") != nullptr;
    uint32_t expires = RequestedExpires(msg);
    if (inDialog) {
        auto sub = FindDialog(s, msg);
        if (!sub) {
            s.RespondNew(msg, src, 481);
            return;
        }
        if (sub->pendingTxn != 0) {
            s.RespondNew(msg, src, 500); // the previous SUBSCRIBE is still unanswered
            return;
        }
        sub->pendingTxn = s.txns->CreateServer(msg, src);
        sub->pendingRequest = msg.Clone();
        sub->requestedExpires = expires;
        SubsReport(s, sub,
                   expires == 0 ? RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD : RVSIP_SUBS_STATE_REFRESH_RCVD,
                   RVSIP_SUBS_REASON_REMOTE_REQUEST);
        return;
    }
    const OtherHeader* event = msg.Find("Event");
    if (event == nullptr || event->value.empty() ||
        s.subsHandlers.pfnStateChangedEvHandler == nullptr) {
        s.RespondNew(msg, src, 489); // no event package, or none that the application serves
        return;
    }
    if (msg.contacts.empty() || msg.contacts.front()->star) {
        s.RespondNew(msg, src, 400);
        return;
    }
    if (s.subscriptions.size() >= static_cast<size_t>(s.cfg.maxSubscriptions)) {
        s.RespondNew(msg, src, 503);
        return;
    }
    auto sub = std::make_shared<Subscription>();
    sub->stack = &s;
    sub->kind = Kind::Subscription;
    sub->notifier = true;
    sub->event = event->value;
    sub->callId = msg.callId;
    sub->localTag = RandomHex(10);
    sub->remoteTag = TagOf(*msg.from);
    sub->localParty = *msg.to;
    SetParam(sub->localParty.addr.params, "tag", sub->localTag);
    sub->remoteParty = *msg.from;
    sub->remoteTarget = msg.contacts.front()->addr.uri;
    sub->pendingTxn = s.txns->CreateServer(msg, src);
    sub->pendingRequest = msg.Clone();
    sub->remoteAddr = TransactionLayer::ResponseAddress(*sub->pendingRequest, src);
    sub->requestedExpires = expires;
    RegisterObject(sub);
    s.subscriptions[sub->handle] = sub;
    SubsReport(s, sub,
               expires == 0 ? RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD : RVSIP_SUBS_STATE_SUBS_RCVD,
               RVSIP_SUBS_REASON_REMOTE_REQUEST);
}

void SubsOnNotify(Stack& s, const Message& msg, const sockaddr_in& src) {
    auto sub = FindDialog(s, msg);
    if (!sub) {
        s.RespondNew(msg, src, 481);
        return;
    }
    auto n = std::make_shared<Notify>();
    n->stack = &s;
    n->kind = Kind::Notify;
    n->subs = sub;
    n->received = msg.Clone();
    n->serverTxn = s.txns->CreateServer(msg, src);
    RegisterObject(n);
    sub->notifies.push_back(n);
    if (s.subsHandlers.pfnNotifyEvHandler == nullptr) {
        auto resp = MakeResponse(msg, 200, sub->localTag);
        s.txns->Respond(n->serverTxn, *resp);
        n->answered = true;
        return;
    }
    NotifyReport(s, sub, n, RVSIP_SUBS_NOTIFY_STATUS_REQUEST_RCVD,
                 RVSIP_SUBS_NOTIFY_REASON_UNDEFINED);
}

} // namespace sipkit
