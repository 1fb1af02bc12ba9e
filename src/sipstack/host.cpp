// The SIP thread: builds the stack, installs the handler tables, runs the wrapper's timers and
// loops over the stack's select pass.
#include "sipstack/host.h"

#include <cstdio>
#include <cstdlib>

#include "sipstack/call_requests.h"
#include "sipstack/call_state.h"
#include "sipstack/msgaccess.h"
#include "sipstack/register.h"
#include "sipstack/transfer.h"

SipSettings g_sipSettings;
std::atomic<int32_t>& g_sipEventsEnabled = g_sipSettings.g_sipEventsEnabled;
char (&g_b2buaIp)[16] = g_sipSettings.g_b2buaIp;
std::atomic<int32_t>& g_b2buaPort = g_sipSettings.g_b2buaPort;
std::atomic<RvSipRegClientHandle>& g_regClient = g_sipSettings.g_regClient;
TIMER_NodeHandle& g_regTimer = g_sipSettings.g_regTimer;
int32_t& g_localSipPort = g_sipSettings.g_localSipPort;

std::atomic<int32_t> g_sipThreadRun{0};
std::atomic<int32_t> g_sipRunning{0};

RvSipStackCfg g_sipStackCfg;
RvSipStackHandle g_sipStack = nullptr;
RvSipCallLegMgrHandle g_callLegMgr = nullptr;
RvSipRegClientMgrHandle g_regClientMgr = nullptr;
RvSipAuthenticatorHandle g_authenticator = nullptr;
RvSipSubsMgrHandle g_subsMgr = nullptr;
RV_LOG_Handle g_stackLog = nullptr;
SELI_Handle g_stackSeli = nullptr;
TIMER_Handle g_sipTimers = nullptr;
SysThread* g_sipThread = nullptr;
SysSem* g_sipStartSem = nullptr;

namespace {

constexpr int kFirstRegPeriodMs = 20000;

// Set when the process is ending: the loop ends and the thread takes the stack down with it.
std::atomic<int32_t> g_sipThreadExit{0};

RvStatus NoLog(void*, RvInt32, const char*) {
    return 0;
}

void OnPrackStateChanged(RvSipCallLegHandle, RvSipAppCallLegHandle, RvSipCallLegPrackState,
                         RvSipCallLegStateChangeReason, RvInt16) {}

unsigned ThreadEntry(void* arg) {
    return ZEK_SIPSTACK_Thread(arg);
}

void SendWakeDatagram() {
    sys_sock_t s = SYS_INVALID_SOCKET;
    if (sys_sock_udp(&s) != 0)
        return;
    sys_sock_sendto(s, "B", 1, "127.0.0.1", g_sipStackCfg.localUdpPort);
    sys_sock_close(s);
}

// The SIP thread uses the stack's objects until it ends, so it must end before the process
// tears down its globals.
void StopSipThreadAtExit() {
    if (g_sipThread == nullptr)
        return;
    g_sipThreadExit = 1;
    if (g_sipThreadRun && g_sipRunning) {
        sys_sock_init(); // loaded already by the control's Check; at once then
        SendWakeDatagram();
    }
    sys_thread_join(g_sipThread);
    g_sipThread = nullptr;
}

void DestroyStack() {
    if (g_sipTimers != nullptr) {
        TIMER_Destruct(g_sipTimers);
        g_sipTimers = nullptr;
    }
    if (g_sipStack != nullptr) {
        RvSipStackDestruct(g_sipStack);
        g_sipStack = nullptr;
    }
}

} // namespace

int ZEK_SIPSTACK_Start() {
    if (g_sipThreadRun)
        return 0;
    // A thread whose set-up failed has ended; reap it before trying again.
    if (g_sipThread != nullptr) {
        sys_thread_join(g_sipThread);
        g_sipThread = nullptr;
    }
    g_sipStartSem = sys_sem_create(0);
    if (g_sipStartSem == nullptr)
        return -1;
    g_sipThread = sys_thread_create(0, ThreadEntry, nullptr);
    if (g_sipThread == nullptr) {
        sys_sem_destroy(g_sipStartSem);
        g_sipStartSem = nullptr;
        return -1;
    }
    sys_sem_wait(g_sipStartSem);
    sys_sem_destroy(g_sipStartSem);
    g_sipStartSem = nullptr;
    if (!g_sipThreadRun)
        return -1;
    // Registered after the stack's set-up, so it runs before the stack's globals go.
    static bool atExitSet = false;
    if (!atExitSet) {
        atExitSet = true;
        std::atexit(StopSipThreadAtExit);
    }
    return 0;
}

unsigned ZEK_SIPSTACK_Thread(void*) {
    if (ZEK_SIPSTACK_Init(&g_sipSettings) != 0) {
        g_sipThreadRun = 0;
        sys_sem_post(g_sipStartSem);
        return 0;
    }
    if (ZEK_SIPSTACK_TimerInit(60) < 0) {
        DestroyStack();
        g_sipThreadRun = 0;
        sys_sem_post(g_sipStartSem);
        return 0;
    }
    g_regPeriodMs = kFirstRegPeriodMs;
    g_regTimer = ZEK_SIPSTACK_TimerStart(ZEK_SIPSTACK_OnRegTimer, 1, kFirstRegPeriodMs);
    g_sipThreadRun = 1;
    sys_sem_post(g_sipStartSem);

    while (g_sipThreadRun && !g_sipThreadExit) {
        if (g_sipRunning) {
            if (SELI_Select() != 0)
                sys_sleep_us(20000);
        } else {
            sys_sleep_us(50000);
        }
    }
    DestroyStack();
    return 0;
}

int ZEK_SIPSTACK_Init(SipSettings* settings) {
    RvSipStackInitCfg(sizeof g_sipStackCfg, &g_sipStackCfg);
    g_sipStackCfg.maxCallLegs = 20;
    g_sipStackCfg.maxTransactions = 60;
    g_sipStackCfg.maxRegClients = 20;
    g_sipStackCfg.maxSubscriptions = 20;
    g_sipStackCfg.localUdpPort = static_cast<RvUint16>(settings->g_localSipPort & 0xFFFF);
    std::snprintf(g_sipStackCfg.supportedExtensionList, sizeof g_sipStackCfg.supportedExtensionList,
                  "%s", "100rel,replaces");
    g_sipStackCfg.rejectUnsupportedExtensions = 0;
    g_sipStackCfg.numberOfProcessingThreads = 0;
    g_sipStackCfg.logFilter = RVSIP_LOG_FILTER_NONE;
    g_sipStackCfg.pfnPrintLogEntryEvHandler = NoLog;

    RvSipStackHandle stack = nullptr;
    if (RvSipStackConstruct(sizeof g_sipStackCfg, &g_sipStackCfg, &stack) != 0) {
        g_sipStack = nullptr;
        return -1;
    }
    g_sipStack = stack;
    RvSipStackGetAuthenticatorHandle(g_sipStack, &g_authenticator);
    RvSipStackGetRegClientMgrHandle(g_sipStack, &g_regClientMgr);
    RvSipStackGetCallLegMgrHandle(g_sipStack, &g_callLegMgr);
    RvSipStackGetSubsMgrHandle(g_sipStack, &g_subsMgr);
    RvSipStackGetLogHandle(g_sipStack, &g_stackLog);
    RvSipStackGetSeliHandle(g_sipStack, &g_stackSeli);

    RvSipRegClientEvHandlers reg{};
    reg.pfnStateChangedEvHandler = ZEK_SIPSTACK_OnRegStateChanged;

    RvSipCallLegEvHandlers leg{};
    leg.pfnStateChangedEvHandler = ZEK_SIPSTACK_OnCallStateChanged;
    leg.pfnMsgReceivedEvHandler = ZEK_SIPSTACK_OnMsgReceived;
    leg.pfnModifyStateChangedEvHandler = ZEK_SIPSTACK_OnModifyStateChanged;
    leg.pfnReferStateChangedEvHandler = ZEK_SIPSTACK_OnReferStateChanged;
    leg.pfnReferNotifyEvHandler = ZEK_SIPSTACK_OnReferNotify;
    leg.pfnTranscCreatedEvHandler = ZEK_SIPSTACK_OnTranscCreated;
    leg.pfnTranscStateChangedEvHandler = ZEK_SIPSTACK_OnTranscStateChanged;
    leg.pfnPrackStateChangedEvHandler = OnPrackStateChanged;

    RvSipAuthenticatorEvHandlers auth{};
    auth.pfnGetSecretEvHandler = ZEK_SIPSTACK_OnGetCredentials;
    auth.pfnMD5AuthenticationHandler = ZEK_SIPSTACK_OnMD5Auth;

    RvSipSubsEvHandlers subs{};
    subs.pfnStateChangedEvHandler = ZEK_SIPSTACK_OnSubsStateChanged;
    subs.pfnNotifyEvHandler = ZEK_SIPSTACK_OnNotifyEvent;

    if (RvSipRegClientMgrSetEvHandlers(g_regClientMgr, &reg, sizeof reg) != 0 ||
        RvSipCallLegMgrSetEvHandlers(g_callLegMgr, &leg, sizeof leg) != 0 ||
        RvSipAuthenticationSetEventHandlers(g_authenticator, &auth, sizeof auth) != 0 ||
        RvSipSubsMgrSetEvHandlers(g_subsMgr, &subs, sizeof subs) != 0) {
        RvSipStackDestruct(g_sipStack);
        g_sipStack = nullptr;
        return -1;
    }
    return 0;
}

int ZEK_SIPSTACK_TimerInit(int timers) {
    g_sipTimers = TIMER_Construct(g_stackLog);
    if (g_sipTimers == nullptr)
        return -1;
    if (TIMER_AttachToSeli(g_sipTimers, g_stackSeli) != 0)
        return -1;
    TIMER_SetConfig(g_sipTimers, timers, 1);
    return TIMER_Init(g_sipTimers) != 0 ? -1 : 0;
}

TIMER_NodeHandle ZEK_SIPSTACK_TimerStart(TIMER_Callback callback, uint32_t context, int ms) {
    return TIMER_SetOnThread(g_sipTimers, callback, context, ms, RvThreadCurrentId());
}

void ZEK_SIPSTACK_TimerRelease(TIMER_NodeHandle node) {
    if (node != nullptr)
        TIMER_Release(node);
}

void ZEK_SIPSTACK_WakeStack() {
    if (!g_sipRunning)
        return;
    g_sipRunning = 0;
    SendWakeDatagram();
}

const char* ZEK_SIPSTACK_LocalUdpAddress() {
    return g_sipStackCfg.localUdpAddress;
}
