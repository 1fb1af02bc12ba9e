// What happens inside a call besides its state changes: responses, re-INVITEs both ways, INFO
// and UPDATE received, and the end of our own INFO.
#pragma once

#include "sipkit/sipkit.h"

constexpr int ZEK_INFO_SIGNAL_SIZE = 51; // the signal text, at most 50 characters

RvStatus ZEK_SIPSTACK_OnMsgReceived(RvSipCallLegHandle leg, RvSipAppCallLegHandle app,
                                    RvSipMsgHandle msg);
void ZEK_SIPSTACK_OnModifyStateChanged(RvSipCallLegHandle leg, RvSipAppCallLegHandle app,
                                       RvSipCallLegModifyState state,
                                       RvSipCallLegStateChangeReason reason);
void ZEK_SIPSTACK_OnTranscCreated(RvSipCallLegHandle leg, RvSipAppCallLegHandle app,
                                  RvSipTranscHandle transc, RvSipAppTranscHandle* appTransc,
                                  RvBool* appHandles);
void ZEK_SIPSTACK_OnTranscStateChanged(RvSipCallLegHandle leg, RvSipAppCallLegHandle app,
                                       RvSipTranscHandle transc, RvSipAppTranscHandle appTransc,
                                       RvSipCallLegTranscState state,
                                       RvSipTransactionStateChangeReason reason);
// The "signal=" value of the first line of a received INFO's body, lower-cased, into 51 bytes.
// 0; -10 without body, first line or field; the kit's status when the body cannot be read.
int ZEK_SIPSTACK_GetInfoSignal(RvSipCallLegHandle leg, RvSipTranscHandle transc, char* signal);
