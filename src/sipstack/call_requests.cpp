// Responses, re-INVITEs and in-call requests: early media on 180 and 183, the answer to a
// peer's re-INVITE, the outcome of our own, DTMF by INFO and SDP by UPDATE.
#include "sipstack/call_requests.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "sipstack/callleg_ops.h"
#include "sipstack/host.h"
#include "sipstack/lines.h"
#include "sipstack/media_line.h"
#include "sipstack/msgaccess.h"
#include "sipstack/sdp.h"

namespace {

// Handles what the SIP stack reports inside a call: responses, re-INVITEs and requests within the
// dialog. The callbacks do nothing while g_sipEventsEnabled is off, and those that touch a line
// hold a LinesGuard while they work. The usual path maps the leg to a line, stores the peer's SDP,
// adjusts the media if that line is the active one, and then posts an event for the application.
// OnTranscCreated claims INFO and UPDATE, and OnTranscStateChanged later answers them.
constexpr int kMethodSize = 100;
constexpr int kInfoBodySize = 200;

void Post(int line, int event, const char* text = nullptr) {
    ZEK_SIPSTACK_PostEvent(line + 1, event, text);
}

// The peer holds when its SDP says "a=sendonly" or its address is 0.0.0.0.
bool RemoteHolds(const CallLine& l, const char* sdp) {
    // The direction comes from the text passed in but the address from the line, so callers store
    // the peer's SDP before they ask.
    return ZEK_SDP_GetDirection(sdp) == 1 || std::strcmp(l.remoteIp, "0.0.0.0") == 0;
}

void OnReinviteReceived(RvSipCallLegHandle leg) {
    RvSipCallLegProvisionalResponse(leg, 100);
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SIPSTACK_GetSdpStr(leg, sizeof sdp, sdp);
    const int line = ZEK_SIPSTACK_FindLine(leg);
    if (line < 0)
        return;
    CallLine& l = g_callLines.lines[line];
    // A re-INVITE without SDP changes neither media nor hold state and posts nothing, but it is
    // still accepted with our SDP below.
    if (sdp[0] != '\0') {
        ZEK_SDP_StoreRemote(line, sdp);
        // For a line that is not active the SDP is only stored, since the media calls below would
        // otherwise disturb the call that is.
        if (ZEK_SIPSTACK_IsActive(line)) {
            ZEK_SIPSTACK_MediaTarget(line);
            l.remoteHold = RemoteHolds(l, sdp) ? 1 : 0;
            ZEK_SIPSTACK_MediaPlay(l.remoteHold == 0);
            Post(line, CALLEV_REINVITE_RCVD);
        }
    }
    char answer[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_Build(line, answer);
    ZEK_SIPSTACK_Accept(leg, answer);
}

void OnReinviteAnswered(RvSipCallLegHandle leg, RvSipCallLegStateChangeReason reason) {
    const int line = ZEK_SIPSTACK_FindLine(leg);
    if (line < 0)
        return;
    CallLine& l = g_callLines.lines[line];
    // The pending mark is taken and cleared before the outcome is known, so a refused re-INVITE
    // cannot leave it behind for the next one. A refusal leaves localHold as it was.
    const int32_t pending = l.pendingHold;
    l.pendingHold = 0;
    if (reason != RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED) {
        Post(line, CALLEV_REINVITE_FAILED);
        return;
    }
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SIPSTACK_GetSdpStr(leg, sizeof sdp, sdp);
    ZEK_SDP_StoreRemote(line, sdp);
    // A pending mark names the new state: ZEK_HOLD_PENDING gives 1, another non-zero value gives
    // 0. Without a mark the state flips, so localHold 0 becomes 1 and CALLEV_HELD is posted.
    if (pending != 0)
        l.localHold = pending == ZEK_HOLD_PENDING ? 1 : 0;
    else
        l.localHold = l.localHold == 0 ? 1 : 0;
    if (ZEK_SIPSTACK_IsActive(line)) {
        ZEK_SIPSTACK_MediaTarget(line);
        // Playing depends on the peer's hold alone; localHold has no part in it.
        ZEK_SIPSTACK_MediaPlay(!RemoteHolds(l, l.remoteSdp));
    }
    Post(line, l.localHold == 1 ? CALLEV_HELD : CALLEV_CONNECTED);
}

bool MethodIs(RvSipTranscHandle transc, const char* method) {
    // A method that cannot be read matches nothing. The comparison is case-sensitive, as SIP
    // method names are.
    char name[kMethodSize];
    return RvSipTransactionGetMethodStr(transc, sizeof name, name) == 0 &&
           std::strcmp(name, method) == 0;
}

void OnInfo(RvSipCallLegHandle leg, RvSipTranscHandle transc) {
    char signal[ZEK_INFO_SIGNAL_SIZE];
    if (ZEK_SIPSTACK_GetInfoSignal(leg, transc, signal) == 0) {
        // Signals 10 and 11 stand for the star and hash keys; other text is passed on unchanged,
        // so "5" is posted as "5".
        const char* digit = std::strcmp(signal, "10") == 0   ? "*"
                            : std::strcmp(signal, "11") == 0 ? "#"
                                                             : signal;
        const int line = ZEK_SIPSTACK_FindLine(leg);
        if (line >= 0)
            Post(line, CALLEV_DTMF, digit);
    }
    // The 200 is sent even when the body held no signal or the leg has no line, so the request
    // does not stay unanswered.
    RvSipTransactionRespond(transc, 200, nullptr);
}

// The UPDATE's SDP is stored for the line's next media change; the 200 carries no SDP.
void OnUpdate(RvSipCallLegHandle leg, RvSipTranscHandle transc) {
    // Answering first keeps the reply independent of the body and of whether a line is found.
    RvSipTransactionRespond(transc, 200, nullptr);
    // The transaction's own request holds the UPDATE's body, whatever the leg saw last.
    char sdp[ZEK_SDP_TEXT_SIZE];
    // Starting empty makes an unreadable message count as one without SDP, and the stored remote
    // SDP then stays as it is.
    sdp[0] = '\0';
    RvSipMsgHandle msg = nullptr;
    if (RvSipTransactionGetReceivedMsg(transc, &msg) == 0 && msg != nullptr)
        ZEK_SIPSTACK_GetMsgSdpStr(msg, sizeof sdp, sdp);
    const int line = ZEK_SIPSTACK_FindLine(leg);
    if (line < 0 || sdp[0] == '\0')
        return;
    ZEK_SDP_StoreRemote(line, sdp);
}

} // namespace

RvStatus ZEK_SIPSTACK_OnMsgReceived(RvSipCallLegHandle leg, RvSipAppCallLegHandle,
                                    RvSipMsgHandle msg) {
    LinesGuard guard;
    if (!g_sipEventsEnabled || RvSipMsgGetMsgType(msg) != RVSIP_MSG_RESPONSE)
        return RV_OK;
    const int code = RvSipMsgGetStatusCode(msg);
    // The code is recorded for every response, before the filter: a 486 is kept here although
    // nothing more happens with it.
    g_lastRespCode = static_cast<int16_t>(code);
    if (code != 180 && code != 183)
        return RV_OK;
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SIPSTACK_GetMsgSdpStr(msg, sizeof sdp, sdp);
    const int line = ZEK_SIPSTACK_FindLine(leg);
    if (line < 0)
        return RV_OK;
    // A 180 or 183 without SDP only posts the alerting event. With SDP on the active line, the
    // media target is set before the media opens.
    if (sdp[0] != '\0') {
        ZEK_SDP_StoreRemote(line, sdp);
        if (ZEK_SIPSTACK_IsActive(line)) {
            ZEK_SIPSTACK_MediaTarget(line);
            ZEK_SIPSTACK_MediaOpenAndSend();
        }
    }
    Post(line, CALLEV_ALERTING);
    return RV_OK;
}

void ZEK_SIPSTACK_OnModifyStateChanged(RvSipCallLegHandle leg, RvSipAppCallLegHandle,
                                       RvSipCallLegModifyState state,
                                       RvSipCallLegStateChangeReason reason) {
    LinesGuard guard;
    if (!g_sipEventsEnabled)
        return;
    if (state == RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RCVD)
        OnReinviteReceived(leg);
    else if (state == RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RESPONSE_RCVD)
        OnReinviteAnswered(leg, reason);
}

void ZEK_SIPSTACK_OnTranscCreated(RvSipCallLegHandle, RvSipAppCallLegHandle,
                                  RvSipTranscHandle transc, RvSipAppTranscHandle*,
                                  RvBool* appHandles) {
    if (!g_sipEventsEnabled)
        return;
    char name[kMethodSize];
    // When the method cannot be read, *appHandles keeps the value the caller gave it. No
    // LinesGuard is needed because no line is touched.
    if (RvSipTransactionGetMethodStr(transc, sizeof name, name) != 0)
        return;
    *appHandles =
        std::strcmp(name, "INFO") == 0 || std::strcmp(name, "UPDATE") == 0 ? RV_TRUE : RV_FALSE;
}

void ZEK_SIPSTACK_OnTranscStateChanged(RvSipCallLegHandle leg, RvSipAppCallLegHandle,
                                       RvSipTranscHandle transc, RvSipAppTranscHandle,
                                       RvSipCallLegTranscState state,
                                       RvSipTransactionStateChangeReason) {
    LinesGuard guard;
    if (!g_sipEventsEnabled)
        return;
    if (state == RVSIP_CALL_LEG_TRANSC_STATE_SERVER_GEN_REQUEST_RCVD) {
        if (MethodIs(transc, "INFO"))
            OnInfo(leg, transc);
        else if (MethodIs(transc, "UPDATE"))
            OnUpdate(leg, transc);
    } else if (state == RVSIP_CALL_LEG_TRANSC_STATE_CLIENT_GEN_FINAL_RESPONSE_RCVD) {
        // A final response to a request of our own ends it whatever its status code, so success
        // and refusal post the same event.
        const int line = ZEK_SIPSTACK_FindLine(leg);
        if (line >= 0)
            Post(line, CALLEV_REQUEST_DONE);
    }
}

int ZEK_SIPSTACK_GetInfoSignal(RvSipCallLegHandle, RvSipTranscHandle transc, char* signal) {
    RvSipMsgHandle msg = nullptr;
    RvStatus rc = RvSipTransactionGetReceivedMsg(transc, &msg);
    if (rc != 0)
        return rc;
    RvSipBodyHandle body = RvSipMsgGetBodyObject(msg);
    if (body == nullptr)
        return ZEK_SIPSTACK_ERR_ABSENT;
    char text[kInfoBodySize];
    RvUint len = 0;
    // One byte is held back for the terminator. The length is clamped again below, so a reported
    // 200 or more writes the zero at index 199, inside the buffer.
    rc = RvSipBodyGetBodyStr(body, text, kInfoBodySize - 1, &len);
    if (rc != 0)
        return rc;
    text[len < kInfoBodySize ? len : kInfoBodySize - 1] = '\0';
    // Leading line breaks are skipped and the text is cut at the next one:
    // "\r\nSignal=5\r\nDuration=160" leaves "Signal=5".
    char* first = text + std::strspn(text, "\r\n");
    first[std::strcspn(first, "\r\n")] = '\0';
    if (first[0] == '\0')
        return ZEK_SIPSTACK_ERR_ABSENT;
    // Lower-casing lets "Signal=" match the pattern below, and it changes the value too: "A" comes
    // out as "a". The unsigned char cast is needed because tolower is undefined for negative
    // values other than EOF.
    for (char* p = first; *p != '\0'; p++)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    char value[ZEK_INFO_SIGNAL_SIZE];
    // The width of 50 plus the terminator fills value exactly. Spaces after the equals sign are
    // skipped and the value ends at the next space, but a space before the sign makes the match
    // fail.
    if (std::sscanf(first, "signal=%50s", value) != 1)
        return ZEK_SIPSTACK_ERR_ABSENT;
    // The caller's buffer is written only on success, and all 51 bytes are copied, so it must be
    // at least ZEK_INFO_SIGNAL_SIZE long.
    std::memcpy(signal, value, sizeof value);
    return 0;
}
