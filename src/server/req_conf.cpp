// Requests of the conference module (2), all addressed to "ConfServer".
#include <cstring>

#include "server/body.h"
#include "server/requests.h"

namespace {

// Conference id[48] at 77; the command's fields follow at 125.
uint8_t* BeginConf(uint8_t* msg, int len, int command, const char* cConfId) {
    return KWEL_BeginIdRequest(msg, len, KWEL_MOD_CONF, command, KWEL_SRV_CONF, cConfId);
}

} // namespace

int KWEL_REQ_CONF_CreateImmediateConf(sys_sock_t s, int8_t iConfType, const char* cMasterId,
                                      int8_t iUserCount, const char* cUsersId) {
    if (iUserCount < 0 || iUserCount > KWEL_CONF_USERS_MAX ||
        (iUserCount > 0 && cUsersId == nullptr)) {
        return -1;
    }
    uint8_t msg[128 + KWEL_SLOT_LEN * KWEL_CONF_USERS_MAX];
    int len = 128 + KWEL_SLOT_LEN * iUserCount;
    KWEL_BeginRequest(msg, len, KWEL_MOD_CONF, 2, KWEL_SRV_CONF);
    KWEL_PutU8(msg + 77, iConfType);
    KWEL_PutText(msg + 78, 48, cMasterId);
    KWEL_PutU8(msg + 126, 0);
    KWEL_PutU8(msg + 127, iUserCount);
    if (iUserCount > 0) {
        memcpy(msg + 128, cUsersId,
               static_cast<size_t>(KWEL_SLOT_LEN) * static_cast<size_t>(iUserCount));
    }
    return KWEL_NET_SendFrame(s, msg, len);
}

int KWEL_REQ_CONF_DeleteConf(sys_sock_t s, const char* cConfId) {
    uint8_t msg[125];
    BeginConf(msg, sizeof(msg), 3, cConfId);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_CONF_AddUser(sys_sock_t s, const char* cConfId, const char* cUserId) {
    uint8_t msg[173];
    KWEL_PutText(BeginConf(msg, sizeof(msg), 4, cConfId), 48, cUserId);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_CONF_DeleteUser(sys_sock_t s, const char* cConfId, int16_t iUserConfId) {
    uint8_t msg[127];
    KWEL_PutU16(BeginConf(msg, sizeof(msg), 5, cConfId), iUserConfId);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_CONF_ModifyUser(sys_sock_t s, const char* cConfId, int16_t iUserConfId,
                             uint8_t cNewState) {
    uint8_t msg[128];
    uint8_t* body = BeginConf(msg, sizeof(msg), 7, cConfId);
    KWEL_PutU16(body, iUserConfId);
    KWEL_PutU8(body + 2, cNewState);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_CONF_Record(sys_sock_t s, const char* cConfId, int8_t iIO) {
    uint8_t msg[126];
    KWEL_PutU8(BeginConf(msg, sizeof(msg), 9, cConfId), iIO);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_CONF_QueryConfUser(sys_sock_t s, const char* cConfId) {
    uint8_t msg[125];
    BeginConf(msg, sizeof(msg), 12, cConfId);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}
