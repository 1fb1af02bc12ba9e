// Texts out of SIP messages (SDP body, user parts of From and To), the SDP body of an outgoing
// message, and the answers to subscriptions.
#pragma once

#include "sipkit/sipkit.h"

constexpr int ZEK_USER_TEXT_SIZE = 50;
// No SDP body (none, or another Content-Type); a party header without header or address.
constexpr int ZEK_SIPSTACK_ERR_ABSENT = -10;

// The SDP body of the last message the call leg received, copied whole with its NUL into
// `size` bytes. 0; -10 without an SDP body; the stack's status otherwise (buffer empty).
int ZEK_SIPSTACK_GetSdpStr(RvSipCallLegHandle leg, int size, char* buffer);
int ZEK_SIPSTACK_GetMsgSdpStr(RvSipMsgHandle msg, int size, char* buffer);
// User part of the call leg's To (0 also when it cannot be copied; -1 without To or address).
int ZEK_SIPSTACK_GetToUserIDStr(RvSipCallLegHandle leg, char* buffer);
// User part of the call leg's From: the stack's status; -10 without an address.
int ZEK_SIPSTACK_GetFromUserIDStr(RvSipCallLegHandle leg, char* buffer);
// User part of From / To of the last message the call leg received (buffer untouched when
// there is none): the stack's status; -10 without the header or its address.
int ZEK_SIPSTACK_GetMsgFromUserIDStr(RvSipCallLegHandle leg, char* buffer);
int ZEK_SIPSTACK_GetMsgToUserIDStr(RvSipCallLegHandle leg, char* buffer);
// Puts "application/sdp" and the text into the message the call leg sends next.
int ZEK_SIPSTACK_SetSdpBodyWithSdpStr(RvSipCallLegHandle leg, const char* text);

// Sends a NOTIFY with only a Subscription-State header of that substate.
int ZEK_SIPSTACK_SendNotify(RvSipSubsHandle subs, RvSipSubscriptionSubstate substate);
void ZEK_SIPSTACK_OnSubsStateChanged(RvSipSubsHandle subs, RvSipAppSubsHandle app,
                                     RvSipSubsState state, RvSipSubsStateChangeReason reason);
void ZEK_SIPSTACK_OnNotifyEvent(RvSipSubsHandle subs, RvSipAppSubsHandle app,
                                RvSipNotifyHandle notification, RvSipAppNotifyHandle appNotify,
                                RvSipSubsNotifyStatus status, RvSipSubsNotifyReason reason);
