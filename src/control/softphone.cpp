// Soft-phone start and stop: Check starts the SIP side of the module once, Open opens the media
// session, the lines and the registration, Proc registers, Close closes, Stop ends the
// registration.
#include <cstring>

#include "control/control.h"
#include "control/module.h"
#include "control/sdp_setup.h"
#include "media/media.h"
#include "platform/priority.h"
#include "sipstack/sipstack.h"

namespace {

// Runs one step of Close, which goes on whatever a step raises.
template <typename F> void Guarded(F step) {
    try {
        step();
    } catch (...) {
    }
}

} // namespace

LONG Czek_rowanCtrl::Check(LONG) {
    // A high priority only as far as an unprivileged process may raise its own.
    platform::RaiseProcessPriority();
    if (g_linesMutex == nullptr)
        g_linesMutex = sys_mutex_create();
    sys_sock_init();
    g_sipRunning = 0; // select passes pause until Proc
    if (ZEK_SIPSTACK_Start() == 0) {
        m_nStackState = CTRL_STACK_STARTED;
        ModuleThreadStarted();
    }
    g_mediaSession.m_dcOffset = 0;
    return 0;
}

LONG Czek_rowanCtrl::Open(LONG) {
    if (m_nStackState != CTRL_STACK_STARTED)
        Check(0);
    if (m_bOpened == 1)
        Close();
    m_bOpened = 1;
    try {
        if (g_mediaSession.StartSession() != 0) {
            Close();
            return -1;
        }
        g_callLines.lineCount = ZEK_LINE_COUNT;
        g_callLines.localRtpPort = g_mediaSession.GetLocalRtpPort();
        RebuildSdpKeepingPayloads();
        std::memset(g_callLines.lines, 0, sizeof g_callLines.lines);
        g_callLines.activeLine = -1;
        if (Proc() != 0) {
            Close();
            return -1;
        }
        return 0;
    } catch (...) {
        Close();
        return -1;
    }
}

void Czek_rowanCtrl::EndBusyLines() {
    for (int i = 0; i < ZEK_LINE_COUNT; i++) {
        if (g_callLines.lines[i].leg != nullptr)
            Disconnect(i + 1);
    }
}

LONG Czek_rowanCtrl::Close() {
    if (m_bOpened == 1) {
        // The far ends are told first: a closed phone keeps no call.
        Guarded([&] { EndBusyLines(); });
        Guarded([] { ZEK_SIPSTACK_StopRegister(); });
        Guarded([] { ZEK_SIPSTACK_WakeStack(); });
        Guarded([] { g_mediaSession.Close(); });
        m_bOpened = 0;
    }
    return 0;
}

LONG Czek_rowanCtrl::Proc() {
    if (m_bOpened == 0)
        return -1;
    if (g_sipRunning == 1)
        return 0;
    try {
        g_sipRunning = 1;
        return ZEK_SIPSTACK_StartRegister();
    } catch (...) {
        return -1;
    }
}

LONG Czek_rowanCtrl::Stop() {
    // Events go off before the client ends: its Terminated report, handled on the SIP thread at
    // once, must post nothing, so CALLEV_UNREGISTERED comes once, from here.
    bool eventsOn = g_sipEventsEnabled.exchange(0) == 1;
    // Terminated at once, with no REGISTER of expiry 0; the refresh registers again later.
    RvSipRegClientHandle client = g_regClient.exchange(nullptr);
    if (client != nullptr)
        RvSipRegClientTerminate(client);
    if (eventsOn && client != nullptr)
        ZEK_SIPSTACK_PostEvent(0, CALLEV_UNREGISTERED, "");
    return 0;
}
