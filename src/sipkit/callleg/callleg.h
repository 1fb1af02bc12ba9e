// Call-leg internals shared by its verbs: the call leg (an INVITE dialog with its re-INVITEs,
// REFERs and reliable provisional responses), the general transactions inside its dialog, the
// reports to the application and the listener that takes INVITE, CANCEL and REFER and the
// requests inside call dialogs.
//
// Every function here runs with the stack's mutex held. Reports are queued and run in the next
// select pass without it; a leg's last report is Terminated, after which the leg is freed.
#pragma once

#include "sipkit/engine/handles.h"
#include "sipkit/stack/stack.h"

#include <deque>
#include <mutex>

namespace sipkit {

struct Transc;

struct CallLeg : Object {
    RvSipAppCallLegHandle app = nullptr;
    RvSipCallLegState state = RVSIP_CALL_LEG_STATE_IDLE;
    RvSipCallLegDirection direction = RVSIP_CALL_LEG_DIRECTION_OUTGOING;
    RvSipCallLegModifyState modify = RVSIP_CALL_LEG_MODIFY_STATE_IDLE;
    RvSipCallLegReferState refer = RVSIP_CALL_LEG_REFER_STATE_REFER_IDLE;

    // Objects handed out by the GetNew... operations, owned by the leg.
    std::deque<std::unique_ptr<PartyHeader>> newParties;
    std::deque<std::unique_ptr<Uri>> newAddresses;

    // From and To as the INVITE that made the dialog carries them, with the tags once known.
    std::unique_ptr<PartyHeader> from;
    std::unique_ptr<PartyHeader> to;
    std::string callId;
    std::string localTag;
    std::unique_ptr<Uri> localContact; // NULL: the stack's address
    Uri remoteContact;
    bool hasRemoteContact = false;
    std::shared_ptr<Message> outbound; // headers and body of the next message the leg sends
    std::shared_ptr<Message> received; // the last message reported to the application
    std::string replacesHeader;        // Replaces of the INVITE (a leg made by ReferAccept)
    std::string replacesReceived;      // Replaces of the INVITE that made the leg

    Dialog dialog;
    bool hasDialog = false; // dialog made and in the stack's table

    // Outgoing INVITE.
    std::unique_ptr<Message> invite; // as last sent
    sockaddr_in inviteDest{};
    TransactionLayer::Id inviteTxn = 0;
    uint32_t cseq = 0; // of the INVITE before a dialog exists
    bool provisionalSeen = false;
    bool cancelPending = false; // CANCEL asked for before any provisional response
    bool credentialsSent = false;
    std::unique_ptr<Message> challenge; // the 401 or 407 to answer
    uint32_t lastRseq = 0;              // last reliable provisional response PRACKed
    TimerQueue::Id provisionalTimer = 0;
    TimerQueue::Id cancelTimer = 0;

    // The INVITE or re-INVITE received and not yet answered finally.
    std::unique_ptr<Message> pending;
    TransactionLayer::Id serverTxn = 0;
    sockaddr_in pendingDest{}; // where its responses go
    bool peerRequires100rel = false;
    // 2xx to a received INVITE, retransmitted until its ACK.
    std::string okBytes;
    sockaddr_in okDest{};
    uint32_t okCseq = 0;
    int okInterval = 0;
    int64_t okDeadline = 0;
    TimerQueue::Id okTimer = 0;
    bool byeAfterAck = false;
    // Reliable provisional response sent, retransmitted until its PRACK.
    std::string relBytes;
    uint32_t rseq = 0;
    int relInterval = 0;
    int64_t relDeadline = 0;
    TimerQueue::Id relTimer = 0;

    // Own re-INVITE.
    uint32_t reinviteCseq = 0;

    // REFER sent on this leg (its CSeq names the implicit subscription).
    uint32_t referCseq = 0;
    bool referSent = false;
    // REFER received and not answered yet.
    std::unique_ptr<Message> referRequest;
    TransactionLayer::Id referTxn = 0;
    uint32_t receivedReferCseq = 0;
    bool referSubscription = false; // the referrer still waits for a final NOTIFY
    // A leg made by ReferAccept: the leg whose REFER made it.
    std::weak_ptr<CallLeg> referrer;
    uint32_t referrerCseq = 0;

    std::vector<std::shared_ptr<Transc>> transcs;
};

// A general transaction inside a call leg's dialog (INFO, UPDATE, OPTIONS, MESSAGE, ...).
struct Transc : Object {
    std::weak_ptr<CallLeg> leg;
    RvSipAppTranscHandle app = nullptr;
    bool server = false;
    std::string method;
    std::shared_ptr<Message> outbound; // client: headers and body of the request
    std::shared_ptr<Message> received; // server: the request; client: the last response
    TransactionLayer::Id txn = 0;
    bool sent = false;
    bool done = false; // answered finally, or its final response came
    bool proceeding = false;
    TimerQueue::Id guard = 0;
};

using LegRef = LockedRef<CallLeg>;
inline LegRef LockLeg(RvSipCallLegHandle h) {
    return LockObject<CallLeg>(h, Kind::CallLeg);
}
inline RvSipCallLegHandle HandleOf(const CallLeg& leg) {
    return reinterpret_cast<RvSipCallLegHandle>(leg.handle);
}

// Hands out the message `field` of the leg or transaction behind `h`, after `prepare` (under the
// stack's lock) gave RV_OK: its handle, or RV_ERROR_NOT_FOUND when there is no message.
template <typename Obj, typename Prepare>
RvStatus HandOutMsg(const void* h, Kind kind, std::shared_ptr<Message> Obj::*field,
                    RvSipMsgHandle* out, Prepare prepare) {
    if (out == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *out = nullptr;
    LockedRef<Obj> r = LockObject<Obj>(h, kind);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    RvStatus rv = prepare(*r.obj);
    if (rv != RV_OK) {
        return rv;
    }
    const std::shared_ptr<Message>& m = (*r.obj).*field;
    if (!m) {
        return RV_ERROR_NOT_FOUND;
    }
    *out = HandleOfPart<RvSipMsgHandle>(r.obj->stack, m, m.get(), PartKind::Msg);
    return RV_OK;
}

// Registers the call legs' listener with the stack.
void CallLegListen(Stack& s);

// A new call leg of the stack, registered; nullptr when maxCallLegs legs have not ended.
std::shared_ptr<CallLeg> NewCallLeg(Stack& s, RvSipCallLegDirection direction);

// Reports (each queued for the next pass).
void LegState(Stack& s, const std::shared_ptr<CallLeg>& leg, RvSipCallLegState state,
              RvSipCallLegStateChangeReason reason);
// A received message: the leg's last received message from this report on.
void LegMsg(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg);
void LegModify(Stack& s, const std::shared_ptr<CallLeg>& leg, RvSipCallLegModifyState state,
               RvSipCallLegStateChangeReason reason);
void LegRefer(Stack& s, const std::shared_ptr<CallLeg>& leg, RvSipCallLegReferState state,
              RvSipCallLegStateChangeReason reason);
void LegReferNotify(Stack& s, const std::shared_ptr<CallLeg>& leg,
                    RvSipCallLegReferNotifyEvents event, RvSipCallLegStateChangeReason reason,
                    int code, uint32_t cseq);
void LegPrack(Stack& s, const std::shared_ptr<CallLeg>& leg, RvSipCallLegPrackState state,
              int code);
void TranscState(Stack& s, const std::shared_ptr<Transc>& t, RvSipCallLegTranscState state,
                 RvSipTransactionStateChangeReason reason);

// Ends the leg: answers what it still owes, stops its timers, takes its dialog out of the
// table, reports Disconnected (when `disconnected`) and Terminated.
void LegEnd(Stack& s, const std::shared_ptr<CallLeg>& leg, RvSipCallLegStateChangeReason reason,
            bool disconnected = true);
// The reason of a final failure response.
RvSipCallLegStateChangeReason FailureReason(int status);

// Messages.
NameAddr LocalContactOf(const Stack& s, const CallLeg& leg);
// Moves the body and the extra headers of the leg's outbound message into msg.
void TakeOutbound(std::shared_ptr<Message>& outbound, Message& msg);
// A response of the leg to a request it received, with the leg's tag.
std::unique_ptr<Message> LegResponse(const CallLeg& leg, const Message& request, int code);
// Makes the leg's dialog from a response to its INVITE (or moves it to the response's tag).
void LegDialogFromResponse(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& response);
// Sends a request in the leg's dialog; reports come through the callbacks. 0 when it cannot be
// sent, with the status for the caller in *failure.
TransactionLayer::Id LegSend(Stack& s, CallLeg& leg, Message& m, ClientCallbacks cb,
                             RvStatus* failure = nullptr);
// Sends BYE (state Disconnecting); ends the leg when it cannot be sent.
void LegSendBye(Stack& s, const std::shared_ptr<CallLeg>& leg);
// Sends the ACK of a 2xx with that CSeq in the leg's dialog.
void LegSendAck(Stack& s, CallLeg& leg, uint32_t cseq);
// Sends the CANCEL asked for before the first provisional response.
void SendPendingCancel(Stack& s, const std::shared_ptr<CallLeg>& leg);
void StopTimer(Stack& s, TimerQueue::Id& t);
// A weak reference for callbacks and timers: the leg, locked-in, or nullptr when ended.
std::function<void()> OnLeg(Stack& s, const std::shared_ptr<CallLeg>& leg,
                            void (*fn)(Stack&, const std::shared_ptr<CallLeg>&));

// Answers a request through a server transaction of its own (a retransmission gets the same
// answer), with extra headers.
void Respond(Stack& s, const Message& request, const sockaddr_in& src, int code,
             std::vector<OtherHeader> headers = {});
// Keeps a received INVITE or re-INVITE for the application's answer.
void KeepPending(Stack& s, CallLeg& leg, const Message& msg, const sockaddr_in& src);

// Verbs' pieces called by the listener (mu held).
void OnInviteResponse(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg);
void OnReinviteResponse(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg);
void OnReinvite(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg,
                const sockaddr_in& src);
void OnTranscRequest(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg,
                     const sockaddr_in& src);
void OnRefer(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg,
             const sockaddr_in& src);
void OnNotify(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg,
              const sockaddr_in& src);
void OnReliableProvisional(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg);
void OnPrack(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg,
             const sockaddr_in& src);
bool OnStrayCallResponse(Stack& s, const Message& msg, const sockaddr_in& src);
// The referred call's INVITE got a response (or none): Ready on the referrer's leg.
void ReferProgress(Stack& s, const CallLeg& leg, int code);
// Stops retransmitting a reliable provisional response.
void StopReliable(Stack& s, CallLeg& leg);
// Sends a provisional response reliably (RFC 3262).
bool SendReliable(Stack& s, const std::shared_ptr<CallLeg>& leg, Message& resp);
// The answer for a received request that no one takes in a call's dialog.
void AnswerUntaken(Stack& s, const std::shared_ptr<Transc>& t);

// Replaces (RFC 3891).
struct ReplacesId {
    std::string callId;
    std::string toTag;
    std::string fromTag;
};
bool ParseReplaces(std::string_view value, ReplacesId& out);
// The text escaped as a URI header value (RFC 3261 hvalue).
std::string EscapeHeaderValue(std::string_view text);
// A header's option tags contain `tag`.
bool HasOptionTag(const Message& msg, std::string_view header, std::string_view tag);

} // namespace sipkit
