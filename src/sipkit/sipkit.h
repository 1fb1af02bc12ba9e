// SIP stack kit: SIP over UDP (RFC 3261) with transactions, register clients, digest
// authentication (RFC 2617), subscriptions (RFC 3265) and call legs, driven through Rv...
// operations and four tables of event handlers.
//
// Conventions:
// - Every operation returns RV_OK (0) or a negative status (RV_ERROR_...), unless it says
//   otherwise (a few getters return a handle, NULL when there is none).
// - Handles are opaque. A handle of an object that has ended is refused (RV_ERROR_INVALID_HANDLE),
//   never followed.
// - Texts are copied out only whole: a buffer too small gives RV_ERROR_INSUFFICIENT_BUFFER and
//   nothing is copied.
// - Header texts handed in are parsed, never spliced into messages: a text with CR or LF, or an
//   unbalanced quote or bracket, is refused.
// - Threads: the thread that constructs a stack runs its select pass (SELI_Select); every
//   handler and timer callback runs inside that pass. Operations may be called from any thread;
//   reports they cause are queued for the next pass, and a waiting pass is woken. No lock of the
//   kit is held while a handler runs, so handlers may call any operation.
#pragma once

#include <cstdint>

extern "C" {

// ---------------------------------------------------------------------------------------------
// Basic types and statuses

typedef int32_t RvStatus;
typedef int32_t RvInt32;
typedef uint32_t RvUint32;
typedef int16_t RvInt16;
typedef uint16_t RvUint16;
typedef uint32_t RvUint;
typedef int RvBool;
typedef char RvChar;

#define RV_TRUE 1
#define RV_FALSE 0

#define RV_OK 0
#define RV_ERROR_UNKNOWN (-1)
#define RV_ERROR_BADPARAM (-2)
#define RV_ERROR_NULLPTR (-3)
#define RV_ERROR_OUTOFRESOURCES (-4)
#define RV_ERROR_INVALID_HANDLE (-5)
#define RV_ERROR_NETWORK_PROBLEM (-6)
#define RV_ERROR_NOTSUPPORTED (-7)
#define RV_ERROR_ILLEGAL_ACTION (-11)
#define RV_ERROR_NOT_FOUND (-1003)
#define RV_ERROR_INSUFFICIENT_BUFFER (-1006)

// ---------------------------------------------------------------------------------------------
// Handles

#define RV_SIPKIT_HANDLE(name)                                                                     \
    struct name##__;                                                                               \
    typedef struct name##__* name

RV_SIPKIT_HANDLE(RvSipStackHandle);
RV_SIPKIT_HANDLE(RvSipCallLegMgrHandle);
RV_SIPKIT_HANDLE(RvSipRegClientMgrHandle);
RV_SIPKIT_HANDLE(RvSipAuthenticatorHandle);
RV_SIPKIT_HANDLE(RvSipSubsMgrHandle);
RV_SIPKIT_HANDLE(RvSipCallLegHandle);
RV_SIPKIT_HANDLE(RvSipRegClientHandle);
RV_SIPKIT_HANDLE(RvSipSubsHandle);
RV_SIPKIT_HANDLE(RvSipNotifyHandle);
RV_SIPKIT_HANDLE(RvSipTranscHandle);
RV_SIPKIT_HANDLE(RvSipMsgHandle);
RV_SIPKIT_HANDLE(RvSipBodyHandle);
RV_SIPKIT_HANDLE(RvSipAddressHandle);
RV_SIPKIT_HANDLE(RvSipPartyHeaderHandle);
RV_SIPKIT_HANDLE(RvSipContactHeaderHandle);
RV_SIPKIT_HANDLE(RvSipExpiresHeaderHandle);
RV_SIPKIT_HANDLE(RvSipContentTypeHeaderHandle);
RV_SIPKIT_HANDLE(RvSipSubscriptionStateHeaderHandle);
RV_SIPKIT_HANDLE(RvSipAllowHeaderHandle);
RV_SIPKIT_HANDLE(RvSipHeaderListElemHandle);
RV_SIPKIT_HANDLE(RV_LOG_Handle);
RV_SIPKIT_HANDLE(SELI_Handle);
RV_SIPKIT_HANDLE(TIMER_Handle);
RV_SIPKIT_HANDLE(TIMER_NodeHandle);
RV_SIPKIT_HANDLE(HRPOOL);
RV_SIPKIT_HANDLE(HPAGE);

// Application handles: values the application attaches to an object; handed back in reports.
typedef void* RvSipAppCallLegHandle;
typedef void* RvSipAppRegClientHandle;
typedef void* RvSipAppSubsHandle;
typedef void* RvSipAppNotifyHandle;
typedef void* RvSipAppTranscHandle;
typedef void* RvSipAppAuthenticatorHandle;

// A place in a memory page of the kit: pool, page and the offset of an element inside it.
typedef struct {
    HRPOOL hPool;
    HPAGE hPage;
    RvInt32 offset;
} RPOOL_Ptr;

// ---------------------------------------------------------------------------------------------
// Enumerations

typedef enum {
    RVSIP_MSG_REQUEST = 0,
    RVSIP_MSG_RESPONSE = 1,
    RVSIP_MSG_UNDEFINED = -1
} RvSipMsgType;

typedef enum {
    RVSIP_ADDRTYPE_UNDEFINED = 0,
    RVSIP_ADDRTYPE_URL = 1, // sip: or sips: URI
    RVSIP_ADDRTYPE_ABS_URI = 2
} RvSipAddressType;

typedef enum {
    RVSIP_HEADERTYPE_OTHER = 0,
    RVSIP_HEADERTYPE_CONTACT = 1,
    RVSIP_HEADERTYPE_VIA = 2,
    RVSIP_HEADERTYPE_EXPIRES = 3,
    RVSIP_HEADERTYPE_ALLOW = 4,
    RVSIP_HEADERTYPE_SUBSCRIPTION_STATE = 5
} RvSipHeaderType;

typedef enum { RVSIP_FIRST_HEADER = 0, RVSIP_NEXT_HEADER = 1 } RvSipHeadersLocation;

typedef enum {
    RVSIP_MEDIASUBTYPE_UNDEFINED = 0,
    RVSIP_MEDIASUBTYPE_SDP = 1,
    RVSIP_MEDIASUBTYPE_OTHER = 2
} RvSipMediaSubType;

typedef enum {
    RVSIP_SUBSCRIPTION_SUBSTATE_ACTIVE = 0,
    RVSIP_SUBSCRIPTION_SUBSTATE_PENDING = 1,
    RVSIP_SUBSCRIPTION_SUBSTATE_TERMINATED = 2,
    RVSIP_SUBSCRIPTION_SUBSTATE_OTHER = 3
} RvSipSubscriptionSubstate;

// Register client states as reported to the register-client state handler.
typedef enum {
    RVSIP_REG_CLIENT_STATE_IDLE = 0,
    RVSIP_REG_CLIENT_STATE_TERMINATED = 1,
    RVSIP_REG_CLIENT_STATE_REGISTERING = 2,
    RVSIP_REG_CLIENT_STATE_REDIRECTED = 3,
    RVSIP_REG_CLIENT_STATE_UNAUTHENTICATED = 4,
    RVSIP_REG_CLIENT_STATE_REGISTERED = 5,
    RVSIP_REG_CLIENT_STATE_FAILED = 6,
    RVSIP_REG_CLIENT_STATE_MSG_SEND_FAILURE = 7
} RvSipRegClientState;

typedef enum {
    RVSIP_REG_CLIENT_REASON_UNDEFINED = 0,
    RVSIP_REG_CLIENT_REASON_USER_REQUEST = 1,
    RVSIP_REG_CLIENT_REASON_RESPONSE_SUCCESSFUL_RECVD = 2,
    RVSIP_REG_CLIENT_REASON_RESPONSE_REDIRECTION_RECVD = 3,
    RVSIP_REG_CLIENT_REASON_RESPONSE_REQUEST_FAILURE_RECVD = 4,
    RVSIP_REG_CLIENT_REASON_RESPONSE_SERVER_FAILURE_RECVD = 5,
    RVSIP_REG_CLIENT_REASON_RESPONSE_GLOBAL_FAILURE_RECVD = 6,
    RVSIP_REG_CLIENT_REASON_AUTH_NEEDED = 7,
    RVSIP_REG_CLIENT_REASON_TRANSACTION_TIMEOUT = 8,
    RVSIP_REG_CLIENT_REASON_NETWORK_ERROR = 9,
    RVSIP_REG_CLIENT_REASON_LOCAL_FAILURE = 10,
    RVSIP_REG_CLIENT_REASON_NORMAL_TERMINATION = 11
} RvSipRegClientStateChangeReason;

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

// Subscription states. Notifier side: SUBS_RCVD (a new SUBSCRIBE), REFRESH_RCVD, UNSUBSCRIBE_RCVD
// (a SUBSCRIBE with expiry 0); subscriber side: REFRESHING when our own subscription nears its
// expiry.
typedef enum {
    RVSIP_SUBS_STATE_UNDEFINED = 0,
    RVSIP_SUBS_STATE_IDLE = 1,
    RVSIP_SUBS_STATE_SUBS_SENT = 2,
    RVSIP_SUBS_STATE_REDIRECTED = 3,
    RVSIP_SUBS_STATE_UNAUTHENTICATED = 4,
    RVSIP_SUBS_STATE_NOTIFY_BEFORE_2XX_RCVD = 5,
    RVSIP_SUBS_STATE_REFRESHING = 6,
    RVSIP_SUBS_STATE_REFRESH_RCVD = 7,
    RVSIP_SUBS_STATE_UNSUBSCRIBING = 8,
    RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD = 9,
    RVSIP_SUBS_STATE_UNSUBSCRIBE_2XX_RCVD = 10,
    RVSIP_SUBS_STATE_SUBS_RCVD = 11,
    RVSIP_SUBS_STATE_2XX_RCVD = 12,
    RVSIP_SUBS_STATE_ACTIVE = 13,
    RVSIP_SUBS_STATE_PENDING = 14,
    RVSIP_SUBS_STATE_TERMINATING = 15,
    RVSIP_SUBS_STATE_TERMINATED = 16
} RvSipSubsState;

typedef enum {
    RVSIP_SUBS_REASON_UNDEFINED = 0,
    RVSIP_SUBS_REASON_LOCAL_REQUEST = 1,
    RVSIP_SUBS_REASON_REMOTE_REQUEST = 2,
    RVSIP_SUBS_REASON_2XX_RECEIVED = 3,
    RVSIP_SUBS_REASON_LOCAL_FAILURE = 4,
    RVSIP_SUBS_REASON_TRANSC_TIME_OUT = 5,
    RVSIP_SUBS_REASON_SUBS_EXPIRED = 6,
    RVSIP_SUBS_REASON_NOTIFY_TERMINATED = 7
} RvSipSubsStateChangeReason;

// Status of a NOTIFY in a subscription, reported to the notify handler.
typedef enum {
    RVSIP_SUBS_NOTIFY_STATUS_IDLE = 0,
    RVSIP_SUBS_NOTIFY_STATUS_REQUEST_RCVD = 1,
    RVSIP_SUBS_NOTIFY_STATUS_FINAL_RESPONSE_SENT = 2,
    RVSIP_SUBS_NOTIFY_STATUS_REQUEST_SENT = 3,
    RVSIP_SUBS_NOTIFY_STATUS_FINAL_RESPONSE_RCVD = 4,
    RVSIP_SUBS_NOTIFY_STATUS_MSG_SEND_FAILURE = 5,
    RVSIP_SUBS_NOTIFY_STATUS_TERMINATED = 6
} RvSipSubsNotifyStatus;

typedef enum {
    RVSIP_SUBS_NOTIFY_REASON_UNDEFINED = 0,
    RVSIP_SUBS_NOTIFY_REASON_2XX_RECEIVED = 1,
    RVSIP_SUBS_NOTIFY_REASON_FAILURE_RECEIVED = 2,
    RVSIP_SUBS_NOTIFY_REASON_TIME_OUT = 3,
    RVSIP_SUBS_NOTIFY_REASON_BAD_REQUEST = 4
} RvSipSubsNotifyReason;

// ---------------------------------------------------------------------------------------------
// Configuration record

// Print-log callback: receives every log line that passes the filter; its result is ignored.
typedef RvStatus (*RvSipPrintLogEntryEv)(void* context, RvInt32 filter, const char* text);

#define RVSIP_LOG_FILTER_NONE 0
#define RVSIP_LOG_FILTER_ERROR 0x01
#define RVSIP_LOG_FILTER_WARNING 0x02
#define RVSIP_LOG_FILTER_INFO 0x04
#define RVSIP_LOG_FILTER_DEBUG 0x08

// The stack's configuration. Filled with defaults by RvSipStackInitCfg; RvSipStackConstruct
// writes the working configuration back into it. Always passed with sizeof(RvSipStackCfg).
typedef struct {
    RvInt32 maxCallLegs;                // default 10
    RvInt32 maxTransactions;            // default 30
    RvInt32 maxRegClients;              // default 5
    RvInt32 maxSubscriptions;           // default 10
    RvChar localUdpAddress[48];         // default "0.0.0.0": every address; the host's once built
    RvUint16 localUdpPort;              // default 5060; 0 lets the system choose
    RvBool tcpEnabled;                  // default 0 (only 0 is supported)
    RvChar outboundProxyIpAddress[48];  // default "" (only "" is supported)
    RvUint16 outboundProxyPort;         // default 5060
    RvInt32 retransmissionT1;           // ms, default 500
    RvInt32 retransmissionT2;           // ms, default 4000
    RvInt32 retransmissionT4;           // ms, default 5000
    RvInt32 provisionalTimer;           // ms, default 180000: INVITE without a final answer
    RvChar supportedExtensionList[128]; // default "": option tags, comma separated
    RvBool addSupportedListToMsg;       // default 1: a Supported header in our messages
    RvBool rejectUnsupportedExtensions; // default 0: Require with unknown tags gets 420
    RvInt32 numberOfProcessingThreads;  // default 0 (only 0 is supported)
    RvBool manualAckOn2xx;              // default 0: the stack sends the ACK of a 2xx itself
    RvInt32 maxTimers;                  // default 200: room of the stack's own timer heap
    RvInt32 logFilter;                  // default RVSIP_LOG_FILTER_NONE
    RvSipPrintLogEntryEv pfnPrintLogEntryEvHandler; // default NULL: nothing is logged
    void* logContext;                               // handed to the print callback
} RvSipStackCfg;

// ---------------------------------------------------------------------------------------------
// Handler tables. Slots left NULL make the stack apply its own default for that report.

// Unused slot of a handler table.
typedef void (*RvSipReservedEv)(void);

// Register client: every state change (TERMINATED is the last report of a client; its handle
// is invalid after the handler returns).
typedef void (*RvSipRegClientStateChangedEv)(RvSipRegClientHandle hRegClient,
                                             RvSipAppRegClientHandle hAppRegClient,
                                             RvSipRegClientState eNewState,
                                             RvSipRegClientStateChangeReason eReason);

typedef struct {
    RvSipRegClientStateChangedEv pfnStateChangedEvHandler; // slot 0
    RvSipReservedEv reserved1;
    RvSipReservedEv reserved2;
    RvSipReservedEv reserved3;
    RvSipReservedEv reserved4;
} RvSipRegClientEvHandlers;

// Call leg.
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

// Authenticator. Both handlers are called while a request is being answered with credentials.
// GetSecret: append the user name and the password, each with its NUL, to the given pages
// (RPOOL_AppendFromExternal) and store their offsets in pUserName->offset and
// pPassword->offset. The realm (NUL-terminated) can be read from pRealm.
typedef void (*RvSipAuthenticatorGetSecretEv)(RvSipAuthenticatorHandle hAuthenticator,
                                              RvSipAppAuthenticatorHandle hAppAuthenticator,
                                              RPOOL_Ptr* pRealm, RPOOL_Ptr* pUserName,
                                              RPOOL_Ptr* pPassword);
// CreateDigestStr: the MD5 of the string at pInput (length bytes, its NUL included) as 32
// lower-case hex digits with a NUL, appended to pOutput's page, its offset in pOutput->offset.
typedef void (*RvSipAuthenticatorMD5Ev)(RvSipAuthenticatorHandle hAuthenticator,
                                        RvSipAppAuthenticatorHandle hAppAuthenticator,
                                        RPOOL_Ptr* pInput, RvUint32 length, RPOOL_Ptr* pOutput);

typedef struct {
    RvSipReservedEv reserved0;
    RvSipReservedEv reserved1;
    RvSipAuthenticatorGetSecretEv pfnGetSecretEvHandler; // slot 2
    RvSipAuthenticatorMD5Ev pfnMD5AuthenticationHandler; // slot 3
} RvSipAuthenticatorEvHandlers;

// Subscription.
typedef void (*RvSipSubsStateChangedEv)(RvSipSubsHandle hSubs, RvSipAppSubsHandle hAppSubs,
                                        RvSipSubsState eState, RvSipSubsStateChangeReason eReason);
typedef void (*RvSipSubsNotifyEv)(RvSipSubsHandle hSubs, RvSipAppSubsHandle hAppSubs,
                                  RvSipNotifyHandle hNotification,
                                  RvSipAppNotifyHandle hAppNotification,
                                  RvSipSubsNotifyStatus eNotifyStatus,
                                  RvSipSubsNotifyReason eNotifyReason);

typedef struct {
    RvSipReservedEv reserved0;
    RvSipSubsStateChangedEv pfnStateChangedEvHandler; // slot 1
    RvSipReservedEv reserved2;
    RvSipReservedEv reserved3;
    RvSipSubsNotifyEv pfnNotifyEvHandler; // slot 4
    RvSipReservedEv reserved5;
    RvSipReservedEv reserved6;
    RvSipReservedEv reserved7;
    RvSipReservedEv reserved8;
    RvSipReservedEv reserved9;
    RvSipReservedEv reserved10;
    RvSipReservedEv reserved11;
} RvSipSubsEvHandlers;

// ---------------------------------------------------------------------------------------------
// Stack

// Fills *pCfg with the defaults. RV_ERROR_BADPARAM when cfgSize is not sizeof(RvSipStackCfg).
RvStatus RvSipStackInitCfg(RvInt32 cfgSize, RvSipStackCfg* pCfg);

// Builds a stack: binds the UDP socket on localUdpPort of every address of localUdpAddress and
// writes the working configuration back (localUdpAddress the host's address in place of
// "0.0.0.0", localUdpPort the bound port). The calling thread becomes the stack's thread: its
// SELI_Select passes serve this stack. RV_OK and *phStack; a negative status and NULL when
// nothing was built (bad configuration, port in use).
RvStatus RvSipStackConstruct(RvInt32 cfgSize, RvSipStackCfg* pCfg, RvSipStackHandle* phStack);

// Ends the stack: every object, its socket and its timers. Reports not yet delivered are
// dropped. Must not be called while the stack's thread runs a pass of it.
RvStatus RvSipStackDestruct(RvSipStackHandle hStack);

// Manager and service handles of a stack: RV_OK and the handle.
RvStatus RvSipStackGetCallLegMgrHandle(RvSipStackHandle hStack, RvSipCallLegMgrHandle* phMgr);
RvStatus RvSipStackGetRegClientMgrHandle(RvSipStackHandle hStack, RvSipRegClientMgrHandle* phMgr);
RvStatus RvSipStackGetAuthenticatorHandle(RvSipStackHandle hStack,
                                          RvSipAuthenticatorHandle* phAuth);
RvStatus RvSipStackGetSubsMgrHandle(RvSipStackHandle hStack, RvSipSubsMgrHandle* phMgr);
RvStatus RvSipStackGetLogHandle(RvSipStackHandle hStack, RV_LOG_Handle* phLog);
RvStatus RvSipStackGetSeliHandle(RvSipStackHandle hStack, SELI_Handle* phSeli);

// Handler tables; size is the table's sizeof. RV_OK = installed (the table is copied);
// RV_ERROR_BADPARAM for a wrong size.
RvStatus RvSipRegClientMgrSetEvHandlers(RvSipRegClientMgrHandle hMgr,
                                        const RvSipRegClientEvHandlers* pHandlers, RvInt32 size);
RvStatus RvSipCallLegMgrSetEvHandlers(RvSipCallLegMgrHandle hMgr,
                                      const RvSipCallLegEvHandlers* pHandlers, RvInt32 size);
RvStatus RvSipAuthenticationSetEventHandlers(RvSipAuthenticatorHandle hAuth,
                                             const RvSipAuthenticatorEvHandlers* pHandlers,
                                             RvInt32 size);
RvStatus RvSipSubsMgrSetEvHandlers(RvSipSubsMgrHandle hMgr, const RvSipSubsEvHandlers* pHandlers,
                                   RvInt32 size);

// ---------------------------------------------------------------------------------------------
// Select pass and timers

// One pass on the calling thread: waits in select until a datagram arrives, a timer of this
// thread is due or another thread queued work for it, then handles every received datagram,
// every due timer and every queued report (all handlers run here). RV_OK after a pass; a
// negative status when no pass could be made (no stack belongs to this thread, select failed).
RvStatus SELI_Select(void);

// Identifies a thread for TIMER_SetOnThread.
typedef uintptr_t RvThreadId;
RvThreadId RvThreadCurrentId(void);

// Timer callback: called once, in a select pass of the thread the timer was set on.
typedef void (*TIMER_Callback)(TIMER_NodeHandle hNode, RvUint32 context);

// A timer instance on the given log; NULL on failure. Free it with TIMER_Destruct.
TIMER_Handle TIMER_Construct(RV_LOG_Handle hLog);
// Attaches the instance to a select engine (its timers fire in that engine's passes). RV_OK.
RvStatus TIMER_AttachToSeli(TIMER_Handle hTimer, SELI_Handle hSeli);
// Room for maxTimers armed or fired-but-unreleased timers; numThreads must be 1.
RvStatus TIMER_SetConfig(TIMER_Handle hTimer, RvInt32 maxTimers, RvInt32 numThreads);
// Makes the instance ready. RV_OK; RV_ERROR_ILLEGAL_ACTION when not attached or configured.
RvStatus TIMER_Init(TIMER_Handle hTimer);
// Arms a one-shot timer of delayMs on the given thread (RvThreadCurrentId() of the thread that
// runs the passes). Returns its node, NULL when the instance is full or not ready. After the
// delay, in a pass of that thread, the node is taken off the heap and callback(node, context)
// is called once.
TIMER_NodeHandle TIMER_SetOnThread(TIMER_Handle hTimer, TIMER_Callback callback, RvUint32 context,
                                   RvInt32 delayMs, RvThreadId thread);
// Returns a node to its instance: cancels it when still armed, frees its room when it fired.
// A node already released is ignored.
void TIMER_Release(TIMER_NodeHandle hNode);
// Ends the instance and every node of it.
void TIMER_Destruct(TIMER_Handle hTimer);

// ---------------------------------------------------------------------------------------------
// Memory pages (texts exchanged with the authenticator handlers)

// Copies size bytes at offset of the page into dest. RV_ERROR_BADPARAM when out of range.
RvStatus RPOOL_CopyToExternal(HRPOOL hPool, HPAGE hPage, RvInt32 offset, void* dest, RvInt32 size);
// Appends size bytes to the end of the page; *pOffset receives their offset.
RvStatus RPOOL_AppendFromExternal(HRPOOL hPool, HPAGE hPage, const void* src, RvInt32 size,
                                  RvInt32* pOffset);

// ---------------------------------------------------------------------------------------------
// Register client

// Creates an idle register client. RV_OK and *phRegClient; RV_ERROR_OUTOFRESOURCES when
// maxRegClients clients exist.
RvStatus RvSipRegClientMgrCreateRegClient(RvSipRegClientMgrHandle hMgr,
                                          RvSipAppRegClientHandle hAppRegClient,
                                          RvSipRegClientHandle* phRegClient);
// An empty To/From header, Contact header or address owned by the client (freed with it).
RvStatus RvSipRegClientGetNewPartyHeaderHandle(RvSipRegClientHandle hRegClient,
                                               RvSipPartyHeaderHandle* phParty);
RvStatus RvSipRegClientGetNewContactHeaderHandle(RvSipRegClientHandle hRegClient,
                                                 RvSipContactHeaderHandle* phContact);
RvStatus RvSipRegClientGetNewAddressHandle(RvSipRegClientHandle hRegClient,
                                           RvSipAddressType eAddrType,
                                           RvSipAddressHandle* phAddress);
// Set From, To (copies of the header) and add a Contact to the client's list. RV_OK; -11 unless
// the client is idle, redirected or registered.
RvStatus RvSipRegClientSetFromHeader(RvSipRegClientHandle hRegClient, RvSipPartyHeaderHandle hFrom);
RvStatus RvSipRegClientSetToHeader(RvSipRegClientHandle hRegClient, RvSipPartyHeaderHandle hTo);
RvStatus RvSipRegClientSetContactHeader(RvSipRegClientHandle hRegClient,
                                        RvSipContactHeaderHandle hContact);
// Request URI of the REGISTER (a copy of the address).
RvStatus RvSipRegClientSetRegistrar(RvSipRegClientHandle hRegClient,
                                    RvSipAddressHandle hRequestUri);
// Sends a REGISTER: the first one, a refresh (same Call-ID, CSeq + 1) or, from redirected, a
// new attempt. RV_OK when sent; -11 unless idle, redirected or registered; RV_ERROR_BADPARAM
// without From, To or registrar; RV_ERROR_NETWORK_PROBLEM when it could not be sent.
RvStatus RvSipRegClientRegister(RvSipRegClientHandle hRegClient);
// Sends the challenged REGISTER again with credentials (the stack gets them from the
// authenticator handlers). RV_OK when sent; -11 unless unauthenticated.
RvStatus RvSipRegClientAuthenticate(RvSipRegClientHandle hRegClient);
// Ends the client at once; its handle must not be used again. TERMINATED is reported in a later
// pass, then the client is freed.
RvStatus RvSipRegClientTerminate(RvSipRegClientHandle hRegClient);
// The first Contact of the client's list (parsing into it replaces its content); NULL when none.
RvSipContactHeaderHandle RvSipRegClientGetFirstContactHeader(RvSipRegClientHandle hRegClient);
// The last response the client received. RV_OK; RV_ERROR_NOT_FOUND when none yet.
RvStatus RvSipRegClientGetReceivedMsg(RvSipRegClientHandle hRegClient, RvSipMsgHandle* phMsg);

// ---------------------------------------------------------------------------------------------
// Headers and addresses

// Parses a full From (bToHeader 0) or To (1) header, e.g. "From:\"Name\"<sip:u@host>", into
// the header, replacing its content. RV_OK; RV_ERROR_BADPARAM for an invalid text.
RvStatus RvSipPartyHeaderParse(RvSipPartyHeaderHandle hHeader, RvBool bToHeader,
                               const RvChar* strHeader);
// The address of a To/From header; NULL when none.
RvSipAddressHandle RvSipPartyHeaderGetAddrSpec(RvSipPartyHeaderHandle hHeader);
// Copies the tag with its NUL. RV_OK; -1006 when it does not fit; -1003 when there is none.
RvStatus RvSipPartyHeaderGetTag(RvSipPartyHeaderHandle hHeader, RvChar* buffer, RvUint bufferLen,
                                RvUint* actualLen);

// Parses a full Contact header, e.g. "Contact:sip:u@host:5060;expires=3600", replacing the
// header's content. RV_OK; RV_ERROR_BADPARAM for an invalid text.
RvStatus RvSipContactHeaderParse(RvSipContactHeaderHandle hHeader, const RvChar* strHeader);
// The address of a Contact; NULL when none.
RvSipAddressHandle RvSipContactHeaderGetAddrSpec(RvSipContactHeaderHandle hHeader);
// The expires parameter of a Contact as an Expires header; NULL when it has none.
RvSipExpiresHeaderHandle RvSipContactHeaderGetExpires(RvSipContactHeaderHandle hHeader);
// Delta seconds of an Expires. RV_OK; -1003 when it holds no number.
RvStatus RvSipExpiresHeaderGetDeltaSeconds(RvSipExpiresHeaderHandle hHeader,
                                           RvUint32* pDeltaSeconds);

// Parses a URI ("sip:host:port", "sip:user@host") into the address, replacing its content.
// RV_OK; RV_ERROR_BADPARAM for an invalid text.
RvStatus RvSipAddrParse(RvSipAddressHandle hAddress, const RvChar* strAddress);
// Copies the URI's user part (unescaped) with its NUL; *actualLen counts the NUL. RV_OK;
// -1006 when it does not fit; -1003 when the URI has no user part. Nothing is copied on failure.
RvStatus RvSipAddrUrlGetUser(RvSipAddressHandle hAddress, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen);
// Copies the URI's host with its NUL, as RvSipAddrUrlGetUser does (-1006 when it does not fit).
RvStatus RvSipAddrUrlGetHost(RvSipAddressHandle hAddress, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen);
// The URI's port; -1 when it names none (or for a null address).
RvInt32 RvSipAddrUrlGetPortNum(RvSipAddressHandle hAddress);

// Sets the substate of a Subscription-State header; strSubstate is used with
// RVSIP_SUBSCRIPTION_SUBSTATE_OTHER only (NULL otherwise).
RvStatus RvSipSubscriptionStateHeaderSetSubstate(RvSipSubscriptionStateHeaderHandle hHeader,
                                                 RvSipSubscriptionSubstate eSubstate,
                                                 const RvChar* strSubstate);
// Parses one method name into an Allow header (its only value).
RvStatus RvSipAllowHeaderParseValue(RvSipAllowHeaderHandle hHeader, const RvChar* strMethod);

// ---------------------------------------------------------------------------------------------
// Messages

RvSipMsgType RvSipMsgGetMsgType(RvSipMsgHandle hMsg);
// Status code of a response; 0 for a request.
RvInt16 RvSipMsgGetStatusCode(RvSipMsgHandle hMsg);
// The From/To header of the message; NULL when none.
RvSipPartyHeaderHandle RvSipMsgGetFromHeader(RvSipMsgHandle hMsg);
RvSipPartyHeaderHandle RvSipMsgGetToHeader(RvSipMsgHandle hMsg);
// The first (RVSIP_FIRST_HEADER) or the one after *phListElem (RVSIP_NEXT_HEADER) header of the
// type; cast the result to the type's handle (RvSipContactHeaderHandle, RvSipExpiresHeaderHandle,
// ...). *phListElem receives its place; NULL when there is none.
void* RvSipMsgGetHeaderByType(RvSipMsgHandle hMsg, RvSipHeaderType eType,
                              RvSipHeadersLocation eLocation,
                              RvSipHeaderListElemHandle* phListElem);
// The message body; NULL when it has none.
RvSipBodyHandle RvSipMsgGetBodyObject(RvSipMsgHandle hMsg);
// Sets the Content-Type from its text (e.g. "application/sdp"), creating the body when needed.
// RV_OK; RV_ERROR_BADPARAM for an invalid text.
RvStatus RvSipMsgSetContentTypeHeader(RvSipMsgHandle hMsg, const RvChar* strContentType);
// Sets the body text (its Content-Length follows it). RV_OK.
RvStatus RvSipMsgSetBody(RvSipMsgHandle hMsg, const RvChar* strBody);
// Constructs a Subscription-State / Allow header in the message (at the head or at the end).
RvStatus RvSipSubscriptionStateHeaderConstructInMsg(RvSipMsgHandle hMsg, RvBool pushHeaderAtHead,
                                                    RvSipSubscriptionStateHeaderHandle* phHeader);
RvStatus RvSipAllowHeaderConstructInMsg(RvSipMsgHandle hMsg, RvBool pushHeaderAtHead,
                                        RvSipAllowHeaderHandle* phHeader);

// The Content-Type of a body; NULL when none.
RvSipContentTypeHeaderHandle RvSipBodyGetContentType(RvSipBodyHandle hBody);
RvSipMediaSubType RvSipContentTypeHeaderGetMediaSubType(RvSipContentTypeHeaderHandle hHeader);
// Copies the body text without NUL; *actualLen its length. RV_OK when the length is not above
// bufferLen; -1006 (nothing copied, *actualLen the length needed) when it is.
RvStatus RvSipBodyGetBodyStr(RvSipBodyHandle hBody, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen);

// ---------------------------------------------------------------------------------------------
// Subscriptions

// Accepts a received SUBSCRIBE (or refresh, or unsubscribe) with 200; expires -1 keeps the
// expiry the subscriber asked for. RV_OK; -11 when no SUBSCRIBE awaits an answer.
RvStatus RvSipSubsRespondAccept(RvSipSubsHandle hSubs, RvInt32 expires);
// Sends an unsubscribe (SUBSCRIBE with Expires 0) of our own subscription. RV_OK; -11 when the
// subscription is not ours or not active.
RvStatus RvSipSubsUnsubscribe(RvSipSubsHandle hSubs);
// A new outgoing NOTIFY of the subscription. RV_OK and *phNotify; -11 when the subscription is
// not accepted (notifier side).
RvStatus RvSipSubsCreateNotify(RvSipSubsHandle hSubs, RvSipAppNotifyHandle hAppNotify,
                               RvSipNotifyHandle* phNotify);
// The message the NOTIFY will be (open for headers and body).
RvStatus RvSipNotifyGetOutboundMsg(RvSipNotifyHandle hNotify, RvSipMsgHandle* phMsg);
// Sends the NOTIFY. RV_OK when sent; -11 when it was sent before.
RvStatus RvSipNotifySend(RvSipNotifyHandle hNotify);
// Answers a received NOTIFY with 200. RV_OK; -11 when it was answered before.
RvStatus RvSipNotifyAccept(RvSipNotifyHandle hNotify);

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
// Sends the INVITE to the To address. RV_OK; -11 unless idle.
RvStatus RvSipCallLegConnect(RvSipCallLegHandle hCallLeg);
// Sends a re-INVITE on a connected call. RV_OK; -11 otherwise.
RvStatus RvSipCallLegModify(RvSipCallLegHandle hCallLeg);
// Answers the pending INVITE or re-INVITE with 200. RV_OK; -11 when none is pending.
RvStatus RvSipCallLegAccept(RvSipCallLegHandle hCallLeg);
// Answers the pending INVITE with a final response of that code (300 to 699).
RvStatus RvSipCallLegReject(RvSipCallLegHandle hCallLeg, RvUint16 statusCode);
// Sends a provisional response (101 to 199) to the pending INVITE or re-INVITE.
RvStatus RvSipCallLegProvisionalResponse(RvSipCallLegHandle hCallLeg, RvUint16 statusCode);
// BYE on an established call, CANCEL on an outgoing call not yet answered, as the state needs.
RvStatus RvSipCallLegDisconnect(RvSipCallLegHandle hCallLeg);
// Sends the challenged INVITE again with credentials. -11 unless unauthenticated.
RvStatus RvSipCallLegAuthenticate(RvSipCallLegHandle hCallLeg);
// A general transaction in the call leg's dialog and the request it sends.
RvStatus RvSipCallLegTranscCreate(RvSipCallLegHandle hCallLeg, RvSipAppTranscHandle hAppTransc,
                                  RvSipTranscHandle* phTransc);
RvStatus RvSipCallLegTranscRequest(RvSipCallLegHandle hCallLeg, const RvChar* strMethod,
                                   RvSipTranscHandle hTransc);
// Sends REFER on the dialog with that Refer-To (and Replaces put into its URI when given).
RvStatus RvSipCallLegReferStr(RvSipCallLegHandle hCallLeg, const RvChar* strReferTo,
                              const RvChar* strReferredBy, const RvChar* strReplaces);
// Answers a received REFER with 202 and creates an idle call leg toward its target.
RvStatus RvSipCallLegReferAccept(RvSipCallLegHandle hCallLeg, RvSipAppCallLegHandle hAppNewLeg,
                                 RvSipCallLegHandle* phNewCallLeg);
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
