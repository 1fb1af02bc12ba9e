// Call legs: hanging up (BYE, CANCEL or a final answer, as the state needs) and the end of a leg.
#include "sipkit/callleg/callleg.h"

using namespace sipkit;

namespace sipkit {

namespace {

// Runs when the guard started by RvSipCallLegDisconnect fires. The id is cleared first because
// this timer has already run, so LegEnd finds nothing left to stop. A leg that has moved on from
// CANCELLING is left alone.
void OnCancelGuard(Stack& s, const std::shared_ptr<CallLeg>& leg) {
    leg->cancelTimer = 0;
    if (leg->state == RVSIP_CALL_LEG_STATE_CANCELLING) {
        LegEnd(s, leg, RVSIP_CALL_LEG_REASON_LOCAL_TIME_OUT); // no final answer after the CANCEL
    }
}

// CANCEL of our INVITE (RFC 3261 9.1): its Request-URI, top Via, From, To, Call-ID and CSeq
// number, through a transaction of its own.
void SendCancel(Stack& s, const std::shared_ptr<CallLeg>& leg) {
    // The leg must hold its INVITE: it is dereferenced without a check, as are its top Via, From
    // and To.
    const Message& inv = *leg->invite;
    Message c;
    c.request = true;
    c.method = "CANCEL";
    c.requestUri = inv.requestUri;
    // Only the top Via is copied, with its branch, because the peer finds the INVITE by it.
    // OnCancel does the same on our side through SameTopVia.
    c.vias.push_back(inv.vias.front());
    c.maxForwards = 70;
    c.from = std::make_unique<PartyHeader>(*inv.from);
    c.to = std::make_unique<PartyHeader>(*inv.to);
    c.callId = inv.callId;
    // The number stays and the method changes: an INVITE with CSeq "7 INVITE" is cancelled by "7
    // CANCEL".
    c.cseq = inv.cseq;
    c.cseqMethod = "CANCEL";
    // The Route headers go along so that the CANCEL passes the same proxies as the INVITE did.
    for (const auto& h : inv.others) {
        if (IEquals(h.name, "Route")) {
            c.others.push_back(h);
        }
    }
    // The callbacks are empty because the answer to the CANCEL itself decides nothing here. The
    // leg ends through the INVITE's outcome or through OnCancelGuard.
    s.txns->SendRequest(c, leg->inviteDest, ClientCallbacks());
    leg->cancelPending = false;
}

} // namespace

// Sends a CANCEL that RvSipCallLegDisconnect had to hold back. Calling it again is harmless, since
// SendCancel clears cancelPending.
void SendPendingCancel(Stack& s, const std::shared_ptr<CallLeg>& leg) {
    if (leg->cancelPending && leg->invite) {
        SendCancel(s, leg);
    }
}

// The ACK of a 2xx is a request of the dialog, not part of the INVITE's transaction, so the caller
// passes the CSeq number of the INVITE being acknowledged.
void LegSendAck(Stack& s, CallLeg& leg, uint32_t cseq) {
    auto ack = DialogNewAck(leg.dialog, cseq);
    DialogSendAck(s, leg.dialog, *ack);
}

// Returns the transaction's id, or 0 when the send failed. The failure argument is written in that
// case alone, so a caller sets it beforehand.
TransactionLayer::Id LegSend(Stack& s, CallLeg& leg, Message& m, ClientCallbacks cb,
                             RvStatus* failure) {
    // A Contact the caller has already put in is kept. The methods excluded here do not refresh
    // the address at which the peer reaches us, so they go without one.
    if (m.contacts.empty() && m.method != "BYE" && m.method != "CANCEL" && m.method != "PRACK") {
        m.contacts.push_back(std::make_unique<ContactHeader>());
        m.contacts.back()->addr = LocalContactOf(s, leg);
    }
    bool full = false;
    TransactionLayer::Id id = DialogSend(s, leg.dialog, m, std::move(cb), &full);
    if (id == 0 && failure != nullptr) {
        *failure = full ? RV_ERROR_OUTOFRESOURCES : RV_ERROR_NETWORK_PROBLEM;
    }
    return id;
}

// Reports DISCONNECTING, sends the BYE and leaves the end to its outcome: a final response, a
// timeout or a transport error each lead to LegEnd with a reason of its own.
void LegSendBye(Stack& s, const std::shared_ptr<CallLeg>& leg) {
    auto bye = DialogNewRequest(leg->dialog, "BYE");
    // The callbacks hold the leg weakly so that a transaction does not keep it alive. Each checks
    // dead as well, because the leg can end before the answer comes, for example when the peer's
    // own BYE crosses ours.
    std::weak_ptr<CallLeg> weak = leg;
    Stack* sp = &s;
    auto done = [sp, weak](RvSipCallLegStateChangeReason reason) {
        if (auto l = weak.lock(); l && !l->dead) {
            LegEnd(*sp, l, reason);
        }
    };
    ClientCallbacks cb;
    cb.onResponse = [sp, weak, done](const Message& r) {
        // Any final status ends the leg, a 481 as much as a 200, since the call is over for us
        // either way.
        if (r.status < 200) {
            return;
        }
        if (auto l = weak.lock(); l && !l->dead) {
            LegMsg(*sp, l, r);
        }
        done(RVSIP_CALL_LEG_REASON_DISCONNECTED);
    };
    cb.onTimeout = [done] { done(RVSIP_CALL_LEG_REASON_LOCAL_TIME_OUT); };
    cb.onTransportError = [done] { done(RVSIP_CALL_LEG_REASON_NETWORK_ERROR); };
    // The state is already DISCONNECTING when OnAck sends a BYE that waited for the ACK, and it
    // must not be reported twice.
    if (leg->state != RVSIP_CALL_LEG_STATE_DISCONNECTING) {
        LegState(s, leg, RVSIP_CALL_LEG_STATE_DISCONNECTING,
                 RVSIP_CALL_LEG_REASON_LOCAL_DISCONNECTING);
    }
    // Without a transaction there is no answer to wait for, so the leg is ended here instead of
    // staying in DISCONNECTING.
    if (LegSend(s, *leg, *bye, cb) == 0 && !leg->dead) {
        LegEnd(s, leg, RVSIP_CALL_LEG_REASON_LOCAL_FAILURE);
    }
}

// Ends a leg once. The dead flag is set before anything else, so a second call returns at once.
// Then unanswered requests get their final answers, timers stop, the dialog goes, and the states
// are reported last. With disconnected false, TERMINATED comes without DISCONNECTED before it.
void LegEnd(Stack& s, const std::shared_ptr<CallLeg>& leg, RvSipCallLegStateChangeReason reason,
            bool disconnected) {
    if (leg->dead) {
        return;
    }
    leg->dead = true;
    if (leg->serverTxn != 0 && leg->pending) {
        // An INVITE or re-INVITE still unanswered is ended with the call.
        auto resp = LegResponse(*leg, *leg->pending, 487);
        s.txns->Respond(leg->serverTxn, *resp);
    }
    if (leg->referTxn != 0 && leg->referRequest) {
        auto resp = LegResponse(*leg, *leg->referRequest, 481);
        s.txns->Respond(leg->referTxn, *resp);
    }
    // Cleared so that later code does not answer these transactions again: ReferPending and
    // RejectUntaken both test referTxn.
    leg->serverTxn = 0;
    leg->referTxn = 0;
    for (TimerQueue::Id* t :
         {&leg->provisionalTimer, &leg->cancelTimer, &leg->okTimer, &leg->relTimer}) {
        StopTimer(s, *t);
    }
    // A final answer is owed just to the peer's requests that are still open. Setting done marks
    // them as answered.
    for (auto& t : leg->transcs) {
        StopTimer(s, t->guard);
        if (t->server && !t->done && t->received) {
            auto resp = LegResponse(*leg, *t->received, 481);
            s.txns->Respond(t->txn, *resp);
            t->done = true;
        }
    }
    if (leg->hasDialog) {
        s.dialogs.Remove(leg->dialog);
        leg->hasDialog = false;
    }
    if (disconnected) {
        LegState(s, leg, RVSIP_CALL_LEG_STATE_DISCONNECTED, reason);
    }
    LegState(s, leg, RVSIP_CALL_LEG_STATE_TERMINATED, reason);
}

} // namespace sipkit

extern "C" {

// Chooses the way to hang up from the leg's state. States without a case, such as CANCELLING and
// DISCONNECTING, give RV_ERROR_ILLEGAL_ACTION, so a second hang-up does not start another CANCEL
// or BYE.
RvStatus RvSipCallLegDisconnect(RvSipCallLegHandle hCallLeg) {
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    Stack& s = *leg->stack;
    if (leg->dead) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    switch (leg->state) {
    case RVSIP_CALL_LEG_STATE_IDLE:
        LegEnd(s, leg, RVSIP_CALL_LEG_REASON_LOCAL_DISCONNECTING, false);
        return RV_OK;
    case RVSIP_CALL_LEG_STATE_INVITING:
    case RVSIP_CALL_LEG_STATE_PROCEEDING:
    case RVSIP_CALL_LEG_STATE_PROCEEDING_TIMEOUT:
        StopTimer(s, leg->provisionalTimer);
        // RFC 3261 9.1 allows no CANCEL before a provisional response, as it could overtake the
        // INVITE.
        if (leg->provisionalSeen) {
            SendCancel(s, leg);
        } else {
            leg->cancelPending = true; // sent once a provisional response arrives
        }
        // The guard runs whether the CANCEL went out or still waits, so a silent peer cannot hold
        // the leg in CANCELLING for good. With a t1 of 500 ms it fires after 32 seconds.
        leg->cancelTimer =
            s.timers.Add(s.now() + 64 * s.txns->Times().t1, OnLeg(s, leg, &OnCancelGuard));
        LegState(s, leg, RVSIP_CALL_LEG_STATE_CANCELLING, RVSIP_CALL_LEG_REASON_LOCAL_CANCELLING);
        return RV_OK;
    case RVSIP_CALL_LEG_STATE_OFFERING:
        LegEnd(s, leg, RVSIP_CALL_LEG_REASON_LOCAL_DISCONNECTING); // 487 to the INVITE
        return RV_OK;
    case RVSIP_CALL_LEG_STATE_ACCEPTED:
        // No BYE before the ACK of our 2xx (RFC 3261 15): it goes when the ACK comes.
        leg->byeAfterAck = true;
        LegState(s, leg, RVSIP_CALL_LEG_STATE_DISCONNECTING,
                 RVSIP_CALL_LEG_REASON_LOCAL_DISCONNECTING);
        return RV_OK;
    case RVSIP_CALL_LEG_STATE_CONNECTED:
        LegSendBye(s, leg);
        return RV_OK;
    case RVSIP_CALL_LEG_STATE_REDIRECTED:
    case RVSIP_CALL_LEG_STATE_UNAUTHENTICATED:
    case RVSIP_CALL_LEG_STATE_MSG_SEND_FAILURE:
        // In these states no call is up, so there is nothing to cancel or to send a BYE for.
        LegEnd(s, leg, RVSIP_CALL_LEG_REASON_LOCAL_DISCONNECTING);
        return RV_OK;
    default:
        return RV_ERROR_ILLEGAL_ACTION;
    }
}

} // extern "C"
