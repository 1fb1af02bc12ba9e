// DTMF by INFO and by telephone events, and the SDP set-up methods with their shared steps.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/control.h"
#include "control/sdp_setup.h"
#include "media/media.h"
#include "sipstack/sipstack.h"

namespace {
constexpr const char* kDefaultPayloads = "8 18 0 101";
constexpr int kMaxPayloads = 10;
} // namespace

int ParseSdpPayloadList(const char* sdp, char* list) {
    list[0] = '\0';
    const char* p = sdp != nullptr ? std::strstr(sdp, "RTP/AVP") : nullptr;
    if (p == nullptr)
        return -1;
    p += 7;
    size_t used = 0;
    for (int i = 0; i < kMaxPayloads; i++) {
        // Blanks and line breaks between numbers are skipped; the first non-number ends it.
        while (std::isspace(static_cast<unsigned char>(*p)))
            p++;
        const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
        if (!std::isdigit(static_cast<unsigned char>(*digits)))
            break;
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        v = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
        p = end;
        char item[16];
        int n = std::snprintf(item, sizeof item, i == 0 ? "%ld" : " %ld", v);
        size_t room = kPayloadListSize - 1 - used;
        size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        std::memcpy(list + used, item, take);
        used += take;
        list[used] = '\0';
    }
    return 0;
}

void RebuildSdpKeepingPayloads() {
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(sdp);
    sdp[ZEK_SDP_TEXT_SIZE - 1] = '\0';
    char list[kPayloadListSize];
    ParseSdpPayloadList(sdp, list);
    ZEK_SDP_Rebuild(list[0] != '\0' ? list : kDefaultPayloads);
}

namespace {

// The 0-based line of `line` (1-based) when it is the active line; -1 otherwise.
int ActiveIndex(LONG line) {
    int active = g_callLines.activeLine;
    return active >= 0 && line - 1 == active ? active : -1;
}

} // namespace

LONG Czek_rowanCtrl::SendDtmf(LONG iConnectionId, char cDtmf) {
    if (iConnectionId < 1 || iConnectionId > g_callLines.lineCount)
        return -1;
    LinesGuard guard;
    RvSipCallLegHandle leg = g_callLines.lines[iConnectionId - 1].leg;
    if (leg == nullptr)
        return -1;
    const char digit[2] = {cDtmf, '\0'};
    return ZEK_SIPSTACK_Info(leg, digit);
}

LONG Czek_rowanCtrl::SetSDP(const char* cPayload) {
    ZEK_SDP_Rebuild(cPayload != nullptr ? cPayload : "");
    return 0;
}

LONG Czek_rowanCtrl::SetLocalIp(const char* cLocalIp) {
    if (cLocalIp == nullptr || std::strlen(cLocalIp) >= sizeof g_callLines.localIp)
        return 0;
    std::memcpy(g_callLines.localIp, cLocalIp, std::strlen(cLocalIp) + 1);
    RebuildSdpKeepingPayloads();
    return 0;
}

LONG Czek_rowanCtrl::DtmfStart(LONG iConnection, char cDtmf) {
    LinesGuard guard;
    int line = ActiveIndex(iConnection);
    if (line < 0)
        return -1;
    int pt = g_callLines.lines[line].telEventPt;
    if (pt == 0) {
        SendDtmf(iConnection, cDtmf); // no telephone events offered: the digit goes by INFO
        return 0;
    }
    g_mediaSession.StartTelephoneEvent(cDtmf, pt);
    return 0;
}

LONG Czek_rowanCtrl::DtmfStop(LONG iConnection, char) {
    LinesGuard guard;
    int line = ActiveIndex(iConnection);
    if (line < 0)
        return -1;
    if (g_callLines.lines[line].telEventPt == 0)
        return 0;                       // a digit sent by INFO has no end
    g_mediaSession.EndTelephoneEvent(); // nothing is sent when no event runs
    return 0;
}
