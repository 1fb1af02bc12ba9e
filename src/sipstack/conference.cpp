// The conference at the B2BUA: the call to "CONF" is redirected to the conference target; the
// line calls the target and every member line is transferred there by a blind REFER.
#include "sipstack/conference.h"

#include <cstdio>
#include <cstring>

#include "sipstack/callleg_ops.h"
#include "sipstack/lines.h"
#include "sipstack/media_line.h"
#include "sipstack/sdp.h"
#include "sipstack/transfer.h"

namespace {

void Failed(int line) {
    g_callLines.lines[line].status = CALLEV_DISCONNECTED;
    ZEK_SIPSTACK_PostEvent(line + 1, CALLEV_DISCONNECTED, nullptr);
}

// A redirect that names no target: the set-up failed and no member is moved. The line is freed
// as the control's hang-up frees one, and the redirected leg is ended; its later reports find
// no line.
void NoTarget(int line, RvSipCallLegHandle leg) {
    CallLine& l = g_callLines.lines[line];
    Failed(line);
    if (ZEK_SIPSTACK_IsActive(line)) {
        ZEK_SIPSTACK_MediaStop();
        g_callLines.activeLine = -1;
    }
    std::memset(&l, 0, sizeof l);
    if (ZEK_SIPSTACK_CountBusyLines() == 0)
        ZEK_SIPSTACK_MediaClose();
    ZEK_SIPSTACK_Disconnect(leg);
}

} // namespace

void ZEK_SIPSTACK_OnConfRedirected(int line, RvSipCallLegHandle leg) {
    CallLine& l = g_callLines.lines[line];
    if (std::strcmp(l.user, "CONF") != 0)
        return;
    char target[ZEK_REDIRECT_USER_SIZE];
    ZEK_SIPSTACK_GetRedirectUser(leg, target);
    if (target[0] == '\0') {
        NoTarget(line, leg);
        return;
    }
    ZEK_SIPSTACK_PostEvent(line + 1, CALLEV_CONF_TARGET, target);
    std::snprintf(l.user, sizeof l.user, "%s", target);
    // The redirected leg leaves the table here; the kit ends it as any redirect not followed.
    if (ZEK_SIPSTACK_CreateCall(g_callLines.regUserId, target, g_callLines.regUserId, nullptr,
                                &l.leg) != 0)
        Failed(line);
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(sdp);
    if (ZEK_SIPSTACK_Connect(l.leg, sdp) != 0)
        Failed(line);
    const int count = l.confCount < 0 ? 0 : l.confCount > 10 ? 10 : l.confCount;
    for (int i = 0; i < count; i++) {
        const int member = l.confLines[i];
        if (member >= 1 && member <= g_callLines.lineCount && member <= ZEK_MAX_LINES &&
            g_callLines.lines[member - 1].leg != nullptr)
            ZEK_SIPSTACK_Refer(g_callLines.lines[member - 1].leg, target, nullptr);
        l.confLines[i] = 0;
    }
    l.confCount = 0;
}
