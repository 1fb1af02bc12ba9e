// Call legs: re-INVITEs, ours (Modify) and the peer's, with 491 when both cross.
#include "sipkit/callleg/callleg.h"

using namespace sipkit;

namespace sipkit {

namespace {

// A body without a Content-Type does not count as SDP, so OnReinvite refuses it with 415 unless it
// is empty.
bool IsSdp(const Body& b) {
    return b.contentType && b.contentType->type == "application" && b.contentType->subtype == "sdp";
}

} // namespace

// Handles the peer's re-INVITE. The checks come before any change to the leg, so a refused
// re-INVITE leaves the call as it was. One that passes is kept as pending until it is answered or
// cancelled.
void OnReinvite(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg,
                const sockaddr_in& src) {
    // This check has to come first: while our 2xx waits for its ACK, okBytes is filled, and a
    // repeated re-INVITE would otherwise get the 500 below. After the ACK okBytes is empty and a
    // late repeat is dropped.
    if (msg.cseq == leg->okCseq) {
        // Its transaction ended with our 2xx: the re-INVITE came again, so does the 2xx.
        if (!leg->okBytes.empty()) {
            s.Send(leg->okBytes, leg->okDest);
        }
        return;
    }
    if (leg->modify == RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_SENT ||
        leg->modify == RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_PROCEEDING) {
        Respond(s, msg, src, 491); // our own re-INVITE is under way (RFC 3261 14.2)
        return;
    }
    // A pending request has no final answer yet, and a filled okBytes means a 2xx not yet
    // acknowledged. Either one blocks a new re-INVITE.
    if (leg->pending || !leg->okBytes.empty() || leg->state != RVSIP_CALL_LEG_STATE_CONNECTED) {
        Respond(s, msg, src, 500, {OtherHeader{"Retry-After", "1"}}); // one INVITE at a time
        return;
    }
    // An empty body passes: a re-INVITE without an offer asks us to make one in the 2xx.
    if (msg.body && !msg.body->text.empty() && !IsSdp(*msg.body)) {
        Respond(s, msg, src, 415, {OtherHeader{"Accept", "application/sdp"}});
        return;
    }
    // Kept before the reports, so that the request is in place for the answer and for OnCancel,
    // which searches by pending.
    KeepPending(s, *leg, msg, src);
    LegMsg(s, leg, msg);
    LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RCVD,
              RVSIP_CALL_LEG_REASON_REMOTE_INVITING);
}

// Moves our re-INVITE from SENT, perhaps through PROCEEDING, to RESPONSE_RCVD and back to IDLE,
// which RvSipCallLegModify needs before it sends another.
void OnReinviteResponse(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg) {
    LegMsg(s, leg, msg);
    if (msg.status < 200) {
        // The first provisional response changes the state. Later ones are just passed to LegMsg.
        if (leg->modify == RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_SENT) {
            LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_PROCEEDING,
                      RVSIP_CALL_LEG_REASON_REMOTE_PROVISIONAL_RESP);
        }
        return;
    }
    if (msg.status < 300) {
        // The re-INVITE we sent is not at hand here, so DialogOnResponse gets a message holding
        // just the method. The target it leaves in the dialog is then copied to remoteContact.
        Message invite;
        invite.method = "INVITE";
        DialogOnResponse(leg->dialog, invite, msg);
        leg->remoteContact = leg->dialog.remoteTarget;
        LegSendAck(s, *leg, msg.cseq);
        LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RESPONSE_RCVD,
                  RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED);
        LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_IDLE, RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED);
        return;
    }
    RvSipCallLegStateChangeReason reason = FailureReason(msg.status);
    LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RESPONSE_RCVD, reason);
    LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_IDLE, reason);
    // Other failures leave the call up with its earlier session: after a 488 the modify state is
    // IDLE and nothing more is sent, whereas a 481 also brings the BYE.
    if (msg.status == 481 || msg.status == 408) {
        LegSendBye(s, leg); // the peer has no such dialog any more (RFC 3261 14.1)
    }
}

} // namespace sipkit

extern "C" {

RvStatus RvSipCallLegModify(RvSipCallLegHandle hCallLeg) {
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    Stack& s = *leg->stack;
    if (leg->dead || leg->state != RVSIP_CALL_LEG_STATE_CONNECTED ||
        leg->modify != RVSIP_CALL_LEG_MODIFY_STATE_IDLE || leg->pending || !leg->okBytes.empty()) {
        return RV_ERROR_ILLEGAL_ACTION; // one re-INVITE at a time, none before the ACK
    }
    auto m = DialogNewRequest(leg->dialog, "INVITE");
    // Done after the state checks, so a refused call leaves leg->outbound untouched.
    TakeOutbound(leg->outbound, *m);
    std::weak_ptr<CallLeg> weak = leg;
    Stack* sp = &s;
    // A re-INVITE that gets no answer does not end the call. The failure is reported and the state
    // returns to IDLE, so that another one can be sent.
    auto failed = [sp, weak](RvSipCallLegStateChangeReason reason) {
        if (auto l = weak.lock(); l && !l->dead) {
            LegModify(*sp, l, RVSIP_CALL_LEG_MODIFY_STATE_MSG_SEND_FAILURE, reason);
            LegModify(*sp, l, RVSIP_CALL_LEG_MODIFY_STATE_IDLE, reason);
        }
    };
    ClientCallbacks cb;
    cb.onResponse = [sp, weak](const Message& msg) {
        if (auto l = weak.lock(); l && !l->dead) {
            OnReinviteResponse(*sp, l, msg);
        }
    };
    cb.onTimeout = [failed] { failed(RVSIP_CALL_LEG_REASON_LOCAL_TIME_OUT); };
    cb.onTransportError = [failed] { failed(RVSIP_CALL_LEG_REASON_NETWORK_ERROR); };
    RvStatus rv = RV_OK;
    // If the send fails, the modify state stays IDLE and the caller gets LegSend's error instead
    // of a state report.
    if (LegSend(s, *leg, *m, cb, &rv) == 0) {
        return rv;
    }
    leg->reinviteCseq = m->cseq;
    LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_SENT,
              RVSIP_CALL_LEG_REASON_LOCAL_INVITING);
    return RV_OK;
}

} // extern "C"
