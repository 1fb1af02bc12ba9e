// The SIP stack host: the SIP thread, the stack's set-up and handler tables, the wrapper's
// timers and the wake-up of a waiting select pass.
#pragma once

#include <atomic>
#include <cstdint>

#include "sipkit/sipkit.h"
#include "system/system.h"

// The SIP settings; the control zeroes the fields and sets the port defaults.
struct SipSettings {
    std::atomic<int32_t> g_sipEventsEnabled;       // the handlers act on what the stack reports
    char g_b2buaIp[16];                            // registrar and target of every request
    std::atomic<int32_t> g_b2buaPort;              // 5060 by default
    std::atomic<RvSipRegClientHandle> g_regClient; // the one register client, null when none
    TIMER_NodeHandle g_regTimer;                   // the armed registration refresh timer
    int32_t g_localSipPort;                        // 30280 by default; low 16 bits used once
};

extern SipSettings g_sipSettings;
// The fields under their own names.
extern std::atomic<int32_t>& g_sipEventsEnabled;
extern char (&g_b2buaIp)[16];
extern std::atomic<int32_t>& g_b2buaPort;
extern std::atomic<RvSipRegClientHandle>& g_regClient;
extern TIMER_NodeHandle& g_regTimer;
extern int32_t& g_localSipPort;

// The SIP thread has built the stack and runs its loop.
extern std::atomic<int32_t> g_sipThreadRun;
// The loop runs select passes: SIP messages and timers are processed.
extern std::atomic<int32_t> g_sipRunning;

// Stack objects, written once by the SIP thread's set-up.
extern RvSipStackCfg g_sipStackCfg;
extern RvSipStackHandle g_sipStack;
extern RvSipCallLegMgrHandle g_callLegMgr;
extern RvSipRegClientMgrHandle g_regClientMgr;
extern RvSipAuthenticatorHandle g_authenticator;
extern RvSipSubsMgrHandle g_subsMgr;
extern RV_LOG_Handle g_stackLog;
extern SELI_Handle g_stackSeli;
extern TIMER_Handle g_sipTimers;
extern SysThread* g_sipThread;
extern SysSem* g_sipStartSem;

// Starts the SIP thread and waits for its set-up: 0 when it runs (at once when it already
// does), -1 otherwise.
int ZEK_SIPSTACK_Start();
unsigned ZEK_SIPSTACK_Thread(void* arg);
// Builds the stack with the wrapper's configuration and installs the handler tables.
int ZEK_SIPSTACK_Init(SipSettings* settings);
int ZEK_SIPSTACK_TimerInit(int timers);
// One-shot timer on the calling thread (the SIP thread); its node, or null.
TIMER_NodeHandle ZEK_SIPSTACK_TimerStart(TIMER_Callback callback, uint32_t context, int ms);
void ZEK_SIPSTACK_TimerRelease(TIMER_NodeHandle node);
// Switches SIP processing off and wakes a waiting select pass with a one-byte datagram.
void ZEK_SIPSTACK_WakeStack();

// The host address of our Contact headers, as the stack found it.
const char* ZEK_SIPSTACK_LocalUdpAddress();
