// SIP stack kit: configuration, construction, the select pass, timers, memory pages and the
// authenticator.
#pragma once

#include "sipkit/api/types.h"

extern "C" {

// ---------------------------------------------------------------------------------------------
// Configuration record

// Print-log callback: receives every log line that passes the filter; its result is ignored.
typedef RvStatus (*RvSipPrintLogEntryEv)(void* context, RvInt32 filter, const char* text);

#define RVSIP_LOG_FILTER_NONE 0
#define RVSIP_LOG_FILTER_ERROR 0x01
#define RVSIP_LOG_FILTER_WARNING 0x02
#define RVSIP_LOG_FILTER_INFO 0x04
#define RVSIP_LOG_FILTER_DEBUG 0x08

// The stack's configuration. Filled with defaults by RvSipStackInitCfg; RvSipStackConstruct
// writes the working configuration back into it. Always passed with sizeof(RvSipStackCfg).
typedef struct {
    RvInt32 maxCallLegs;                // default 10
    RvInt32 maxTransactions;            // default 30; a third kept for our own requests
    RvInt32 maxRegClients;              // default 5
    RvInt32 maxSubscriptions;           // default 10
    RvChar localUdpAddress[48];         // default "0.0.0.0": every address; the host's once built
    RvUint16 localUdpPort;              // default 5060; 0 lets the system choose
    RvBool tcpEnabled;                  // default 0 (only 0 is supported)
    RvChar outboundProxyIpAddress[48];  // default "" (only "" is supported)
    RvUint16 outboundProxyPort;         // default 5060
    RvInt32 retransmissionT1;           // ms, default 500
    RvInt32 retransmissionT2;           // ms, default 4000
    RvInt32 retransmissionT4;           // ms, default 5000
    RvInt32 provisionalTimer;           // ms, default 180000: INVITE without a final answer
    RvChar supportedExtensionList[128]; // default "": option tags, comma separated
    RvBool addSupportedListToMsg;       // default 1: a Supported header in our messages
    RvBool rejectUnsupportedExtensions; // default 0; a Require naming tags outside the list
                                        // gets 420 with Unsupported either way
    RvInt32 numberOfProcessingThreads;  // default 0 (only 0 is supported)
    RvBool manualAckOn2xx;              // default 0: the stack sends the ACK of a 2xx itself
    RvInt32 maxTimers;                  // default 200: room of the stack's own timer heap
    RvInt32 logFilter;                  // default RVSIP_LOG_FILTER_NONE
    RvSipPrintLogEntryEv pfnPrintLogEntryEvHandler; // default NULL: nothing is logged
    void* logContext;                               // handed to the print callback
} RvSipStackCfg;

// ---------------------------------------------------------------------------------------------
// Authenticator

// Authenticator. Both handlers are called while a request is being answered with credentials.
// GetSecret: append the user name and the password, each with its NUL, to the given pages
// (RPOOL_AppendFromExternal) and store their offsets in pUserName->offset and
// pPassword->offset. The realm (NUL-terminated) can be read from pRealm.
typedef void (*RvSipAuthenticatorGetSecretEv)(RvSipAuthenticatorHandle hAuthenticator,
                                              RvSipAppAuthenticatorHandle hAppAuthenticator,
                                              RPOOL_Ptr* pRealm, RPOOL_Ptr* pUserName,
                                              RPOOL_Ptr* pPassword);
// CreateDigestStr: the MD5 of the string at pInput (length bytes, its NUL included) as 32
// lower-case hex digits with a NUL, appended to pOutput's page, its offset in pOutput->offset.
typedef void (*RvSipAuthenticatorMD5Ev)(RvSipAuthenticatorHandle hAuthenticator,
                                        RvSipAppAuthenticatorHandle hAppAuthenticator,
                                        RPOOL_Ptr* pInput, RvUint32 length, RPOOL_Ptr* pOutput);

typedef struct {
    RvSipReservedEv reserved0;
    RvSipReservedEv reserved1;
    RvSipAuthenticatorGetSecretEv pfnGetSecretEvHandler; // slot 2
    RvSipAuthenticatorMD5Ev pfnMD5AuthenticationHandler; // slot 3
} RvSipAuthenticatorEvHandlers;

// ---------------------------------------------------------------------------------------------
// Stack

// Fills *pCfg with the defaults. RV_ERROR_BADPARAM when cfgSize is not sizeof(RvSipStackCfg).
RvStatus RvSipStackInitCfg(RvInt32 cfgSize, RvSipStackCfg* pCfg);

// Builds a stack: binds the UDP socket on localUdpPort of every address of localUdpAddress and
// writes the working configuration back (localUdpAddress the host's address in place of
// "0.0.0.0", localUdpPort the bound port). The calling thread becomes the stack's thread: its
// SELI_Select passes serve this stack. RV_OK and *phStack; a negative status and NULL when
// nothing was built (bad configuration, port in use).
RvStatus RvSipStackConstruct(RvInt32 cfgSize, RvSipStackCfg* pCfg, RvSipStackHandle* phStack);

// Ends the stack: every object, its socket and its timers. Reports not yet delivered are
// dropped. Must not be called while the stack's thread runs a pass of it.
RvStatus RvSipStackDestruct(RvSipStackHandle hStack);

// Manager and service handles of a stack: RV_OK and the handle.
RvStatus RvSipStackGetCallLegMgrHandle(RvSipStackHandle hStack, RvSipCallLegMgrHandle* phMgr);
RvStatus RvSipStackGetRegClientMgrHandle(RvSipStackHandle hStack, RvSipRegClientMgrHandle* phMgr);
RvStatus RvSipStackGetAuthenticatorHandle(RvSipStackHandle hStack,
                                          RvSipAuthenticatorHandle* phAuth);
RvStatus RvSipStackGetSubsMgrHandle(RvSipStackHandle hStack, RvSipSubsMgrHandle* phMgr);
RvStatus RvSipStackGetLogHandle(RvSipStackHandle hStack, RV_LOG_Handle* phLog);
RvStatus RvSipStackGetSeliHandle(RvSipStackHandle hStack, SELI_Handle* phSeli);

// Handler table; size is the table's sizeof. RV_OK = installed (the table is copied);
// RV_ERROR_BADPARAM for a wrong size.

RvStatus RvSipAuthenticationSetEventHandlers(RvSipAuthenticatorHandle hAuth,
                                             const RvSipAuthenticatorEvHandlers* pHandlers,
                                             RvInt32 size);

// ---------------------------------------------------------------------------------------------
// Select pass and timers

// One pass on the calling thread: waits in select until a datagram arrives, a timer of this
// thread is due or another thread queued work for it, then handles every received datagram,
// every due timer and every queued report (all handlers run here). RV_OK after a pass; a
// negative status when no pass could be made (no stack belongs to this thread, select failed).
RvStatus SELI_Select(void);

// Identifies a thread for TIMER_SetOnThread.
typedef uintptr_t RvThreadId;
RvThreadId RvThreadCurrentId(void);

// Timer callback: called once, in a select pass of the thread the timer was set on.
typedef void (*TIMER_Callback)(TIMER_NodeHandle hNode, RvUint32 context);

// A timer instance on the given log; NULL on failure. Free it with TIMER_Destruct.
TIMER_Handle TIMER_Construct(RV_LOG_Handle hLog);
// Attaches the instance to a select engine (its timers fire in that engine's passes). RV_OK.
RvStatus TIMER_AttachToSeli(TIMER_Handle hTimer, SELI_Handle hSeli);
// Room for maxTimers armed or fired-but-unreleased timers; numThreads must be 1.
RvStatus TIMER_SetConfig(TIMER_Handle hTimer, RvInt32 maxTimers, RvInt32 numThreads);
// Makes the instance ready. RV_OK; RV_ERROR_ILLEGAL_ACTION when not attached or configured.
RvStatus TIMER_Init(TIMER_Handle hTimer);
// Arms a one-shot timer of delayMs on the given thread (RvThreadCurrentId() of the thread that
// runs the passes). Returns its node, NULL when the instance is full or not ready. After the
// delay, in a pass of that thread, the node is taken off the heap and callback(node, context)
// is called once.
TIMER_NodeHandle TIMER_SetOnThread(TIMER_Handle hTimer, TIMER_Callback callback, RvUint32 context,
                                   RvInt32 delayMs, RvThreadId thread);
// Returns a node to its instance: cancels it when still armed, frees its room when it fired.
// A node already released is ignored.
void TIMER_Release(TIMER_NodeHandle hNode);
// Ends the instance and every node of it.
void TIMER_Destruct(TIMER_Handle hTimer);

// ---------------------------------------------------------------------------------------------
// Memory pages (texts exchanged with the authenticator handlers)

// Copies size bytes at offset of the page into dest. RV_ERROR_BADPARAM when out of range.
RvStatus RPOOL_CopyToExternal(HRPOOL hPool, HPAGE hPage, RvInt32 offset, void* dest, RvInt32 size);
// Appends size bytes to the end of the page; *pOffset receives their offset.
RvStatus RPOOL_AppendFromExternal(HRPOOL hPool, HPAGE hPage, const void* src, RvInt32 size,
                                  RvInt32* pOffset);

} // extern "C"
