/*
 * Places, answers, holds, transfers and ends calls by working on the global line table, the SIP
 * wrapper and the single media session. Open has to run first: it creates the lines' lock, starts
 * the media session and sets up the table and the offer texts. Connect and Conf claim a line and
 * create its leg under one hold of the lock, then send the offer under a second. One line at most
 * is active, and SetActive moves the media session to it after offering hold to the line it
 * leaves.
 */
#include "phone.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/media.h"
#include "platform/platform.h"
#include "sipstack/sipstack.h"
#include "testutil.h"

namespace sipstack_test {

namespace {

CallLine& L(int line) {
    return g_callLines.lines[line - 1];
}

// Zero is refused here. Connect, Conf and SetActive check for themselves because 0 has a meaning
// there: the first free line, or no active line.
bool InRange(int line) {
    return line >= 1 && line <= g_callLines.lineCount;
}

// Claims a line (0: the first free one) with the lock held; -1 when none is free.
int Claim(int line) {
    if (line == 0) {
        // Finding a line does not mark it; it stays free until a leg is stored. The caller must
        // therefore keep the lock until it has created the leg.
        int free = ZEK_SIPSTACK_FindFreeLine();
        return free < 0 ? -1 : free + 1;
    }
    return line;
}

} // namespace

bool Phone::Open(const std::string& mic, const std::string& speaker) {
    if (g_linesMutex == nullptr)
        g_linesMutex = sys_mutex_create();
    platform::WaveSetBackend(platform::WaveBackend::Virtual);
    setenv("ZEK_WAVE_IN", mic.c_str(), 1);
    setenv("ZEK_WAVE_OUT", speaker.c_str(), 1);
    bool started = false;
    for (int i = 0; i < 20 && !started; i++) {
        // A port that was free when asked for can be taken before the session binds it, so each of
        // up to 20 tries asks for a new one.
        g_mediaSession.m_rtpPort = testutil::FreeUdpPort(true);
        started = g_mediaSession.StartSession() == 0;
    }
    if (!started)
        return false;
    LinesGuard guard;
    g_callLines.lineCount = ZEK_LINE_COUNT;
    g_callLines.activeLine = -1;
    std::memset(g_callLines.lines, 0, sizeof g_callLines.lines);
    std::snprintf(g_callLines.localIp, sizeof g_callLines.localIp, "127.0.0.1");
    g_callLines.localRtpPort = g_mediaSession.GetLocalRtpPort();
    // Comes after the address and port, which go into the offer texts.
    ZEK_SDP_Rebuild("8 18 0 101");
    g_sipEventsEnabled = 1;
    g_sipRunning = 1;
    return true;
}

void Phone::Close() {
    g_sipEventsEnabled = 0;
    g_mediaSession.Close();
    platform::WaveSetBackend(platform::WaveBackend::FromEnvironment);
}

int Phone::Connect(int line, const std::string& number) {
    if (line < 0 || line > g_callLines.lineCount || number.size() >= 48)
        return -1;
    int n = 0;
    {
        LinesGuard guard;
        n = Claim(line);
        if (n < 0)
            return -1;
        // Clears what an earlier call left in the slot, such as its hold state and remote address.
        std::memset(&L(n), 0, sizeof(CallLine));
        std::snprintf(L(n).user, sizeof L(n).user, "%s", number.c_str());
        int rc = ZEK_SIPSTACK_CreateCall(g_callLines.regUserId, L(n).user, g_callLines.regUserId,
                                         nullptr, &L(n).leg);
        if (rc != 0) {
            // A null leg makes the line free again.
            std::memset(&L(n), 0, sizeof(CallLine));
            return rc;
        }
    }
    // Takes the lock itself, which is why the block above has ended. It runs before the new call
    // goes out, so the previous call is offered hold first.
    SetActive(n);
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(sdp);
    LinesGuard guard;
    int rc = ZEK_SIPSTACK_Connect(L(n).leg, sdp);
    // A positive line number means success; otherwise the wrapper's own result is passed on.
    return rc != 0 ? rc : n;
}

int Phone::Accept(int line) {
    if (!InRange(line))
        return -1;
    LinesGuard guard;
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_Build(line - 1, sdp);
    return ZEK_SIPSTACK_Accept(L(line).leg, sdp);
}

int Phone::Reject(int line, int code) {
    if (!InRange(line))
        return -1;
    LinesGuard guard;
    return ZEK_SIPSTACK_Reject(L(line).leg, code);
}

int Phone::Disconnect(int line) {
    if (!InRange(line))
        return -1;
    LinesGuard guard;
    if (line - 1 == g_callLines.activeLine) {
        g_callLines.activeLine = -1;
        g_mediaSession.DisablePlay();
        g_mediaSession.DisableSend();
    }
    // Counted before the slot is cleared, so 1 means that this is the last call. With two busy
    // lines the count is 2 and the audio stays open for the other.
    if (L(line).leg != nullptr && ZEK_SIPSTACK_CountBusyLines() == 1)
        g_mediaSession.CloseAudio();
    // Status and leg are saved because the memset wipes them, and both are needed to end the call.
    const int status = L(line).status;
    RvSipCallLegHandle leg = L(line).leg;
    std::memset(&L(line), 0, sizeof(CallLine));
    // An offered call has not been answered yet, so it is refused with 486 instead of being
    // disconnected.
    int rc =
        status == CALLEV_OFFERED ? ZEK_SIPSTACK_Reject(leg, 486) : ZEK_SIPSTACK_Disconnect(leg);
    ZEK_SIPSTACK_PostEvent(line, CALLEV_DISCONNECTED, "0");
    return rc;
}

int Phone::Hold(int line) {
    if (!InRange(line))
        return -1;
    LinesGuard guard;
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyHold(sdp);
    return ZEK_SIPSTACK_Modify(L(line).leg, sdp);
}

int Phone::SetActive(int line) {
    if (line < 0 || line > g_callLines.lineCount)
        return -1;
    LinesGuard guard;
    // Also covers 0 when no line is active, since 0 - 1 equals the stored -1.
    if (line - 1 == g_callLines.activeLine)
        return 0;
    const int old = g_callLines.activeLine;
    // Hold is offered only on a connected call that is not already held on this side.
    if (old >= 0 && g_callLines.lines[old].status == CALLEV_CONNECTED &&
        g_callLines.lines[old].localHold == 0) {
        char hold[ZEK_SDP_TEXT_SIZE];
        ZEK_SDP_CopyHold(hold);
        ZEK_SIPSTACK_Modify(g_callLines.lines[old].leg, hold);
    }
    g_callLines.activeLine = line - 1;
    if (line == 0) {
        g_mediaSession.DisablePlay();
        g_mediaSession.DisableSend();
        return 0;
    }
    // Address and codec are switched before any branch below starts sending, so no audio for the
    // new line goes to the old peer.
    g_mediaSession.SetRemoteAddress(L(line).remoteIp, L(line).remoteRtpPort);
    g_mediaSession.SetCodec(L(line).codec);
    if (L(line).status == CALLEV_INVITING) {
        g_mediaSession.OpenAudio();
        g_mediaSession.ResetJitterAndPlay();
        g_mediaSession.EnableSend();
    } else if (L(line).status == CALLEV_CONNECTED) {
        // A connected line gets a new offer to resume it; playing and sending are not switched on
        // here.
        char resume[ZEK_SDP_TEXT_SIZE];
        ZEK_SDP_BuildResume(line - 1, resume);
        ZEK_SIPSTACK_Modify(L(line).leg, resume);
    } else {
        g_mediaSession.DisablePlay();
        g_mediaSession.DisableSend();
    }
    return 0;
}

int Phone::Transfer(int line, int line2) {
    if (!InRange(line) || !InRange(line2))
        return -1;
    LinesGuard guard;
    return ZEK_SIPSTACK_Refer(L(line).leg, L(line2).user, L(line2).leg);
}

int Phone::BlindTransfer(int line, const std::string& number) {
    if (!InRange(line))
        return -1;
    LinesGuard guard;
    // The null leg marks a transfer to a plain number, where Transfer passes the second line's
    // user and leg.
    return ZEK_SIPSTACK_Refer(L(line).leg, number.c_str(), nullptr);
}

int Phone::Conf(int line, const int* members, int count) {
    if (line < 0 || line > g_callLines.lineCount || count < 1 || count > 10)
        return -1;
    int n = 0;
    {
        LinesGuard guard;
        n = Claim(line);
        if (n < 0)
            return -1;
        std::memset(&L(n), 0, sizeof(CallLine));
        // The range check above keeps the count positive, so the cast cannot wrap. The caller's
        // array must hold at least that many line numbers.
        std::memcpy(L(n).confLines, members, sizeof(int) * static_cast<size_t>(count));
        std::snprintf(L(n).user, sizeof L(n).user, "CONF");
        L(n).confCount = count;
        int rc = ZEK_SIPSTACK_CreateCall(g_callLines.regUserId, "CONF", g_callLines.regUserId,
                                         nullptr, &L(n).leg);
        if (rc != 0)
            return rc;
        // Set directly and not through SetActive, so the line that was active gets no hold offer.
        g_callLines.activeLine = n - 1;
    }
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(sdp);
    LinesGuard guard;
    int rc = ZEK_SIPSTACK_Connect(L(n).leg, sdp);
    return rc != 0 ? rc : n;
}

int Phone::SendDtmf(int line, char digit) {
    if (!InRange(line))
        return -1;
    LinesGuard guard;
    if (L(line).leg == nullptr)
        return -1;
    char text[2] = {digit, '\0'};
    return ZEK_SIPSTACK_Info(L(line).leg, text);
}

CallLine Phone::Line(int line) {
    LinesGuard guard;
    // The copy is made before the guard releases the lock, so its fields belong together.
    return L(line);
}
int Phone::ActiveLine() {
    LinesGuard guard;
    return g_callLines.activeLine;
}
int Phone::MediaPort() {
    return g_mediaSession.GetLocalRtpPort();
}

} // namespace sipstack_test
