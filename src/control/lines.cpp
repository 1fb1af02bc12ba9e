// Line methods: calls placed, answered, rejected, held, transferred, conferenced and ended.
#include <cstring>

#include "control/control.h"
#include "media/media.h"
#include "sipstack/sipstack.h"

namespace {

constexpr size_t kCallNoMax = 48; // a number must be shorter
constexpr int kConfMembersMax = 10;

bool ValidLine(LONG line) {
    return line >= 1 && line <= g_callLines.lineCount;
}

CallLine& LineOf(LONG line) {
    return g_callLines.lines[line - 1];
}

// Copies at most the field's size less one characters of `text` (null: "").
void CopyText(char* dst, size_t size, const char* text) {
    std::memset(dst, 0, size);
    if (text != nullptr)
        std::memcpy(dst, text, strnlen(text, size - 1));
}

// Claims a line for a new call (g_linesMutex held): the first free line for 0, else the given
// line when it has no call. Its record is cleared; -1 when there is none.
int ClaimLine(LONG line) {
    int index = -1;
    if (line == 0) {
        index = ZEK_SIPSTACK_FindFreeLine();
    } else if (LineOf(line).leg == nullptr) {
        index = line - 1; // a line with a call keeps it: nothing is orphaned
    }
    if (index >= 0)
        std::memset(&g_callLines.lines[index], 0, sizeof(CallLine));
    return index;
}

// Sends the hold (1) or resume (2) re-INVITE and remembers which one is pending.
int SendHoldOrResume(CallLine& l, int pending, const char* sdp) {
    l.pendingHold = pending; // before the send: the answer may come at once
    int r = ZEK_SIPSTACK_Modify(l.leg, sdp);
    if (r != 0)
        l.pendingHold = 0;
    return r;
}

int SendHold(CallLine& l) {
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyHold(sdp);
    sdp[ZEK_SDP_TEXT_SIZE - 1] = '\0';
    return SendHoldOrResume(l, ZEK_HOLD_PENDING, sdp);
}

// (g_linesMutex held) A call whose INVITE could not go out leaves no busy line behind: the leg is
// ended, the record cleared and the line that was active before becomes active again.
void AbandonCall(int index, int previousActive) {
    RvSipCallLegHandle leg = g_callLines.lines[index].leg;
    std::memset(&g_callLines.lines[index], 0, sizeof(CallLine));
    if (leg != nullptr)
        ZEK_SIPSTACK_Disconnect(leg);
    if (g_callLines.activeLine == index) {
        g_callLines.activeLine = previousActive;
        if (previousActive >= 0)
            ZEK_SIPSTACK_MediaTarget(previousActive);
    }
}

// (g_linesMutex held) Sends the INVITE of a claimed line with the normal SDP: the line's number,
// or the failure after the call was abandoned.
int SendInvite(int index, int previousActive) {
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(sdp);
    sdp[ZEK_SDP_TEXT_SIZE - 1] = '\0';
    int r = ZEK_SIPSTACK_Connect(g_callLines.lines[index].leg, sdp);
    if (r != 0) {
        AbandonCall(index, previousActive);
        return r;
    }
    return index + 1;
}

} // namespace

LONG Czek_rowanCtrl::Connect(LONG iConnectionId, const char* cCallNo) {
    if (iConnectionId < 0 || iConnectionId > g_callLines.lineCount || m_bOpened == 0)
        return -1;
    if (cCallNo != nullptr && strnlen(cCallNo, kCallNoMax) >= kCallNoMax)
        return -1;
    LinesGuard guard; // the SIP thread's handlers read and write the same records under it
    int index = ClaimLine(iConnectionId);
    if (index < 0)
        return -1;
    {
        CallLine& l = g_callLines.lines[index];
        CopyText(l.user, sizeof l.user, cCallNo);
        int r = ZEK_SIPSTACK_CreateCall(g_callLines.regUserId, l.user, g_callLines.regUserId,
                                        nullptr, &l.leg);
        if (r != 0) {
            std::memset(&l, 0, sizeof l);
            return r;
        }
    }
    int previousActive = g_callLines.activeLine;
    SetActive(index + 1);
    return SendInvite(index, previousActive);
}

LONG Czek_rowanCtrl::Conf(LONG iConnectionId, LONG* iCntsId, LONG iCntsCount) {
    if (iConnectionId < 0 || iConnectionId > g_callLines.lineCount || m_bOpened == 0)
        return -1;
    if (iCntsCount < 1 || iCntsCount > kConfMembersMax || iCntsId == nullptr)
        return -1;
    LinesGuard guard;
    try {
        int index = ClaimLine(iConnectionId);
        if (index < 0)
            return -1;
        {
            CallLine& l = g_callLines.lines[index];
            for (LONG i = 0; i < iCntsCount; i++)
                l.confLines[i] = iCntsId[i];
            l.confCount = iCntsCount;
            CopyText(l.user, sizeof l.user, "CONF");
            int r = ZEK_SIPSTACK_CreateCall(g_callLines.regUserId, "CONF", g_callLines.regUserId,
                                            nullptr, &l.leg);
            if (r != 0) {
                std::memset(&l, 0, sizeof l);
                return r;
            }
        }
        int previousActive = g_callLines.activeLine;
        g_callLines.activeLine = index;
        return SendInvite(index, previousActive);
    } catch (...) {
        return -1;
    }
}

LONG Czek_rowanCtrl::SetActive(LONG iConnectionId) {
    if (iConnectionId < 0 || iConnectionId > g_callLines.lineCount || m_bOpened == 0)
        return -1;
    LinesGuard guard;
    if (iConnectionId - 1 == g_callLines.activeLine)
        return 0;
    try {
        int previous = g_callLines.activeLine;
        if (previous >= 0) {
            CallLine& p = g_callLines.lines[previous];
            if (p.status == CALLEV_CONNECTED && p.localHold == 0)
                SendHold(p);
        }
        g_callLines.activeLine = iConnectionId - 1;
        if (iConnectionId == 0) {
            ZEK_SIPSTACK_MediaStop();
            return 0;
        }
        const int index = iConnectionId - 1;
        CallLine& l = g_callLines.lines[index];
        ZEK_SIPSTACK_MediaTarget(index);
        if (l.status == CALLEV_INVITING) {
            ZEK_SIPSTACK_MediaOpenAndSend();
        } else if (l.status == CALLEV_CONNECTED) {
            char sdp[ZEK_SDP_TEXT_SIZE];
            ZEK_SDP_BuildResume(index, sdp);
            SendHoldOrResume(l, ZEK_RESUME_PENDING, sdp);
        } else {
            ZEK_SIPSTACK_MediaStop();
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

LONG Czek_rowanCtrl::Disconnect(LONG iConnectionId) {
    if (!ValidLine(iConnectionId))
        return -1;
    LinesGuard guard;
    const int index = iConnectionId - 1;
    if (g_callLines.activeLine == index) {
        g_callLines.activeLine = -1;
        ZEK_SIPSTACK_MediaStop();
    }
    CallLine& l = g_callLines.lines[index];
    if (l.leg != nullptr && ZEK_SIPSTACK_CountBusyLines() == 1)
        ZEK_SIPSTACK_MediaClose();
    const int32_t status = l.status;
    RvSipCallLegHandle leg = l.leg;
    std::memset(&l, 0, sizeof l);
    int r = status == CALLEV_OFFERED ? ZEK_SIPSTACK_Reject(leg, 486) : ZEK_SIPSTACK_Disconnect(leg);
    ZEK_SIPSTACK_PostEvent(iConnectionId, CALLEV_DISCONNECTED, "0");
    return r;
}

LONG Czek_rowanCtrl::Hold(LONG iConnectionId) {
    if (!ValidLine(iConnectionId) || m_bOpened == 0)
        return -1;
    LinesGuard guard;
    CallLine& l = LineOf(iConnectionId);
    if (l.leg == nullptr)
        return -1;
    return SendHold(l);
}

LONG Czek_rowanCtrl::Multe() {
    ZEK_SIPSTACK_MediaStop();
    return 0;
}

LONG Czek_rowanCtrl::Accept(LONG iConnectionId) {
    if (!ValidLine(iConnectionId) || m_bOpened == 0)
        return -1;
    LinesGuard guard;
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_Build(iConnectionId - 1, sdp);
    return ZEK_SIPSTACK_Accept(LineOf(iConnectionId).leg, sdp);
}

LONG Czek_rowanCtrl::Reject(LONG iConnectionId, LONG iReason) {
    if (!ValidLine(iConnectionId) || m_bOpened == 0)
        return -1;
    LinesGuard guard;
    return ZEK_SIPSTACK_Reject(LineOf(iConnectionId).leg, iReason);
}

LONG Czek_rowanCtrl::Transfer(LONG iConnectionId, LONG iConnectionId2) {
    if (!ValidLine(iConnectionId) || !ValidLine(iConnectionId2) || m_bOpened == 0)
        return -1;
    LinesGuard guard;
    CallLine& target = LineOf(iConnectionId2);
    if (target.leg == nullptr)
        return -1; // no call to join: nothing is sent
    char user[sizeof target.user];
    CopyText(user, sizeof user, target.user);
    return ZEK_SIPSTACK_Refer(LineOf(iConnectionId).leg, user, target.leg);
}

LONG Czek_rowanCtrl::BlindTransfer(LONG iConnectionId, const char* cRemoteNo) {
    if (!ValidLine(iConnectionId) || m_bOpened == 0)
        return -1;
    LinesGuard guard;
    return ZEK_SIPSTACK_Refer(LineOf(iConnectionId).leg, cRemoteNo != nullptr ? cRemoteNo : "",
                              nullptr);
}
