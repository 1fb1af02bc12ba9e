// SIP stack kit: register clients.
#pragma once

#include "sipkit/api/types.h"

extern "C" {

// Register client states as reported to the register-client state handler.
typedef enum {
    RVSIP_REG_CLIENT_STATE_IDLE = 0,
    RVSIP_REG_CLIENT_STATE_TERMINATED = 1,
    RVSIP_REG_CLIENT_STATE_REGISTERING = 2,
    RVSIP_REG_CLIENT_STATE_REDIRECTED = 3,
    RVSIP_REG_CLIENT_STATE_UNAUTHENTICATED = 4,
    RVSIP_REG_CLIENT_STATE_REGISTERED = 5,
    RVSIP_REG_CLIENT_STATE_FAILED = 6,
    RVSIP_REG_CLIENT_STATE_MSG_SEND_FAILURE = 7
} RvSipRegClientState;

typedef enum {
    RVSIP_REG_CLIENT_REASON_UNDEFINED = 0,
    RVSIP_REG_CLIENT_REASON_USER_REQUEST = 1,
    RVSIP_REG_CLIENT_REASON_RESPONSE_SUCCESSFUL_RECVD = 2,
    RVSIP_REG_CLIENT_REASON_RESPONSE_REDIRECTION_RECVD = 3,
    RVSIP_REG_CLIENT_REASON_RESPONSE_REQUEST_FAILURE_RECVD = 4,
    RVSIP_REG_CLIENT_REASON_RESPONSE_SERVER_FAILURE_RECVD = 5,
    RVSIP_REG_CLIENT_REASON_RESPONSE_GLOBAL_FAILURE_RECVD = 6,
    RVSIP_REG_CLIENT_REASON_AUTH_NEEDED = 7,
    RVSIP_REG_CLIENT_REASON_TRANSACTION_TIMEOUT = 8,
    RVSIP_REG_CLIENT_REASON_NETWORK_ERROR = 9,
    RVSIP_REG_CLIENT_REASON_LOCAL_FAILURE = 10,
    RVSIP_REG_CLIENT_REASON_NORMAL_TERMINATION = 11
} RvSipRegClientStateChangeReason;

// Register client: every state change (TERMINATED is the last report of a client; its handle
// is invalid after the handler returns).
typedef void (*RvSipRegClientStateChangedEv)(RvSipRegClientHandle hRegClient,
                                             RvSipAppRegClientHandle hAppRegClient,
                                             RvSipRegClientState eNewState,
                                             RvSipRegClientStateChangeReason eReason);

typedef struct {
    RvSipRegClientStateChangedEv pfnStateChangedEvHandler; // slot 0
    RvSipReservedEv reserved1;
    RvSipReservedEv reserved2;
    RvSipReservedEv reserved3;
    RvSipReservedEv reserved4;
} RvSipRegClientEvHandlers;

// Handler table; size is the table's sizeof. RV_OK = installed (the table is copied);
// RV_ERROR_BADPARAM for a wrong size.

RvStatus RvSipRegClientMgrSetEvHandlers(RvSipRegClientMgrHandle hMgr,
                                        const RvSipRegClientEvHandlers* pHandlers, RvInt32 size);

// ---------------------------------------------------------------------------------------------
// Register client

// Creates an idle register client. RV_OK and *phRegClient; RV_ERROR_OUTOFRESOURCES when
// maxRegClients clients exist.
RvStatus RvSipRegClientMgrCreateRegClient(RvSipRegClientMgrHandle hMgr,
                                          RvSipAppRegClientHandle hAppRegClient,
                                          RvSipRegClientHandle* phRegClient);
// An empty To/From header, Contact header or address owned by the client (freed with it: its
// handle is refused from then on).
RvStatus RvSipRegClientGetNewPartyHeaderHandle(RvSipRegClientHandle hRegClient,
                                               RvSipPartyHeaderHandle* phParty);
RvStatus RvSipRegClientGetNewContactHeaderHandle(RvSipRegClientHandle hRegClient,
                                                 RvSipContactHeaderHandle* phContact);
RvStatus RvSipRegClientGetNewAddressHandle(RvSipRegClientHandle hRegClient,
                                           RvSipAddressType eAddrType,
                                           RvSipAddressHandle* phAddress);
// Set From, To (copies of the header) and add a Contact to the client's list. RV_OK; -11 unless
// the client is idle, redirected or registered.
RvStatus RvSipRegClientSetFromHeader(RvSipRegClientHandle hRegClient, RvSipPartyHeaderHandle hFrom);
RvStatus RvSipRegClientSetToHeader(RvSipRegClientHandle hRegClient, RvSipPartyHeaderHandle hTo);
RvStatus RvSipRegClientSetContactHeader(RvSipRegClientHandle hRegClient,
                                        RvSipContactHeaderHandle hContact);
// Request URI of the REGISTER (a copy of the address).
RvStatus RvSipRegClientSetRegistrar(RvSipRegClientHandle hRegClient,
                                    RvSipAddressHandle hRequestUri);
// Sends a REGISTER: the first one, a refresh (same Call-ID, CSeq + 1) or, from redirected, a
// new attempt. RV_OK when sent; -11 unless idle, redirected or registered; RV_ERROR_BADPARAM
// without From, To or registrar; RV_ERROR_NETWORK_PROBLEM when it could not be sent.
RvStatus RvSipRegClientRegister(RvSipRegClientHandle hRegClient);
// Sends the challenged REGISTER again with credentials (the stack gets them from the
// authenticator handlers). RV_OK when sent; -11 unless unauthenticated.
RvStatus RvSipRegClientAuthenticate(RvSipRegClientHandle hRegClient);
// Ends the client at once; its handle must not be used again. TERMINATED is reported in a later
// pass, then the client is freed.
RvStatus RvSipRegClientTerminate(RvSipRegClientHandle hRegClient);
// The first Contact of the client's list (parsing into it replaces its content); NULL when none.
RvSipContactHeaderHandle RvSipRegClientGetFirstContactHeader(RvSipRegClientHandle hRegClient);
// The last response the client received. RV_OK; RV_ERROR_NOT_FOUND when none yet. The handle
// (and those of its headers) is refused once two later responses replaced it or the client
// was freed.
RvStatus RvSipRegClientGetReceivedMsg(RvSipRegClientHandle hRegClient, RvSipMsgHandle* phMsg);

} // extern "C"
