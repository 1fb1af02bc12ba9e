// Requests of the call-control module (1), all addressed to "CallServer".
#include <cstring>

#include "server/body.h"
#include "server/requests.h"

namespace {

// User id[48] at 77; the command's fields follow at 125.
uint8_t* BeginCall(uint8_t* msg, int len, int command, const char* userId) {
    return KWEL_BeginIdRequest(msg, len, KWEL_MOD_CALLCONTROL, command, KWEL_SRV_CALL, userId);
}

// User id and one int32 (call leg, do-not-disturb flag).
int SendCallInt(sys_sock_t s, int command, const char* userId, int32_t value) {
    uint8_t msg[129];
    KWEL_PutU32(BeginCall(msg, sizeof(msg), command, userId), value);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

// User id and two int32 values (attended transfer, hold).
int SendCallIntInt(sys_sock_t s, int command, const char* userId, int32_t a, int32_t b) {
    uint8_t msg[133];
    uint8_t* p = BeginCall(msg, sizeof(msg), command, userId);
    KWEL_PutU32(p, a);
    KWEL_PutU32(p + 4, b);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

} // namespace

int KWEL_REQ_CALLCONTROL_BindDevice(sys_sock_t s, const char* userId, int8_t iDeviceType,
                                    const char* cDeviceId) {
    uint8_t msg[190];
    uint8_t* p = BeginCall(msg, sizeof(msg), 1, userId);
    KWEL_PutU8(p, iDeviceType);
    KWEL_PutText(p + 1, 64, cDeviceId);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_CALLCONTROL_Connect(sys_sock_t s, const char* userId, const char* cCallNo) {
    uint8_t msg[173];
    KWEL_PutText(BeginCall(msg, sizeof(msg), 2, userId), 48, cCallNo);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_CALLCONTROL_Disconnect(sys_sock_t s, const char* userId, int32_t iCallLeg) {
    return SendCallInt(s, 3, userId, iCallLeg);
}

int KWEL_REQ_CALLCONTROL_Transfer(sys_sock_t s, const char* userId, int32_t iCallLeg,
                                  const char* cReferTo) {
    uint8_t msg[177];
    uint8_t* p = BeginCall(msg, sizeof(msg), 4, userId);
    KWEL_PutU32(p, iCallLeg);
    KWEL_PutText(p + 4, 48, cReferTo);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_CALLCONTROL_AttendTransfer(sys_sock_t s, const char* userId, int32_t iActiveCallLeg,
                                        int32_t iHoldCallLeg) {
    return SendCallIntInt(s, 5, userId, iActiveCallLeg, iHoldCallLeg);
}

int KWEL_REQ_CALLCONTROL_GetConnectionInfo(sys_sock_t s, const char* userId) {
    uint8_t msg[125];
    BeginCall(msg, sizeof(msg), 6, userId);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_CALLCONTROL_Conference(sys_sock_t s, const char* userId, int32_t iConnectionCount,
                                    const int32_t* iCallLegs) {
    if (iConnectionCount < 0 || iConnectionCount > KWEL_CC_LEGS_MAX ||
        (iConnectionCount > 0 && iCallLegs == nullptr)) {
        return -1;
    }
    uint8_t msg[126 + 4 * KWEL_CC_LEGS_MAX];
    int len = 126 + 4 * iConnectionCount;
    uint8_t* p = BeginCall(msg, len, 7, userId);
    KWEL_PutU8(p, iConnectionCount);
    for (int i = 0; i < iConnectionCount; i++) {
        KWEL_PutU32(p + 1 + 4 * i, iCallLegs[i]);
    }
    return KWEL_NET_SendFrame(s, msg, len);
}

int KWEL_REQ_CALLCONTROL_Hold(sys_sock_t s, const char* userId, int32_t iConnectionId,
                              int32_t iHoldFlag) {
    return SendCallIntInt(s, 8, userId, iConnectionId, iHoldFlag);
}

int KWEL_REQ_CALLCONTROL_Dtmf(sys_sock_t s, const char* /*userId*/, int32_t iDir,
                              int32_t iConnectionId, char cDtmf) {
    uint8_t msg[133];
    KWEL_BeginRequest(msg, sizeof(msg), KWEL_MOD_CALLCONTROL, 9, KWEL_SRV_CALL);
    KWEL_PutU32(msg + 77, iDir);
    KWEL_PutU32(msg + 81, iConnectionId);
    KWEL_PutU8(msg + 85, static_cast<uint8_t>(cDtmf));
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_CALL_SetDND(sys_sock_t s, const char* userId, int32_t iDNDFlag) {
    return SendCallInt(s, 10, userId, iDNDFlag);
}

int KWEL_REQ_CALL_Setting(sys_sock_t s, const char* userId, int32_t iMultiLine,
                          int32_t iMobilePhone, int32_t iExtensionLock) {
    uint8_t msg[137];
    uint8_t* p = BeginCall(msg, sizeof(msg), 11, userId);
    KWEL_PutU32(p, iMultiLine);
    KWEL_PutU32(p + 4, iMobilePhone);
    KWEL_PutU32(p + 8, iExtensionLock);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_CALL_SetUserPar(sys_sock_t s, const char* userId, int32_t iMultiLine,
                             const char* szNo) {
    uint8_t msg[145];
    uint8_t* p = BeginCall(msg, sizeof(msg), 11, userId);
    KWEL_PutU32(p, iMultiLine);
    KWEL_PutText(p + 4, 16, szNo);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}
