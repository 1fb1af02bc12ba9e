// Call legs, incoming: the INVITE that makes a leg, CANCEL, ACK and BYE, and the listener that
// hands every request inside a call's dialog to its verb.
#include "sipkit/callleg/callleg.h"

using namespace sipkit;

namespace sipkit {

namespace {

// The result points into msg, so it must not outlive it. It is null without a Via or a branch.
const std::string* BranchOf(const Message& msg) {
    if (msg.vias.empty()) {
        return nullptr;
    }
    const Param* p = FindParam(msg.vias.front().params, "branch");
    return p ? &p->value : nullptr;
}

// Compares branch, host and port, as RFC 3261 17.2.3 does to tell transactions apart. Two messages
// without a branch do not match.
bool SameTopVia(const Message& a, const Message& b) {
    const std::string* ba = BranchOf(a);
    const std::string* bb = BranchOf(b);
    return ba && bb && *ba == *bb && a.vias.front().host == b.vias.front().host &&
           a.vias.front().port == b.vias.front().port;
}

// Turns an INVITE outside any dialog into an OFFERING leg. Repeats and merged copies are sorted
// out first, then come the refusals that need no leg, and a leg is taken last, so that a refused
// INVITE does not use one up.
void OnInvite(Stack& s, const Message& msg, const sockaddr_in& src) {
    std::string remoteTag = msg.from ? TagOf(*msg.from) : std::string();
    // Call-ID and the caller's tag are what identifies the call here, since the caller does not
    // yet send back the tag we chose.
    for (auto& [h, leg] : s.callLegs) {
        if (leg->direction == RVSIP_CALL_LEG_DIRECTION_INCOMING && leg->callId == msg.callId &&
            leg->from && TagOf(*leg->from) == remoteTag) {
            // Its transaction ended with our 2xx: the INVITE came again (the 2xx goes again),
            // or another request of the same call was merged on the way (RFC 3261 8.2.2.2).
            if (msg.cseq == leg->okCseq && !leg->okBytes.empty()) {
                s.Send(leg->okBytes, leg->okDest);
            } else if (!leg->pending || !SameTopVia(*leg->pending, msg)) {
                // A copy with the same top Via as the pending INVITE gets no answer here, as that
                // INVITE's own transaction is still open. A copy that came by another path gets
                // the 482.
                s.RespondNew(msg, src, 482);
            }
            return;
        }
    }
    if (s.callHandlers.pfnStateChangedEvHandler == nullptr) {
        s.RespondNew(msg, src, 480); // no application takes calls
        return;
    }
    // Chosen before the leg exists because the dialog is built with it. The leg takes the same tag
    // below, so that both agree.
    std::string tag = RandomHex(10);
    Dialog d;
    if (!DialogFromRequest(msg, tag, src, d)) {
        s.RespondNew(msg, src, 400); // no Contact to reach the caller at
        return;
    }
    if (s.dialogs.Find(d.callId, d.localTag, d.remoteTag) != nullptr) {
        s.RespondNew(msg, src, 482);
        return;
    }
    auto leg = NewCallLeg(s, RVSIP_CALL_LEG_DIRECTION_INCOMING);
    if (!leg) {
        s.RespondNew(msg, src, 503); // every call leg is taken
        return;
    }
    leg->localTag = tag;
    leg->callId = msg.callId;
    leg->from = std::make_unique<PartyHeader>(*msg.from);
    leg->to = std::make_unique<PartyHeader>(d.localParty);
    leg->remoteContact = d.remoteTarget;
    leg->hasRemoteContact = true;
    // The owner is what OnDialogRequest gets back and casts to a CallLeg, so it is set before the
    // dialog is added. Add is given the leg's own copy, not the local one, which has been moved
    // from.
    d.owner = leg;
    leg->dialog = std::move(d);
    leg->hasDialog = s.dialogs.Add(leg->dialog);
    // The INVITE is kept before the reports so that the answer, or a CANCEL, can find it.
    KeepPending(s, *leg, msg, src);
    leg->peerRequires100rel = HasOptionTag(msg, "Require", "100rel");
    const OtherHeader* replaces = msg.Find("Replaces");
    if (replaces != nullptr) {
        leg->replacesReceived = replaces->value;
    }
    LegMsg(s, leg, msg);
    LegState(s, leg, RVSIP_CALL_LEG_STATE_OFFERING,
             replaces != nullptr ? RVSIP_CALL_LEG_REASON_REMOTE_INVITING_REPLACES
                                 : RVSIP_CALL_LEG_REASON_REMOTE_INVITING);
}

// CANCEL of a pending INVITE or re-INVITE, found by the INVITE's top Via (RFC 3261 9.2).
void OnCancel(Stack& s, const Message& msg, const sockaddr_in& src) {
    std::shared_ptr<CallLeg> leg;
    // The dialog is no help here: the CANCEL of a first INVITE carries no tag of ours. Legs
    // without a pending INVITE are skipped, so a CANCEL that comes after the final answer gets
    // 481.
    for (auto& [h, l] : s.callLegs) {
        if (!l->dead && l->pending && l->callId == msg.callId && SameTopVia(*l->pending, msg)) {
            leg = l;
            break;
        }
    }
    if (!leg) {
        Respond(s, msg, src, 481);
        return;
    }
    // The CANCEL is a transaction of its own and gets its own 200. The INVITE it cancels is
    // answered separately with 487.
    Respond(s, msg, src, 200);
    LegMsg(s, leg, msg);
    if (leg->state == RVSIP_CALL_LEG_STATE_OFFERING) {
        // LegEnd stops the timer but does not empty relBytes, which StopReliable does.
        StopReliable(s, *leg);
        LegEnd(s, leg, RVSIP_CALL_LEG_REASON_REMOTE_CANCELED); // 487 to the INVITE
        return;
    }
    // Cancelling a re-INVITE ends that request and not the call. Clearing serverTxn and pending
    // lets OnReinvite and RvSipCallLegModify accept a new one.
    auto resp = LegResponse(*leg, *leg->pending, 487);
    s.txns->Respond(leg->serverTxn, *resp);
    leg->serverTxn = 0;
    leg->pending.reset();
    LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_CANCELLED,
              RVSIP_CALL_LEG_REASON_REMOTE_CANCELED);
    LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_IDLE, RVSIP_CALL_LEG_REASON_REMOTE_CANCELED);
}

// Takes the ACK of our 2xx, which is matched by CSeq number. It then releases a BYE that waited
// for it, connects a new call, or finishes the peer's re-INVITE.
void OnAck(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg) {
    if (leg->okBytes.empty() || msg.cseq != leg->okCseq) {
        return; // an ACK sent again, or one for nothing
    }
    StopTimer(s, leg->okTimer);
    // Emptied so that a repeated ACK is ignored and another re-INVITE may start in either
    // direction.
    leg->okBytes.clear();
    LegMsg(s, leg, msg);
    // Tested first because the application has already hung up: the leg must send its BYE and not
    // become CONNECTED.
    if (leg->byeAfterAck) {
        leg->byeAfterAck = false;
        LegSendBye(s, leg);
    } else if (leg->state == RVSIP_CALL_LEG_STATE_ACCEPTED) {
        LegState(s, leg, RVSIP_CALL_LEG_STATE_CONNECTED, RVSIP_CALL_LEG_REASON_REMOTE_ACK);
    } else if (leg->modify == RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RESPONSE_SENT) {
        LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_IDLE, RVSIP_CALL_LEG_REASON_REMOTE_ACK);
    }
}

void OnBye(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg,
           const sockaddr_in& src) {
    // The BYE is answered before LegEnd, which then refuses whatever requests of the peer are
    // still open, such as a re-INVITE with 487.
    Respond(s, msg, src, 200);
    LegMsg(s, leg, msg);
    StopReliable(s, *leg);
    LegEnd(s, leg, RVSIP_CALL_LEG_REASON_REMOTE_DISCONNECTED);
}

void OnOutOfDialog(Stack& s, const Message& msg, const sockaddr_in& src) {
    if (msg.method == "INVITE") {
        OnInvite(s, msg, src);
    } else if (msg.method == "CANCEL") {
        OnCancel(s, msg, src);
    } else {
        s.RespondNew(msg, src, 403); // a REFER outside any call reaches no line
    }
}

// Sends a request inside a dialog to the handler for its method. The owner must be a CallLeg,
// since the cast does not check it.
void OnDialogRequest(Stack& s, const std::shared_ptr<Object>& owner, Dialog& d, const Message& msg,
                     const sockaddr_in& src) {
    (void)d;
    auto leg = std::static_pointer_cast<CallLeg>(owner);
    const std::string& m = msg.method;
    // Comes before the dead check because an ACK must not be answered, not even with 481.
    if (m == "ACK") {
        OnAck(s, leg, msg);
    } else if (leg->dead) {
        Respond(s, msg, src, 481);
    } else if (m == "BYE") {
        OnBye(s, leg, msg, src);
    } else if (m == "INVITE") {
        OnReinvite(s, leg, msg, src);
    } else if (m == "CANCEL") {
        OnCancel(s, msg, src);
    } else if (m == "PRACK") {
        OnPrack(s, leg, msg, src);
    } else if (m == "REFER") {
        OnRefer(s, leg, msg, src);
    } else if (m == "NOTIFY") {
        OnNotify(s, leg, msg, src);
    } else {
        OnTranscRequest(s, leg, msg, src);
    }
}

} // namespace

// Answers a request that has no server transaction yet, by making one. Requests whose transaction
// id the leg already keeps, in serverTxn or referTxn, are answered through s.txns->Respond
// instead.
void Respond(Stack& s, const Message& request, const sockaddr_in& src, int code,
             std::vector<OtherHeader> headers) {
    TransactionLayer::Id id = s.txns->CreateServer(request, src);
    if (id == 0) {
        s.RespondNew(request, src, code);
        return;
    }
    auto resp = MakeResponse(request, code, RandomHex(8));
    for (auto& h : headers) {
        resp->others.push_back(std::move(h));
    }
    s.txns->Respond(id, *resp);
}

// Ties the handlers above to the stack. A new method inside a call needs an entry in allows and,
// unless OnTranscRequest is to take it, a branch in OnDialogRequest.
void CallLegListen(Stack& s) {
    Listener l;
    l.kind = Kind::CallLeg;
    l.methods = {"INVITE", "CANCEL", "REFER"};
    // In a call also what its transactions answer (INFO, UPDATE, OPTIONS, MESSAGE).
    l.allows = {"INVITE", "ACK",  "CANCEL", "BYE",     "REFER",  "NOTIFY",
                "PRACK",  "INFO", "UPDATE", "OPTIONS", "MESSAGE"};
    l.onRequest = &OnOutOfDialog;
    l.onDialogRequest = &OnDialogRequest;
    l.onStrayResponse = &OnStrayCallResponse;
    s.Listen(std::move(l));
}

} // namespace sipkit
