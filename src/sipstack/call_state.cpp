// The call state machine: one handler per call-leg state, each keeping the line's status,
// steering the media of the active line and posting the line's event.
#include "sipstack/call_state.h"

#include <cstdio>
#include <cstring>

#include "sipstack/callleg_ops.h"
#include "sipstack/conference.h"
#include "sipstack/host.h"
#include "sipstack/lines.h"
#include "sipstack/media_line.h"
#include "sipstack/msgaccess.h"
#include "sipstack/sdp.h"

namespace {

CallLine& Line(int line) {
    return g_callLines.lines[line];
}

void Post(int line, int event, const char* text = nullptr) {
    ZEK_SIPSTACK_PostEvent(line + 1, event, text);
}

void SetStatusAndPost(int line, int event, const char* text = nullptr) {
    Line(line).status = event;
    Post(line, event, text);
}

// The remote user, cut to the field.
void CopyUser(int line, const char* user) {
    char* field = Line(line).user;
    const size_t n = strnlen(user, sizeof Line(line).user - 1);
    std::memcpy(field, user, n);
    field[n] = '\0';
}

void StoreLegSdp(int line, RvSipCallLegHandle leg) {
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SIPSTACK_GetSdpStr(leg, sizeof sdp, sdp);
    ZEK_SDP_StoreRemote(line, sdp);
}

// Reports that need no line: the leg is not yet (or never) on one.

void OnUnauthenticated(RvSipCallLegHandle leg, RvSipCallLegStateChangeReason) {
    RvSipCallLegAuthenticate(leg);
}

// An INVITE with Replaces takes over the line of the call it names.
void OnOfferedReplaces(RvSipCallLegHandle leg, const char* from) {
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SIPSTACK_GetSdpStr(leg, sizeof sdp, sdp);
    const int line = ZEK_SIPSTACK_FindLine(ZEK_SIPSTACK_GetReplacedCall(leg));
    if (line < 0) {
        ZEK_SIPSTACK_Reject(leg, 481);
        return;
    }
    CallLine& l = Line(line);
    RvSipCallLegHandle old = l.leg;
    l.leg = leg;
    CopyUser(line, from);
    ZEK_SDP_StoreRemote(line, sdp);
    const bool ringing = l.status == CALLEV_OFFERED;
    char answer[ZEK_SDP_TEXT_SIZE];
    if (ringing) {
        RvSipCallLegProvisionalResponse(leg, 180);
    } else if (ZEK_SIPSTACK_IsActive(line)) {
        ZEK_SDP_Build(line, answer);
        ZEK_SIPSTACK_Accept(leg, answer);
    } else {
        // A call that replaces one away from the media starts held.
        ZEK_SDP_CopyHold(answer);
        ZEK_SIPSTACK_Accept(leg, answer);
    }
    ZEK_SIPSTACK_Disconnect(old);
    if (ZEK_SIPSTACK_IsActive(line))
        ZEK_SIPSTACK_MediaPlay(true);
    SetStatusAndPost(line, CALLEV_REPLACED, from);
}

void OnOffering(RvSipCallLegHandle leg, RvSipCallLegStateChangeReason reason) {
    g_lastRespCode = 0;
    char from[ZEK_USER_TEXT_SIZE];
    ZEK_SIPSTACK_GetFromUserIDStr(leg, from);
    RvSipCallLegProvisionalResponse(leg, 100);
    if (reason == RVSIP_CALL_LEG_REASON_REMOTE_INVITING_REPLACES) {
        OnOfferedReplaces(leg, from);
        return;
    }
    // The claim of a free line: the handler's hold of g_linesMutex covers it.
    const int line = ZEK_SIPSTACK_FindFreeLine();
    if (line < 0) {
        ZEK_SIPSTACK_Reject(leg, 486);
        return;
    }
    Line(line).leg = leg;
    Line(line).status = CALLEV_OFFERED;
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SIPSTACK_GetSdpStr(leg, sizeof sdp, sdp);
    CopyUser(line, from);
    ZEK_SDP_StoreRemote(line, sdp);
    RvSipCallLegProvisionalResponse(leg, 180);
    Post(line, CALLEV_OFFERED, from);
}

// Reports about the call of a line.

void OnInviting(int line, RvSipCallLegHandle) {
    if (ZEK_SIPSTACK_IsActive(line))
        ZEK_SIPSTACK_MediaRingOut();
    SetStatusAndPost(line, CALLEV_INVITING);
}

void OnConnected(int line, RvSipCallLegHandle leg) {
    StoreLegSdp(line, leg);
    if (ZEK_SIPSTACK_IsActive(line)) {
        ZEK_SIPSTACK_MediaTarget(line);
        ZEK_SIPSTACK_MediaOpenAndSend();
    }
    SetStatusAndPost(line, CALLEV_CONNECTED);
}

void OnDisconnected(int line, RvSipCallLegHandle) {
    if (ZEK_SIPSTACK_IsActive(line)) {
        ZEK_SIPSTACK_MediaStop();
        g_callLines.activeLine = -1;
    }
    if (ZEK_SIPSTACK_CountBusyLines() == 1)
        ZEK_SIPSTACK_MediaClose();
    char code[8];
    ZEK_SIPSTACK_RespCodeText(code);
    SetStatusAndPost(line, CALLEV_DISCONNECTED, code);
    g_lastRespCode = 0;
}

void OnTerminated(int line, RvSipCallLegHandle) {
    if (ZEK_SIPSTACK_IsActive(line))
        g_callLines.activeLine = -1;
    char code[8];
    ZEK_SIPSTACK_RespCodeText(code);
    SetStatusAndPost(line, CALLEV_TERMINATED, code);
    std::memset(&Line(line), 0, sizeof(CallLine));
    if (ZEK_SIPSTACK_CountBusyLines() == 0)
        ZEK_SIPSTACK_MediaClose();
    g_lastRespCode = 0;
}

void OnProceedingTimeout(int line, RvSipCallLegHandle) {
    SetStatusAndPost(line, CALLEV_PROCEEDING_TIMEOUT);
}

void OnSendFailure(int line, RvSipCallLegHandle) {
    SetStatusAndPost(line, CALLEV_SEND_FAILED);
}

using LegHandler = void (*)(RvSipCallLegHandle, RvSipCallLegStateChangeReason);
using LineHandler = void (*)(int, RvSipCallLegHandle);

struct StateHandler {
    LegHandler leg;   // acts before any line is looked up
    LineHandler line; // acts on the line that holds the leg; the report is dropped without one
};

constexpr int kStates = RVSIP_CALL_LEG_STATE_MSG_SEND_FAILURE + 1;

constexpr StateHandler kHandlers[kStates] = {
    /* Idle */ {},
    /* Inviting */ {nullptr, OnInviting},
    /* Redirected */ {nullptr, ZEK_SIPSTACK_OnConfRedirected},
    /* Unauthenticated */ {OnUnauthenticated, nullptr},
    /* Offering */ {OnOffering, nullptr},
    /* Accepted */ {},
    /* Connected */ {nullptr, OnConnected},
    /* Disconnected */ {nullptr, OnDisconnected},
    /* Disconnecting */ {},
    /* Terminated */ {nullptr, OnTerminated},
    /* RemoteAccepted */ {},
    /* Cancelled */ {},
    /* Cancelling */ {},
    /* Proceeding */ {},
    /* Proceeding Timeout */ {nullptr, OnProceedingTimeout},
    /* Msg Send Failure */ {nullptr, OnSendFailure},
};

} // namespace

void ZEK_SIPSTACK_OnCallStateChanged(RvSipCallLegHandle leg, RvSipAppCallLegHandle,
                                     RvSipCallLegState state,
                                     RvSipCallLegStateChangeReason reason) {
    LinesGuard guard;
    const int index = static_cast<int>(state);
    if (!g_sipEventsEnabled || index < 0 || index >= kStates)
        return;
    const StateHandler& h = kHandlers[index];
    if (h.leg != nullptr) {
        h.leg(leg, reason);
        return;
    }
    if (h.line == nullptr)
        return;
    const int line = ZEK_SIPSTACK_FindLine(leg);
    if (line >= 0)
        h.line(line, leg);
}
