// SIP stack kit: subscriptions (notifier side) and their NOTIFYs.
#pragma once

#include "sipkit/api/types.h"

extern "C" {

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

// Subscription handlers.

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

// Handler table; size is the table's sizeof. RV_OK = installed (the table is copied);
// RV_ERROR_BADPARAM for a wrong size.

RvStatus RvSipSubsMgrSetEvHandlers(RvSipSubsMgrHandle hMgr, const RvSipSubsEvHandlers* pHandlers,
                                   RvInt32 size);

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

} // extern "C"
