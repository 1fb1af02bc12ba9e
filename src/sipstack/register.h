// Registration with the B2BUA: REGISTER and its refresh timer, un-REGISTER, the register
// client's reports and the digest handlers.
#pragma once

#include <atomic>
#include <cstdint>

#include "sipkit/sipkit.h"

// Refresh period in ms: 20000 until a registration is accepted, then 0.8 x the granted expiry.
extern int32_t g_regPeriodMs;

// Creates a register client into *client and sends the REGISTER of `user`. 0 when sent.
int ZEK_SIPSTACK_Register(const char* user, std::atomic<RvSipRegClientHandle>* client);
// Sends the removal REGISTER (expires=0) on the client. 0 when sent.
int ZEK_SIPSTACK_Unregister(const char* user, std::atomic<RvSipRegClientHandle>* client);
// Events on, any old client terminated, REGISTER of regUserId sent.
int ZEK_SIPSTACK_StartRegister();
// With events on: un-REGISTER (waiting, a few seconds at most, for its final answer, one
// challenge answered on the way), client terminated, CALLEV_UNREGISTERED; then events off.
int ZEK_SIPSTACK_StopRegister();
// The expiry the registrar granted in the client's last answer, in decimal; empty when none.
int ZEK_SIPSTACK_GetExpires(RvSipRegClientHandle client, char* text);

void ZEK_SIPSTACK_OnRegStateChanged(RvSipRegClientHandle client, RvSipAppRegClientHandle app,
                                    RvSipRegClientState state,
                                    RvSipRegClientStateChangeReason reason);
void ZEK_SIPSTACK_OnRegTimer(TIMER_NodeHandle node, RvUint32 context);
void ZEK_SIPSTACK_OnGetCredentials(RvSipAuthenticatorHandle auth, RvSipAppAuthenticatorHandle app,
                                   RPOOL_Ptr* realm, RPOOL_Ptr* userName, RPOOL_Ptr* password);
void ZEK_SIPSTACK_OnMD5Auth(RvSipAuthenticatorHandle auth, RvSipAppAuthenticatorHandle app,
                            RPOOL_Ptr* input, RvUint32 length, RPOOL_Ptr* output);
