// Call legs, answering a received INVITE or re-INVITE: provisional responses, 200 (sent again
// until its ACK) and rejections.
#include "sipkit/callleg/callleg.h"

#include <algorithm>

using namespace sipkit;

namespace sipkit {

namespace {

void OnOkTimer(Stack& s, const std::shared_ptr<CallLeg>& leg) {
    leg->okTimer = 0;
    if (leg->okBytes.empty()) {
        return;
    }
    if (s.now() >= leg->okDeadline) {
        // No ACK came: the session is ended with a BYE (RFC 3261 13.3.1.4).
        leg->okBytes.clear();
        leg->byeAfterAck = false;
        LegSendBye(s, leg);
        return;
    }
    s.Send(leg->okBytes, leg->okDest);
    leg->okInterval = std::min(2 * leg->okInterval, s.txns->Times().t2);
    leg->okTimer = s.timers.Add(s.now() + leg->okInterval, OnLeg(s, leg, &OnOkTimer));
}

// An answer to the pending INVITE: Contact and, when it makes the dialog, Record-Route.
std::unique_ptr<Message> Answer(Stack& s, CallLeg& leg, int code) {
    auto resp = LegResponse(leg, *leg.pending, code);
    if (code > 100) {
        resp->contacts.push_back(std::make_unique<ContactHeader>());
        resp->contacts.back()->addr = LocalContactOf(s, leg);
        if (leg.state == RVSIP_CALL_LEG_STATE_OFFERING) {
            CopyRecordRoute(*leg.pending, *resp);
        }
        s.AddSupported(*resp);
        TakeOutbound(leg.outbound, *resp);
    }
    return resp;
}

void Send2xx(Stack& s, const std::shared_ptr<CallLeg>& leg) {
    StopReliable(s, *leg);
    auto resp = Answer(s, *leg, 200);
    s.txns->Respond(leg->serverTxn, *resp);
    leg->okBytes = EncodeMessage(*resp);
    leg->okDest = leg->pendingDest;
    leg->okCseq = leg->pending->cseq;
    leg->okInterval = s.txns->Times().t1;
    leg->okDeadline = s.now() + 64 * s.txns->Times().t1;
    leg->okTimer = s.timers.Add(s.now() + leg->okInterval, OnLeg(s, leg, &OnOkTimer));
    leg->serverTxn = 0;
    leg->pending.reset();
    DialogConfirm(leg->dialog);
}

bool ReinvitePending(const CallLeg& leg) {
    return leg.modify == RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RCVD && leg.pending;
}

} // namespace

void KeepPending(Stack& s, CallLeg& leg, const Message& msg, const sockaddr_in& src) {
    leg.serverTxn = s.txns->CreateServer(msg, src);
    leg.pending = msg.Clone();
    leg.pendingDest = TransactionLayer::ResponseAddress(*leg.pending, src);
}

} // namespace sipkit

extern "C" {

RvStatus RvSipCallLegAccept(RvSipCallLegHandle hCallLeg) {
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    Stack& s = *leg->stack;
    if (leg->dead || !leg->pending) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    if (leg->state == RVSIP_CALL_LEG_STATE_OFFERING) {
        Send2xx(s, leg);
        LegState(s, leg, RVSIP_CALL_LEG_STATE_ACCEPTED, RVSIP_CALL_LEG_REASON_LOCAL_ACCEPTED);
        return RV_OK;
    }
    if (ReinvitePending(*leg)) {
        Send2xx(s, leg);
        LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RESPONSE_SENT,
                  RVSIP_CALL_LEG_REASON_LOCAL_ACCEPTED);
        return RV_OK;
    }
    return RV_ERROR_ILLEGAL_ACTION;
}

RvStatus RvSipCallLegReject(RvSipCallLegHandle hCallLeg, RvUint16 statusCode) {
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (statusCode < 300 || statusCode > 699) {
        return RV_ERROR_BADPARAM;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    Stack& s = *leg->stack;
    if (leg->dead || !leg->pending ||
        (leg->state != RVSIP_CALL_LEG_STATE_OFFERING && !ReinvitePending(*leg))) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    StopReliable(s, *leg);
    auto resp = LegResponse(*leg, *leg->pending, statusCode);
    s.txns->Respond(leg->serverTxn, *resp);
    leg->serverTxn = 0;
    leg->pending.reset();
    if (leg->state == RVSIP_CALL_LEG_STATE_OFFERING) {
        LegEnd(s, leg, RVSIP_CALL_LEG_REASON_LOCAL_REJECT);
    } else {
        LegModify(s, leg, RVSIP_CALL_LEG_MODIFY_STATE_IDLE, RVSIP_CALL_LEG_REASON_LOCAL_REJECT);
    }
    return RV_OK;
}

RvStatus RvSipCallLegProvisionalResponse(RvSipCallLegHandle hCallLeg, RvUint16 statusCode) {
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (statusCode < 100 || statusCode > 199) {
        return RV_ERROR_BADPARAM;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    Stack& s = *leg->stack;
    bool offering = leg->state == RVSIP_CALL_LEG_STATE_OFFERING;
    if (leg->dead || !leg->pending || (!offering && !ReinvitePending(*leg)) ||
        (!offering && statusCode != 100)) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    auto resp = Answer(s, *leg, statusCode);
    if (statusCode > 100 && leg->peerRequires100rel) {
        return SendReliable(s, leg, *resp) ? RV_OK : RV_ERROR_ILLEGAL_ACTION;
    }
    return s.txns->Respond(leg->serverTxn, *resp) ? RV_OK : RV_ERROR_NETWORK_PROBLEM;
}

} // extern "C"
