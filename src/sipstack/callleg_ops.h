// The verbs applied to one call: create a call leg addressed through the B2BUA, replace its
// From, send the INVITE or re-INVITE, answer, reject, hang up, send a DTMF digit by INFO, read a
// redirect's target and find the call an INVITE with Replaces names.
#pragma once

#include "sipkit/sipkit.h"

constexpr int ZEK_REDIRECT_USER_SIZE = 18; // the conference target, at most 17 characters

// Creates a call leg into *leg with From "display"<sip:from@b2bua> and To
// <sip:to@b2bua:port>. 0, or -1 with *leg null: a leg the kit made is ended again.
int ZEK_SIPSTACK_CreateCall(const char* fromUser, const char* toUser, const char* display,
                            RvSipAppCallLegHandle app, RvSipCallLegHandle* leg);
// Replaces the From of an idle call leg. 0, or -1.
int ZEK_SIPSTACK_SetFrom(RvSipCallLegHandle leg, const char* user, const char* display);
// The INVITE with our Contact, the nine Allow headers and the SDP (none for null). 0, or -1.
int ZEK_SIPSTACK_Connect(RvSipCallLegHandle leg, const char* sdp);
// A re-INVITE with the SDP. 0, or -1 (also for a null leg).
int ZEK_SIPSTACK_Modify(RvSipCallLegHandle leg, const char* sdp);
// 200 to the pending INVITE or re-INVITE with the SDP. 0, or -1 (also for a null leg).
int ZEK_SIPSTACK_Accept(RvSipCallLegHandle leg, const char* sdp);
// A final response with that code to the pending INVITE. 0 (also for a null leg), or -1.
int ZEK_SIPSTACK_Reject(RvSipCallLegHandle leg, int code);
// BYE or CANCEL as the call's state needs. 0, or -1 (also for a null leg).
int ZEK_SIPSTACK_Disconnect(RvSipCallLegHandle leg);
// An INFO carrying the digit as "application/dtmf-relay" ("*" as 10, "#" as 11). 0 when sent,
// and 0 for a null leg or an empty digit; the kit's status when the request cannot be built.
int ZEK_SIPSTACK_Info(RvSipCallLegHandle leg, const char* digit);
// The user part of the call leg's remote Contact into 18 bytes; empty when it cannot be read.
void ZEK_SIPSTACK_GetRedirectUser(RvSipCallLegHandle leg, char* out);
// The call leg that the offered INVITE's Replaces names; null when none.
RvSipCallLegHandle ZEK_SIPSTACK_GetReplacedCall(RvSipCallLegHandle leg);
