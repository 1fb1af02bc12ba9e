// Subscriptions, notifier side: received SUBSCRIBE and NOTIFY requests, reports, the end.
#include "sipkit/subs/subs.h"

#include <algorithm>

namespace sipkit {

namespace {

uint32_t RequestedExpires(const Message& msg) {
    return msg.expires && msg.expires->valid ? msg.expires->delta : kDefaultSubsExpires;
}

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

// The event package of an Event header (RFC 3265 7.2.1: a token, parameters after ';') when
// the subscription manager serves it: any package but "refer", whose subscriptions only a
// REFER makes, inside the REFER's dialog.
bool ServedPackage(const OtherHeader* event) {
    if (event == nullptr) {
        return false;
    }
    std::string_view v = event->value;
    std::string_view type = Trim(v.substr(0, v.find(';')));
    if (type.empty() || std::find_if_not(type.begin(), type.end(), IsTokenChar) != type.end()) {
        return false;
    }
    return !IEquals(type, "refer");
}

// A SUBSCRIBE that makes a new subscription.
void OnSubscribe(Stack& s, const Message& msg, const sockaddr_in& src) {
    const OtherHeader* event = msg.Find("Event");
    if (!ServedPackage(event) || s.subsHandlers.pfnStateChangedEvHandler == nullptr) {
        s.RespondNew(msg, src, 489); // no event package, or none that is served
        return;
    }
    Dialog dialog;
    if (!DialogFromRequest(msg, RandomHex(10), src, dialog)) {
        s.RespondNew(msg, src, 400); // no Contact to send the NOTIFYs to
        return;
    }
    if (s.subscriptions.size() >= static_cast<size_t>(s.cfg.maxSubscriptions)) {
        s.RespondNew(msg, src, 503);
        return;
    }
    auto sub = std::make_shared<Subscription>();
    sub->dialog = std::move(dialog);
    DialogConfirm(sub->dialog); // the 200 or the first NOTIFY confirms it on the wire
    sub->dialog.owner = sub;
    sub->stack = &s;
    sub->kind = Kind::Subscription;
    sub->notifier = true;
    sub->event = event->value;
    uint32_t expires = RequestedExpires(msg);
    sub->pendingTxn = s.txns->CreateServer(msg, src);
    sub->pendingRequest = msg.Clone();
    sub->requestedExpires = expires;
    RegisterObject(sub);
    s.subscriptions[sub->handle] = sub;
    s.dialogs.Add(sub->dialog);
    SubsReport(s, sub,
               expires == 0 ? RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD : RVSIP_SUBS_STATE_SUBS_RCVD,
               RVSIP_SUBS_REASON_REMOTE_REQUEST);
}

// A SUBSCRIBE inside the subscription's dialog: a refresh, or an unsubscribe.
void OnRefresh(Stack& s, const std::shared_ptr<Subscription>& sub, const Message& msg,
               const sockaddr_in& src) {
    if (sub->pendingTxn != 0) {
        s.RespondNew(msg, src, 500); // the previous SUBSCRIBE is still unanswered
        return;
    }
    uint32_t expires = RequestedExpires(msg);
    DropFinishedNotifies(*sub, true);
    sub->pendingTxn = s.txns->CreateServer(msg, src);
    sub->pendingRequest = msg.Clone();
    sub->requestedExpires = expires;
    SubsReport(s, sub,
               expires == 0 ? RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD : RVSIP_SUBS_STATE_REFRESH_RCVD,
               RVSIP_SUBS_REASON_REMOTE_REQUEST);
}

void OnNotify(Stack& s, const std::shared_ptr<Subscription>& sub, const Message& msg,
              const sockaddr_in& src) {
    DropFinishedNotifies(*sub, false);
    auto n = std::make_shared<Notify>();
    n->stack = &s;
    n->kind = Kind::Notify;
    n->subs = sub;
    n->received = msg.Clone();
    n->serverTxn = s.txns->CreateServer(msg, src);
    RegisterObject(n);
    sub->notifies.push_back(n);
    if (s.subsHandlers.pfnNotifyEvHandler == nullptr) {
        auto resp = MakeResponse(msg, 200, sub->dialog.localTag);
        s.txns->Respond(n->serverTxn, *resp);
        n->answered = true;
        return;
    }
    NotifyReport(s, sub, n, RVSIP_SUBS_NOTIFY_STATUS_REQUEST_RCVD,
                 RVSIP_SUBS_NOTIFY_REASON_UNDEFINED);
}

void OnDialogRequest(Stack& s, const std::shared_ptr<Object>& owner, Dialog& d, const Message& msg,
                     const sockaddr_in& src) {
    (void)d;
    auto sub = std::static_pointer_cast<Subscription>(owner);
    if (msg.method == "SUBSCRIBE") {
        OnRefresh(s, sub, msg, src);
    } else if (msg.method == "NOTIFY") {
        OnNotify(s, sub, msg, src);
    } else if (msg.method != "ACK") {
        s.RespondNew(msg, src, 481); // a subscription's dialog carries no call
    }
}

} // namespace

// A subscription holds only the NOTIFYs still in progress; those never sent belong to the
// period a refresh replaces.
void DropFinishedNotifies(Subscription& sub, bool refresh) {
    auto finished = [refresh](const std::shared_ptr<Notify>& n) {
        return n->outbound ? (n->sent ? n->done : refresh) : n->answered;
    };
    auto it = std::stable_partition(sub.notifies.begin(), sub.notifies.end(),
                                    [&](const auto& n) { return !finished(n); });
    for (auto end = it; end != sub.notifies.end(); ++end) {
        (*end)->dead = true;
        UnregisterObject((*end)->handle);
    }
    sub.notifies.erase(it, sub.notifies.end());
}

void SubsListen(Stack& s) {
    Listener l;
    l.kind = Kind::Subscription;
    l.methods = {"SUBSCRIBE"};
    l.allows = {"SUBSCRIBE", "NOTIFY"};
    l.onRequest = &OnSubscribe;
    l.onDialogRequest = &OnDialogRequest;
    s.Listen(std::move(l));
}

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
    s.dialogs.Remove(sub->dialog);
    if (sub->expiryTimer != 0) {
        s.timers.Cancel(sub->expiryTimer);
        sub->expiryTimer = 0;
    }
    if (sub->pendingTxn != 0) {
        auto resp = MakeResponse(*sub->pendingRequest, 481, sub->dialog.localTag);
        s.txns->Respond(sub->pendingTxn, *resp);
        sub->pendingTxn = 0;
    }
    SubsReport(s, sub, RVSIP_SUBS_STATE_TERMINATED, reason);
}

} // namespace sipkit
