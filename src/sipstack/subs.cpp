// Subscriptions: every SUBSCRIBE is accepted and confirmed by a NOTIFY that carries only its
// Subscription-State; every NOTIFY received is accepted while SIP events are on.
#include "sipstack/host.h"
#include "sipstack/msgaccess.h"

int ZEK_SIPSTACK_SendNotify(RvSipSubsHandle subs, RvSipSubscriptionSubstate substate) {
    RvSipNotifyHandle notify = nullptr;
    RvStatus rc = RvSipSubsCreateNotify(subs, nullptr, &notify);
    if (rc != 0)
        return rc;
    RvSipMsgHandle msg = nullptr;
    rc = RvSipNotifyGetOutboundMsg(notify, &msg);
    if (rc != 0)
        return rc;
    RvSipSubscriptionStateHeaderHandle header = nullptr;
    rc = RvSipSubscriptionStateHeaderConstructInMsg(msg, RV_TRUE, &header);
    if (rc != 0)
        return rc;
    rc = RvSipSubscriptionStateHeaderSetSubstate(header, substate, nullptr);
    if (rc != 0)
        return rc;
    return RvSipNotifySend(notify);
}

void ZEK_SIPSTACK_OnSubsStateChanged(RvSipSubsHandle subs, RvSipAppSubsHandle, RvSipSubsState state,
                                     RvSipSubsStateChangeReason) {
    switch (state) {
    case RVSIP_SUBS_STATE_REFRESHING:
        RvSipSubsUnsubscribe(subs);
        break;
    case RVSIP_SUBS_STATE_REFRESH_RCVD:
    case RVSIP_SUBS_STATE_SUBS_RCVD:
        if (RvSipSubsRespondAccept(subs, -1) == 0)
            ZEK_SIPSTACK_SendNotify(subs, RVSIP_SUBSCRIPTION_SUBSTATE_ACTIVE);
        break;
    case RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD:
        if (RvSipSubsRespondAccept(subs, -1) == 0)
            ZEK_SIPSTACK_SendNotify(subs, RVSIP_SUBSCRIPTION_SUBSTATE_TERMINATED);
        break;
    default:
        break;
    }
}

void ZEK_SIPSTACK_OnNotifyEvent(RvSipSubsHandle, RvSipAppSubsHandle, RvSipNotifyHandle notification,
                                RvSipAppNotifyHandle, RvSipSubsNotifyStatus status,
                                RvSipSubsNotifyReason) {
    if (g_sipEventsEnabled == 1 && status == RVSIP_SUBS_NOTIFY_STATUS_REQUEST_RCVD)
        RvSipNotifyAccept(notification);
}
