// The call state machine: the call-leg handler of state changes.
#pragma once

#include "sipkit/sipkit.h"

void ZEK_SIPSTACK_OnCallStateChanged(RvSipCallLegHandle leg, RvSipAppCallLegHandle app,
                                     RvSipCallLegState state, RvSipCallLegStateChangeReason reason);
