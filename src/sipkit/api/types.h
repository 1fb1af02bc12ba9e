// SIP stack kit: basic types, statuses, handles and the enumerations shared by all objects.
#pragma once

#include <cstdint>

extern "C" {

// ---------------------------------------------------------------------------------------------
// Basic types and statuses

typedef int32_t RvStatus;
typedef int32_t RvInt32;
typedef uint32_t RvUint32;
typedef int16_t RvInt16;
typedef uint16_t RvUint16;
typedef uint32_t RvUint;
typedef int RvBool;
typedef char RvChar;

#define RV_TRUE 1
#define RV_FALSE 0

#define RV_OK 0
#define RV_ERROR_UNKNOWN (-1)
#define RV_ERROR_BADPARAM (-2)
#define RV_ERROR_NULLPTR (-3)
#define RV_ERROR_OUTOFRESOURCES (-4)
#define RV_ERROR_INVALID_HANDLE (-5)
#define RV_ERROR_NETWORK_PROBLEM (-6)
#define RV_ERROR_NOTSUPPORTED (-7)
#define RV_ERROR_ILLEGAL_ACTION (-11)
#define RV_ERROR_NOT_FOUND (-1003)
#define RV_ERROR_INSUFFICIENT_BUFFER (-1006)

// ---------------------------------------------------------------------------------------------
// Handles

#define RV_SIPKIT_HANDLE(name)                                                                     \
    struct name##__;                                                                               \
    typedef struct name##__* name

RV_SIPKIT_HANDLE(RvSipStackHandle);
RV_SIPKIT_HANDLE(RvSipCallLegMgrHandle);
RV_SIPKIT_HANDLE(RvSipRegClientMgrHandle);
RV_SIPKIT_HANDLE(RvSipAuthenticatorHandle);
RV_SIPKIT_HANDLE(RvSipSubsMgrHandle);
RV_SIPKIT_HANDLE(RvSipCallLegHandle);
RV_SIPKIT_HANDLE(RvSipRegClientHandle);
RV_SIPKIT_HANDLE(RvSipSubsHandle);
RV_SIPKIT_HANDLE(RvSipNotifyHandle);
RV_SIPKIT_HANDLE(RvSipTranscHandle);
RV_SIPKIT_HANDLE(RvSipMsgHandle);
RV_SIPKIT_HANDLE(RvSipBodyHandle);
RV_SIPKIT_HANDLE(RvSipAddressHandle);
RV_SIPKIT_HANDLE(RvSipPartyHeaderHandle);
RV_SIPKIT_HANDLE(RvSipContactHeaderHandle);
RV_SIPKIT_HANDLE(RvSipExpiresHeaderHandle);
RV_SIPKIT_HANDLE(RvSipContentTypeHeaderHandle);
RV_SIPKIT_HANDLE(RvSipSubscriptionStateHeaderHandle);
RV_SIPKIT_HANDLE(RvSipAllowHeaderHandle);
RV_SIPKIT_HANDLE(RvSipHeaderListElemHandle);
RV_SIPKIT_HANDLE(RV_LOG_Handle);
RV_SIPKIT_HANDLE(SELI_Handle);
RV_SIPKIT_HANDLE(TIMER_Handle);
RV_SIPKIT_HANDLE(TIMER_NodeHandle);
RV_SIPKIT_HANDLE(HRPOOL);
RV_SIPKIT_HANDLE(HPAGE);

// Application handles: values the application attaches to an object; handed back in reports.
typedef void* RvSipAppCallLegHandle;
typedef void* RvSipAppRegClientHandle;
typedef void* RvSipAppSubsHandle;
typedef void* RvSipAppNotifyHandle;
typedef void* RvSipAppTranscHandle;
typedef void* RvSipAppAuthenticatorHandle;

// A place in a memory page of the kit: pool, page and the offset of an element inside it.
typedef struct {
    HRPOOL hPool;
    HPAGE hPage;
    RvInt32 offset;
} RPOOL_Ptr;

// ---------------------------------------------------------------------------------------------
// Enumerations

typedef enum {
    RVSIP_MSG_REQUEST = 0,
    RVSIP_MSG_RESPONSE = 1,
    RVSIP_MSG_UNDEFINED = -1
} RvSipMsgType;

typedef enum {
    RVSIP_ADDRTYPE_UNDEFINED = 0,
    RVSIP_ADDRTYPE_URL = 1, // sip: or sips: URI
    RVSIP_ADDRTYPE_ABS_URI = 2
} RvSipAddressType;

typedef enum {
    RVSIP_HEADERTYPE_OTHER = 0,
    RVSIP_HEADERTYPE_CONTACT = 1,
    RVSIP_HEADERTYPE_VIA = 2,
    RVSIP_HEADERTYPE_EXPIRES = 3,
    RVSIP_HEADERTYPE_ALLOW = 4,
    RVSIP_HEADERTYPE_SUBSCRIPTION_STATE = 5
} RvSipHeaderType;

typedef enum { RVSIP_FIRST_HEADER = 0, RVSIP_NEXT_HEADER = 1 } RvSipHeadersLocation;

typedef enum {
    RVSIP_MEDIASUBTYPE_UNDEFINED = 0,
    RVSIP_MEDIASUBTYPE_SDP = 1,
    RVSIP_MEDIASUBTYPE_OTHER = 2
} RvSipMediaSubType;

typedef enum {
    RVSIP_SUBSCRIPTION_SUBSTATE_ACTIVE = 0,
    RVSIP_SUBSCRIPTION_SUBSTATE_PENDING = 1,
    RVSIP_SUBSCRIPTION_SUBSTATE_TERMINATED = 2,
    RVSIP_SUBSCRIPTION_SUBSTATE_OTHER = 3
} RvSipSubscriptionSubstate;

// Handler tables: slots left NULL make the stack apply its own default for that report.
// Unused slot of a handler table.
typedef void (*RvSipReservedEv)(void);

} // extern "C"
