// Call legs, outgoing: the INVITE, its responses (provisional, 2xx with the ACK, redirect,
// challenge, failure), answering a challenge, and 2xx responses no transaction takes.
#include "sipkit/auth/authenticator.h"
#include "sipkit/callleg/callleg.h"
#include "sipkit/regclient/regclient.h"

using namespace sipkit;

namespace sipkit {

namespace {

// The 2xx of a dialog that no call leg keeps (another fork, or a leg that ended): ACK, then BYE.
void AckAndBye(Stack& s, const Message& invite, const Message& resp, const sockaddr_in& dest) {
    // Without a dialog there is nothing to address the ACK or the BYE to, so such a response is
    // dropped.
    Dialog d;
    if (!DialogFromResponse(invite, resp, dest, d)) {
        return;
    }
    auto ack = DialogNewAck(d, resp.cseq);
    DialogSendAck(s, d, *ack);
    auto bye = DialogNewRequest(d, "BYE");
    DialogSend(s, d, *bye, ClientCallbacks());
}

// Runs from the timer queue. The id is cleared first because the timer has fired and must not be
// cancelled later. Only the state changes: the INVITE transaction goes on, so a late 2xx can still
// connect the call.
void OnProvisionalTimeout(Stack& s, const std::shared_ptr<CallLeg>& leg) {
    leg->provisionalTimer = 0;
    if (leg->state == RVSIP_CALL_LEG_STATE_INVITING ||
        leg->state == RVSIP_CALL_LEG_STATE_PROCEEDING) {
        LegState(s, leg, RVSIP_CALL_LEG_STATE_PROCEEDING_TIMEOUT,
                 RVSIP_CALL_LEG_REASON_LOCAL_TIME_OUT);
    }
}

// Shared end of the INVITE's timeout and transport error. A leg being cancelled has nothing more
// to wait for and ends; another leg moves to MSG_SEND_FAILURE and is not ended here. Both causes
// count as 408 for a REFER that waits on this call.
void OnInviteFailure(Stack& s, const std::shared_ptr<CallLeg>& leg,
                     RvSipCallLegStateChangeReason reason) {
    leg->inviteTxn = 0;
    StopTimer(s, leg->provisionalTimer);
    ReferProgress(s, *leg, 408);
    if (leg->state == RVSIP_CALL_LEG_STATE_CANCELLING) {
        LegEnd(s, leg, reason);
        return;
    }
    LegState(s, leg, RVSIP_CALL_LEG_STATE_MSG_SEND_FAILURE, reason);
}

// Sends the leg's INVITE through a new client transaction. false when it cannot be sent.
bool SendInvite(Stack& s, const std::shared_ptr<CallLeg>& leg) {
    // The callbacks hold the leg weakly, so a running transaction does not keep it alive. They
    // need their own copy of the INVITE, since the leg may be gone by then and
    // RvSipCallLegAuthenticate edits leg->invite in place.
    std::weak_ptr<CallLeg> weak = leg;
    std::shared_ptr<const Message> sent = leg->invite->Clone();
    sockaddr_in dest = leg->inviteDest;
    Stack* sp = &s;
    ClientCallbacks cb;
    cb.onResponse = [sp, weak, sent, dest](const Message& msg) {
        auto l = weak.lock();
        if (l && !l->dead) {
            OnInviteResponse(*sp, l, msg);
        } else if (msg.status >= 200 && msg.status < 300) {
            AckAndBye(*sp, *sent, msg, dest); // the call ended while its INVITE was out
        }
    };
    cb.onTimeout = [sp, weak] {
        if (auto l = weak.lock(); l && !l->dead) {
            OnInviteFailure(*sp, l, RVSIP_CALL_LEG_REASON_LOCAL_TIME_OUT);
        }
    };
    cb.onTransportError = [sp, weak] {
        if (auto l = weak.lock(); l && !l->dead) {
            OnInviteFailure(*sp, l, RVSIP_CALL_LEG_REASON_NETWORK_ERROR);
        }
    };
    // Each INVITE starts afresh, so the first provisional response after a challenge was answered
    // reports PROCEEDING again.
    leg->provisionalSeen = false;
    leg->inviteTxn = s.txns->SendRequest(*leg->invite, dest, cb);
    return leg->inviteTxn != 0;
}

// The first INVITE of the leg, to its To URI.
std::unique_ptr<Message> BuildInvite(Stack& s, CallLeg& leg) {
    auto m = std::make_unique<Message>();
    m->request = true;
    m->method = "INVITE";
    // The Request-URI is the To address without its URI headers, which SIP does not allow there.
    m->requestUri = leg.to->addr.uri;
    m->requestUri.headers.clear();
    m->requestUri.hasHeaders = false;
    m->vias.push_back(s.NewVia());
    m->maxForwards = 70;
    m->from = std::make_unique<PartyHeader>(*leg.from);
    m->to = std::make_unique<PartyHeader>(*leg.to);
    m->callId = leg.callId;
    // leg.cseq holds the last number used, so it is raised before use here and when a challenge is
    // answered.
    m->cseq = ++leg.cseq;
    m->cseqMethod = "INVITE";
    m->contacts.push_back(std::make_unique<ContactHeader>());
    m->contacts.back()->addr = LocalContactOf(s, leg);
    if (!leg.replacesHeader.empty()) {
        m->others.push_back(OtherHeader{"Replaces", leg.replacesHeader});
    }
    s.AddSupported(*m);
    TakeOutbound(leg.outbound, *m);
    return m;
}

} // namespace

// Gives the leg the dialog of a response with a To tag; without a tag nothing changes. For
// example, a 180 with tag a creates the dialog, a 200 with tag a updates it, and a 200 with tag b
// replaces it.
void LegDialogFromResponse(Stack& s, const std::shared_ptr<CallLeg>& l, const Message& resp) {
    CallLeg& leg = *l;
    std::string tag = resp.to ? TagOf(*resp.to) : std::string();
    if (tag.empty() || !leg.invite) {
        return;
    }
    if (leg.hasDialog && leg.dialog.remoteTag == tag) {
        DialogOnResponse(leg.dialog, *leg.invite, resp);
    } else {
        Dialog d;
        if (!DialogFromResponse(*leg.invite, resp, leg.inviteDest, d)) {
            return;
        }
        // This must come before the assignment below, which overwrites the dialog that Remove
        // needs.
        if (leg.hasDialog) {
            s.dialogs.Remove(leg.dialog); // the early dialog of another fork
        }
        d.owner = l;
        leg.dialog = std::move(d);
        // If the dialog cannot be added, the leg counts as having none, and a 2xx then ends the
        // call in OnInviteResponse.
        leg.hasDialog = s.dialogs.Add(leg.dialog);
    }
    SetParam(leg.to->addr.params, "tag", tag);
    leg.remoteContact = leg.dialog.remoteTarget;
    leg.hasRemoteContact = true;
}

// Handles each response while the leg lives. The message is queued for the application before any
// state change it causes. Then the status picks the path: below 200 the call goes on, 2xx connects
// it, 3xx ends it, and the rest is a challenge or a failure.
void OnInviteResponse(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg) {
    LegMsg(s, leg, msg);
    ReferProgress(s, *leg, msg.status);
    if (msg.status < 200) {
        bool first = !leg->provisionalSeen;
        leg->provisionalSeen = true;
        // A 100 comes from the next hop and sets up no dialog, so only 101 to 199 are looked at.
        if (msg.status > 100) {
            LegDialogFromResponse(s, leg, msg);
        }
        // A CANCEL may not go out before a provisional response has arrived; one that was held
        // back is sent now.
        if (leg->cancelPending) {
            SendPendingCancel(s, leg);
            return;
        }
        if (leg->state != RVSIP_CALL_LEG_STATE_INVITING &&
            leg->state != RVSIP_CALL_LEG_STATE_PROCEEDING) {
            return;
        }
        if (first && leg->state == RVSIP_CALL_LEG_STATE_INVITING) {
            LegState(s, leg, RVSIP_CALL_LEG_STATE_PROCEEDING,
                     RVSIP_CALL_LEG_REASON_REMOTE_PROVISIONAL_RESP);
        }
        // Every provisional response restarts the wait: one at time 100 moves the deadline to 100
        // plus provisionalTimer.
        StopTimer(s, leg->provisionalTimer);
        leg->provisionalTimer =
            s.timers.Add(s.now() + s.cfg.provisionalTimer, OnLeg(s, leg, &OnProvisionalTimeout));
        if (msg.status > 100 && HasOptionTag(msg, "Require", "100rel")) {
            OnReliableProvisional(s, leg, msg);
        }
        return;
    }
    leg->inviteTxn = 0;
    StopTimer(s, leg->provisionalTimer);
    StopTimer(s, leg->cancelTimer);
    if (msg.status < 300) {
        LegDialogFromResponse(s, leg, msg);
        if (!leg->hasDialog) {
            AckAndBye(s, *leg->invite, msg, leg->inviteDest);
            LegEnd(s, leg, RVSIP_CALL_LEG_REASON_LOCAL_FAILURE);
            return;
        }
        // The ACK goes out before the cancel check, because a 2xx must be acknowledged even when
        // the call is about to be dropped.
        LegSendAck(s, *leg, msg.cseq);
        if (leg->state == RVSIP_CALL_LEG_STATE_CANCELLING || leg->cancelPending) {
            LegSendBye(s, leg); // the 2xx crossed our CANCEL
            return;
        }
        LegState(s, leg, RVSIP_CALL_LEG_STATE_CONNECTED, RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED);
        return;
    }
    if (msg.status < 400) {
        // A redirect is reported with its target and not followed: the leg then ends.
        leg->hasRemoteContact = false;
        // The first sip or sips contact wins: from tel:1, sip:a, sip:b it takes sip:a. With none,
        // hasRemoteContact stays false and RvSipCallLegGetRemoteContactAddress returns
        // RV_ERROR_NOT_FOUND.
        for (const auto& c : msg.contacts) {
            if (!c->star && (c->addr.uri.scheme == "sip" || c->addr.uri.scheme == "sips")) {
                leg->remoteContact = c->addr.uri;
                leg->hasRemoteContact = true;
                break;
            }
        }
        LegState(s, leg, RVSIP_CALL_LEG_STATE_REDIRECTED, RVSIP_CALL_LEG_REASON_REDIRECTED);
        LegEnd(s, leg, RVSIP_CALL_LEG_REASON_REDIRECTED);
        return;
    }
    // Only the first challenge is offered to the application. Here ch only proves that one can be
    // read; the cloned response is kept so that RvSipCallLegAuthenticate can parse it again.
    Challenge ch;
    if ((msg.status == 401 || msg.status == 407) && !leg->credentialsSent &&
        leg->state != RVSIP_CALL_LEG_STATE_CANCELLING && FindChallenge(msg, ch)) {
        leg->challenge = msg.Clone();
        LegState(s, leg, RVSIP_CALL_LEG_STATE_UNAUTHENTICATED, RVSIP_CALL_LEG_REASON_AUTH_NEEDED);
        return;
    }
    // A repeated challenge ends the call like any other failure.
    LegEnd(s, leg, FailureReason(msg.status));
}

// Returns true when the response was dealt with. We sent the INVITE, so the From tag is our own
// and the To tag names the remote side.
bool OnStrayCallResponse(Stack& s, const Message& msg, const sockaddr_in& src) {
    if (msg.cseqMethod != "INVITE" || msg.status < 200 || msg.status >= 300 || !msg.to ||
        !msg.from) {
        return false;
    }
    std::string local = TagOf(*msg.from);
    Dialog* d = s.dialogs.Find(msg.callId, local, TagOf(*msg.to));
    auto owner = d ? d->owner.lock() : nullptr;
    if (owner && owner->kind == Kind::CallLeg) {
        // The 2xx came again: so does its ACK.
        auto ack = DialogNewAck(*d, msg.cseq);
        DialogSendAck(s, *d, *ack);
        return true;
    }
    // No call leg's dialog has this To tag, but a leg with our Call-ID and From tag did send the
    // INVITE. The extra call is closed and that leg stays as it is.
    for (auto& [h, leg] : s.callLegs) {
        if (leg->invite && leg->callId == msg.callId && leg->localTag == local) {
            AckAndBye(s, *leg->invite, msg, src); // a 2xx of a second fork
            return true;
        }
    }
    return false;
}

} // namespace sipkit

extern "C" {

RvStatus RvSipCallLegConnect(RvSipCallLegHandle hCallLeg) {
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    Stack& s = *leg->stack;
    if (leg->dead || leg->state != RVSIP_CALL_LEG_STATE_IDLE ||
        leg->direction != RVSIP_CALL_LEG_DIRECTION_OUTGOING) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    if (!leg->from || !leg->to) {
        return RV_ERROR_BADPARAM;
    }
    leg->invite = BuildInvite(s, *leg);
    const Uri& target = leg->invite->requestUri;
    // A missing port follows the scheme: sip:host gives 5060, sips:host gives 5061, and
    // sip:host:5070 keeps 5070.
    int port = target.port > 0 ? target.port : (target.scheme == "sips" ? 5061 : 5060);
    // Read before the attempt, since SendInvite tells only that it failed, not why.
    bool full = s.txns->Full();
    if (!ResolveAddress(target.host, port, leg->inviteDest) || !SendInvite(s, leg)) {
        // A leg that cannot start is freed, so failures do not use up the call legs.
        LegEnd(s, leg,
               full ? RVSIP_CALL_LEG_REASON_OUT_OF_RESOURCES : RVSIP_CALL_LEG_REASON_NETWORK_ERROR,
               false);
        return full ? RV_ERROR_OUTOFRESOURCES : RV_ERROR_NETWORK_PROBLEM;
    }
    LegState(s, leg, RVSIP_CALL_LEG_STATE_INVITING, RVSIP_CALL_LEG_REASON_LOCAL_INVITING);
    return RV_OK;
}

// Works in three steps: copy what is needed under the lock, compute the credentials without it,
// then lock again, check that nothing moved, and resend.
RvStatus RvSipCallLegAuthenticate(RvSipCallLegHandle hCallLeg) {
    Challenge ch;
    std::string uri;
    std::string headerName;
    RvSipAuthenticatorEvHandlers handlers{};
    Stack* stack = nullptr;
    uint32_t cseqSeen = 0;
    {
        LegRef r = LockLeg(hCallLeg);
        if (!r.obj) {
            return RV_ERROR_INVALID_HANDLE;
        }
        CallLeg& leg = *r.obj;
        if (leg.dead || leg.state != RVSIP_CALL_LEG_STATE_UNAUTHENTICATED || !leg.challenge ||
            !FindChallenge(*leg.challenge, ch)) {
            return RV_ERROR_ILLEGAL_ACTION;
        }
        headerName = leg.challenge->status == 407 ? "Proxy-Authorization" : "Authorization";
        uri = EncodeUri(leg.invite->requestUri);
        handlers = leg.stack->authHandlers;
        stack = leg.stack;
        // If this is 1 and the leg is at 2 after the handlers ran, another call has already resent
        // the INVITE and this result is dropped.
        cseqSeen = leg.cseq;
    }
    // The application's handlers run without the stack's lock.
    std::optional<std::string> credentials = Authorize(stack, handlers, ch, "INVITE", uri);
    // The leg may have been freed while unlocked, so it is looked up again by its handle.
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    Stack& s = *leg->stack;
    if (leg->dead || leg->state != RVSIP_CALL_LEG_STATE_UNAUTHENTICATED || leg->cseq != cseqSeen) {
        return RV_ERROR_ILLEGAL_ACTION; // another thread acted on the leg meanwhile
    }
    if (!credentials) {
        LegEnd(s, leg, RVSIP_CALL_LEG_REASON_UNSUPPORTED_AUTH_PARAMS);
        return RV_ERROR_UNKNOWN;
    }
    // The same INVITE (body, Contact, Allow and other headers) with the next CSeq.
    leg->invite->vias.clear();
    // The resent INVITE is a new transaction and needs a Via of its own.
    leg->invite->vias.push_back(s.NewVia());
    leg->invite->cseq = ++leg->cseq;
    leg->invite->Remove("Authorization");
    leg->invite->Remove("Proxy-Authorization");
    leg->invite->others.push_back(OtherHeader{headerName, *credentials});
    // From here on another 401 or 407 ends the call, which prevents an endless loop on wrong
    // credentials.
    leg->credentialsSent = true;
    leg->challenge.reset();
    // SendInvite clones the INVITE, so all edits must be done before it. The address found by
    // RvSipCallLegConnect is used again without a new lookup.
    if (!SendInvite(s, leg)) {
        LegEnd(s, leg, RVSIP_CALL_LEG_REASON_NETWORK_ERROR);
        return RV_ERROR_NETWORK_PROBLEM;
    }
    LegState(s, leg, RVSIP_CALL_LEG_STATE_INVITING, RVSIP_CALL_LEG_REASON_LOCAL_INVITING);
    return RV_OK;
}

} // extern "C"
