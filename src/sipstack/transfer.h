// Transfer by REFER, blind and attended with Replaces, and being transferred: the received
// REFER, its new call on the same line and the NOTIFYs to the referrer.
#pragma once

#include "sipkit/sipkit.h"

constexpr int ZEK_REFER_TO_SIZE = 300;
constexpr int ZEK_REPLACES_SIZE = 500;

// A REFER on `leg`: blind to `number` at the B2BUA without `other`, else attended to the peer
// of `other` with its Replaces. 0 when sent, and 0 for a null leg; -1 when the target is empty,
// a text does not fit or cannot be read whole, or the kit refuses (nothing is sent then).
int ZEK_SIPSTACK_Refer(RvSipCallLegHandle leg, const char* number, RvSipCallLegHandle other);
// "REPLACES: <Call-ID>;to-tag=<peer's tag>;from-tag=<our tag>" of the call leg into 500
// bytes (a tag that cannot be read as "0"). 0; the kit's status when the Call-ID or a header
// cannot be had, -1006 when the text does not fit.
int ZEK_SIPSTACK_GetReplacesStr(RvSipCallLegHandle leg, char* out);
// Accepts the REFER received on `leg` with 202; the new idle call leg into *newLeg. 0, or -1.
int ZEK_SIPSTACK_ReferAccept(RvSipCallLegHandle leg, RvSipCallLegHandle* newLeg);

void ZEK_SIPSTACK_OnReferStateChanged(RvSipCallLegHandle leg, RvSipAppCallLegHandle app,
                                      RvSipCallLegReferState state,
                                      RvSipCallLegStateChangeReason reason);
void ZEK_SIPSTACK_OnReferNotify(RvSipCallLegHandle leg, RvSipAppCallLegHandle app,
                                RvSipCallLegReferNotifyEvents event,
                                RvSipCallLegStateChangeReason reason, RvInt16 responseCode,
                                RvInt32 cseqStep);
