// SIP stack kit: call legs and the transactions inside their dialogs.
#pragma once

#include "sipkit/api/types.h"

extern "C" {

// Call-leg states.
typedef enum {
    RVSIP_CALL_LEG_STATE_IDLE = 0,
    RVSIP_CALL_LEG_STATE_INVITING = 1,
    RVSIP_CALL_LEG_STATE_REDIRECTED = 2,
    RVSIP_CALL_LEG_STATE_UNAUTHENTICATED = 3,
    RVSIP_CALL_LEG_STATE_OFFERING = 4,
    RVSIP_CALL_LEG_STATE_ACCEPTED = 5,
    RVSIP_CALL_LEG_STATE_CONNECTED = 6,
    RVSIP_CALL_LEG_STATE_DISCONNECTED = 7,
    RVSIP_CALL_LEG_STATE_DISCONNECTING = 8,
    RVSIP_CALL_LEG_STATE_TERMINATED = 9,
    RVSIP_CALL_LEG_STATE_REMOTE_ACCEPTED = 10,
    RVSIP_CALL_LEG_STATE_CANCELLED = 11,
    RVSIP_CALL_LEG_STATE_CANCELLING = 12,
    RVSIP_CALL_LEG_STATE_PROCEEDING = 13,
    RVSIP_CALL_LEG_STATE_PROCEEDING_TIMEOUT = 14,
    RVSIP_CALL_LEG_STATE_MSG_SEND_FAILURE = 15
} RvSipCallLegState;

// Reasons shared by the call-leg, modify and refer reports.
typedef enum {
    RVSIP_CALL_LEG_REASON_UNDEFINED = 0,
    RVSIP_CALL_LEG_REASON_LOCAL_INVITING = 1,
    RVSIP_CALL_LEG_REASON_REMOTE_INVITING = 2,
    RVSIP_CALL_LEG_REASON_LOCAL_REFER = 3,
    RVSIP_CALL_LEG_REASON_REMOTE_REFER = 4,
    RVSIP_CALL_LEG_REASON_LOCAL_REFER_NOTIFY = 5,
    RVSIP_CALL_LEG_REASON_LOCAL_ACCEPTED = 6,
    RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED = 7,
    RVSIP_CALL_LEG_REASON_REMOTE_ACK = 8,
    RVSIP_CALL_LEG_REASON_REDIRECTED = 9,
    RVSIP_CALL_LEG_REASON_LOCAL_REJECT = 10,
    RVSIP_CALL_LEG_REASON_REQUEST_FAILURE = 11,
    RVSIP_CALL_LEG_REASON_SERVER_FAILURE = 12,
    RVSIP_CALL_LEG_REASON_GLOBAL_FAILURE = 13,
    RVSIP_CALL_LEG_REASON_LOCAL_DISCONNECTING = 14,
    RVSIP_CALL_LEG_REASON_DISCONNECTED = 15,
    RVSIP_CALL_LEG_REASON_REMOTE_DISCONNECTED = 16,
    RVSIP_CALL_LEG_REASON_LOCAL_FAILURE = 17,
    RVSIP_CALL_LEG_REASON_LOCAL_TIME_OUT = 18,
    RVSIP_CALL_LEG_REASON_CALL_TERMINATED = 19,
    RVSIP_CALL_LEG_REASON_AUTH_NEEDED = 20,
    RVSIP_CALL_LEG_REASON_UNSUPPORTED_AUTH_PARAMS = 21,
    RVSIP_CALL_LEG_REASON_LOCAL_CANCELLING = 22,
    RVSIP_CALL_LEG_REASON_REMOTE_CANCELED = 23,
    RVSIP_CALL_LEG_REASON_NETWORK_ERROR = 24,
    RVSIP_CALL_LEG_REASON_OUT_OF_RESOURCES = 25,
    RVSIP_CALL_LEG_REASON_REMOTE_PROVISIONAL_RESP = 26,
    RVSIP_CALL_LEG_REASON_REMOTE_REFER_REPLACES = 27,
    RVSIP_CALL_LEG_REASON_REMOTE_INVITING_REPLACES = 28
} RvSipCallLegStateChangeReason;

typedef enum {
    RVSIP_CALL_LEG_MODIFY_STATE_IDLE = 0,
    RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RCVD = 1,
    RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RESPONSE_SENT = 2,
    RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_SENT = 3,
    RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RESPONSE_RCVD = 4,
    RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_REMOTE_ACCEPTED = 5,
    RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_CANCELLING = 6,
    RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_PROCEEDING = 7,
    RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_CANCELLED = 8,
    RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_PROCEEDING_TIMEOUT = 9,
    RVSIP_CALL_LEG_MODIFY_STATE_MSG_SEND_FAILURE = 10
} RvSipCallLegModifyState;

typedef enum {
    RVSIP_CALL_LEG_TRANSC_STATE_IDLE = 0,
    RVSIP_CALL_LEG_TRANSC_STATE_SERVER_GEN_REQUEST_RCVD = 1,
    RVSIP_CALL_LEG_TRANSC_STATE_SERVER_GEN_FINAL_RESPONSE_SENT = 2,
    RVSIP_CALL_LEG_TRANSC_STATE_CLIENT_GEN_REQUEST_SENT = 3,
    RVSIP_CALL_LEG_TRANSC_STATE_CLIENT_GEN_PROCEEDING = 4,
    RVSIP_CALL_LEG_TRANSC_STATE_TERMINATED = 5,
    RVSIP_CALL_LEG_TRANSC_STATE_CLIENT_GEN_FINAL_RESPONSE_RCVD = 6,
    RVSIP_CALL_LEG_TRANSC_STATE_CLIENT_MSG_SEND_FAILURE = 7
} RvSipCallLegTranscState;

typedef enum {
    RVSIP_TRANSC_REASON_UNDEFINED = 0,
    RVSIP_TRANSC_REASON_USER_COMMAND = 1,
    RVSIP_TRANSC_REASON_RESPONSE_SUCCESSFUL_RECVD = 2,
    RVSIP_TRANSC_REASON_RESPONSE_FAILURE_RECVD = 3,
    RVSIP_TRANSC_REASON_TIME_OUT = 4,
    RVSIP_TRANSC_REASON_NETWORK_ERROR = 5
} RvSipTransactionStateChangeReason;

typedef enum {
    RVSIP_CALL_LEG_REFER_STATE_REFER_IDLE = 0,
    RVSIP_CALL_LEG_REFER_STATE_REFER_SENT = 1,
    RVSIP_CALL_LEG_REFER_STATE_REFER_CANCELLING = 2,
    RVSIP_CALL_LEG_REFER_STATE_REFER_UNAUTHENTICATED = 3,
    RVSIP_CALL_LEG_REFER_STATE_REFER_REDIRECTED = 4,
    RVSIP_CALL_LEG_REFER_STATE_REFER_RCVD = 5,
    RVSIP_CALL_LEG_REFER_STATE_MSG_SEND_FAILURE = 6
} RvSipCallLegReferState;

typedef enum {
    RVSIP_CALL_LEG_REFER_NOTIFY_READY = 0,
    RVSIP_CALL_LEG_REFER_NOTIFY_SENT = 1,
    RVSIP_CALL_LEG_REFER_NOTIFY_UNAUTHENTICATED = 2,
    RVSIP_CALL_LEG_REFER_NOTIFY_REDIRECTED = 3,
    RVSIP_CALL_LEG_REFER_NOTIFY_RESPONSE_RCVD = 4,
    RVSIP_CALL_LEG_REFER_NOTIFY_RCVD = 5
} RvSipCallLegReferNotifyEvents;

typedef enum {
    RVSIP_PRACK_STATE_UNDEFINED = 0,
    RVSIP_PRACK_STATE_PRACK_SENT = 1,
    RVSIP_PRACK_STATE_PRACK_FINAL_RESPONSE_RCVD = 2,
    RVSIP_PRACK_STATE_REL_PROV_RESPONSE_RCVD = 3,
    RVSIP_PRACK_STATE_PRACK_RCVD = 4,
    RVSIP_PRACK_STATE_PRACK_FINAL_RESPONSE_SENT = 5
} RvSipCallLegPrackState;

typedef enum {
    RVSIP_CALL_LEG_DIRECTION_INCOMING = 0, // made by a received INVITE
    RVSIP_CALL_LEG_DIRECTION_OUTGOING = 1  // made by this side
} RvSipCallLegDirection;

typedef enum {
    RVSIP_CALL_LEG_REPLACES_REASON_UNDEFINED = 0,
    RVSIP_CALL_LEG_REPLACES_REASON_DIALOG_FOUND = 1,
    RVSIP_CALL_LEG_REPLACES_REASON_DIALOG_NOT_FOUND = 2,
    RVSIP_CALL_LEG_REPLACES_REASON_DIALOG_CANNOT_BE_REPLACED = 3
} RvSipCallLegReplacesReason;

// Call-leg handlers.

typedef void (*RvSipCallLegStateChangedEv)(RvSipCallLegHandle hCallLeg,
                                           RvSipAppCallLegHandle hAppCallLeg,
                                           RvSipCallLegState eState,
                                           RvSipCallLegStateChangeReason eReason);
// Every message the call leg receives, before the stack acts on it; RV_OK lets it go on.
typedef RvStatus (*RvSipCallLegMsgReceivedEv)(RvSipCallLegHandle hCallLeg,
                                              RvSipAppCallLegHandle hAppCallLeg,
                                              RvSipMsgHandle hMsg);
typedef void (*RvSipCallLegModifyStateChangedEv)(RvSipCallLegHandle hCallLeg,
                                                 RvSipAppCallLegHandle hAppCallLeg,
                                                 RvSipCallLegModifyState eModifyState,
                                                 RvSipCallLegStateChangeReason eReason);
typedef void (*RvSipCallLegReferStateChangedEv)(RvSipCallLegHandle hCallLeg,
                                                RvSipAppCallLegHandle hAppCallLeg,
                                                RvSipCallLegReferState eReferState,
                                                RvSipCallLegStateChangeReason eReason);
typedef void (*RvSipCallLegReferNotifyEv)(RvSipCallLegHandle hCallLeg,
                                          RvSipAppCallLegHandle hAppCallLeg,
                                          RvSipCallLegReferNotifyEvents eReferNotify,
                                          RvSipCallLegStateChangeReason eReason,
                                          RvInt16 responseCode, RvInt32 cseqStep);
typedef void (*RvSipCallLegPrackStateChangedEv)(RvSipCallLegHandle hCallLeg,
                                                RvSipAppCallLegHandle hAppCallLeg,
                                                RvSipCallLegPrackState eState,
                                                RvSipCallLegStateChangeReason eReason,
                                                RvInt16 prackResponseCode);
// A request inside the dialog that the call leg does not handle itself (INFO, UPDATE, ...).
// Setting *pbAppHandleTransc to RV_TRUE makes the application answer it
// (RvSipTransactionRespond); otherwise the stack answers by its default.
typedef void (*RvSipCallLegTranscCreatedEv)(RvSipCallLegHandle hCallLeg,
                                            RvSipAppCallLegHandle hAppCallLeg,
                                            RvSipTranscHandle hTransc,
                                            RvSipAppTranscHandle* phAppTransc,
                                            RvBool* pbAppHandleTransc);
typedef void (*RvSipCallLegTranscStateChangedEv)(RvSipCallLegHandle hCallLeg,
                                                 RvSipAppCallLegHandle hAppCallLeg,
                                                 RvSipTranscHandle hTransc,
                                                 RvSipAppTranscHandle hAppTransc,
                                                 RvSipCallLegTranscState eTranscState,
                                                 RvSipTransactionStateChangeReason eReason);

typedef struct {
    RvSipReservedEv reserved0;
    RvSipCallLegStateChangedEv pfnStateChangedEvHandler; // slot 1
    RvSipReservedEv reserved2;
    RvSipCallLegMsgReceivedEv pfnMsgReceivedEvHandler;               // slot 3
    RvSipCallLegModifyStateChangedEv pfnModifyStateChangedEvHandler; // slot 4
    RvSipReservedEv reserved5;
    RvSipReservedEv reserved6;
    RvSipReservedEv reserved7;
    RvSipReservedEv reserved8;
    RvSipCallLegReferStateChangedEv pfnReferStateChangedEvHandler; // slot 9
    RvSipCallLegReferNotifyEv pfnReferNotifyEvHandler;             // slot 10
    RvSipCallLegPrackStateChangedEv pfnPrackStateChangedEvHandler; // slot 11
    RvSipReservedEv reserved12;
    RvSipReservedEv reserved13;
    RvSipReservedEv reserved14;
    RvSipReservedEv reserved15;
    RvSipReservedEv reserved16;
    RvSipReservedEv reserved17;
    RvSipReservedEv reserved18;
    RvSipReservedEv reserved19;
    RvSipCallLegTranscCreatedEv pfnTranscCreatedEvHandler;           // slot 20
    RvSipCallLegTranscStateChangedEv pfnTranscStateChangedEvHandler; // slot 21
    RvSipReservedEv reserved22;
    RvSipReservedEv reserved23;
} RvSipCallLegEvHandlers;

// Handler table; size is the table's sizeof. RV_OK = installed (the table is copied);
// RV_ERROR_BADPARAM for a wrong size.

RvStatus RvSipCallLegMgrSetEvHandlers(RvSipCallLegMgrHandle hMgr,
                                      const RvSipCallLegEvHandlers* pHandlers, RvInt32 size);

// ---------------------------------------------------------------------------------------------
// Call legs

// Creates an idle outgoing call leg. RV_OK and *phCallLeg; otherwise *phCallLeg is NULL.
RvStatus RvSipCallLegMgrCreateCallLeg(RvSipCallLegMgrHandle hMgr, RvSipAppCallLegHandle hAppCallLeg,
                                      RvSipCallLegHandle* phCallLeg);
// An empty To/From header or address owned by the call leg.
RvStatus RvSipCallLegGetNewPartyHeaderHandle(RvSipCallLegHandle hCallLeg,
                                             RvSipPartyHeaderHandle* phParty);
RvStatus RvSipCallLegGetNewAddressHandle(RvSipCallLegHandle hCallLeg, RvSipAddressType eAddrType,
                                         RvSipAddressHandle* phAddress);
// From/To of the call leg (copies); -11 unless the call leg is idle.
RvStatus RvSipCallLegSetFromHeader(RvSipCallLegHandle hCallLeg, RvSipPartyHeaderHandle hFrom);
RvStatus RvSipCallLegSetToHeader(RvSipCallLegHandle hCallLeg, RvSipPartyHeaderHandle hTo);
// The dialog's From/To header.
RvStatus RvSipCallLegGetFromHeader(RvSipCallLegHandle hCallLeg, RvSipPartyHeaderHandle* phFrom);
RvStatus RvSipCallLegGetToHeader(RvSipCallLegHandle hCallLeg, RvSipPartyHeaderHandle* phTo);
// The Contact address of the call leg's requests and answers (a copy).
RvStatus RvSipCallLegSetLocalContactAddress(RvSipCallLegHandle hCallLeg,
                                            RvSipAddressHandle hContact);
// The peer's Contact as the call leg holds it (after a redirect, the redirecting response's).
RvStatus RvSipCallLegGetRemoteContactAddress(RvSipCallLegHandle hCallLeg,
                                             RvSipAddressHandle* phContact);
// Who made the call leg.
RvStatus RvSipCallLegGetDirection(RvSipCallLegHandle hCallLeg, RvSipCallLegDirection* peDirection);
// Copies the Call-ID with its NUL. RV_OK; -1006 when it does not fit.
RvStatus RvSipCallLegGetCallId(RvSipCallLegHandle hCallLeg, RvInt32 bufSize, RvChar* buffer,
                               RvInt32* actualSize);
// The message the call leg sends next (INVITE, re-INVITE or answer), open for headers and body.
RvStatus RvSipCallLegGetOutboundMsg(RvSipCallLegHandle hCallLeg, RvSipMsgHandle* phMsg);
// The last message the call leg received. RV_OK; RV_ERROR_NOT_FOUND when none.
RvStatus RvSipCallLegGetReceivedMsg(RvSipCallLegHandle hCallLeg, RvSipMsgHandle* phMsg);
// Sends the INVITE to the To address. RV_OK; -11 unless idle. An INVITE that cannot be sent
// ends the leg (Terminated), so that failed legs do not use up maxCallLegs.
RvStatus RvSipCallLegConnect(RvSipCallLegHandle hCallLeg);
// Sends a re-INVITE on a connected call. RV_OK; -11 otherwise.
RvStatus RvSipCallLegModify(RvSipCallLegHandle hCallLeg);
// Answers the pending INVITE or re-INVITE with 200. RV_OK; -11 when none is pending.
RvStatus RvSipCallLegAccept(RvSipCallLegHandle hCallLeg);
// Answers the pending INVITE (or re-INVITE) with a final response of that code (300 to 699).
RvStatus RvSipCallLegReject(RvSipCallLegHandle hCallLeg, RvUint16 statusCode);
// Sends a provisional response (100 to 199) to the pending INVITE (100 only to a re-INVITE);
// reliably (RFC 3262) when the INVITE requires 100rel, one unacknowledged at a time.
RvStatus RvSipCallLegProvisionalResponse(RvSipCallLegHandle hCallLeg, RvUint16 statusCode);
// BYE on an established call, CANCEL on an outgoing call not yet answered (once a provisional
// response came), 487 to an offered call, as the state needs; an idle leg simply ends.
RvStatus RvSipCallLegDisconnect(RvSipCallLegHandle hCallLeg);
// Sends the challenged INVITE again with credentials. -11 unless unauthenticated. One answer
// per challenge: a second challenge ends the call.
RvStatus RvSipCallLegAuthenticate(RvSipCallLegHandle hCallLeg);
// A general transaction in the call leg's dialog and the request it sends.
RvStatus RvSipCallLegTranscCreate(RvSipCallLegHandle hCallLeg, RvSipAppTranscHandle hAppTransc,
                                  RvSipTranscHandle* phTransc);
RvStatus RvSipCallLegTranscRequest(RvSipCallLegHandle hCallLeg, const RvChar* strMethod,
                                   RvSipTranscHandle hTransc);
// Sends REFER on the dialog with that Refer-To (and Replaces put into its URI when given).
RvStatus RvSipCallLegReferStr(RvSipCallLegHandle hCallLeg, const RvChar* strReferTo,
                              const RvChar* strReferredBy, const RvChar* strReplaces);
// Answers a received REFER with 202 and creates an idle call leg toward its target, carrying
// the Replaces of its Refer-To into the INVITE. A REFER neither accepted nor rejected by the time
// its Received report returns gets 403. A Refer-To that is no sip: URI with a user part of 1 to
// 47 characters gets 400 before any report.
RvStatus RvSipCallLegReferAccept(RvSipCallLegHandle hCallLeg, RvSipAppCallLegHandle hAppNewLeg,
                                 RvSipCallLegHandle* phNewCallLeg);
// Answers a received REFER with a final response of that code (300 to 699) instead.
RvStatus RvSipCallLegReferReject(RvSipCallLegHandle hCallLeg, RvUint16 statusCode);
// Sends the NOTIFY about the new call's status (200 to 699) to the referrer.
RvStatus RvSipCallLegReferNotify(RvSipCallLegHandle hCallLeg, RvInt16 status, RvInt32 cseqStep);
// Finds the call leg that a received INVITE's Replaces header names. RV_OK and the matched
// call leg, or NULL when none matches.
RvStatus RvSipCallLegReplacesGetMatchedCall(RvSipCallLegHandle hCallLeg,
                                            RvSipCallLegReplacesReason* peReason,
                                            RvSipCallLegHandle* phMatchedCallLeg);

// ---------------------------------------------------------------------------------------------
// Transactions

RvStatus RvSipTransactionGetOutboundMsg(RvSipTranscHandle hTransc, RvSipMsgHandle* phMsg);
RvStatus RvSipTransactionGetReceivedMsg(RvSipTranscHandle hTransc, RvSipMsgHandle* phMsg);
// Copies the request's method name with its NUL. -1006 when it does not fit.
RvStatus RvSipTransactionGetMethodStr(RvSipTranscHandle hTransc, RvUint32 size, RvChar* strMethod);
// Answers the received request (reason phrase NULL = the default phrase of the code).
RvStatus RvSipTransactionRespond(RvSipTranscHandle hTransc, RvUint16 responseCode,
                                 const RvChar* strReasonPhrase);

} // extern "C"
