// Requests of the user module (0) and the configuration module (5).
#include <cstring>

#include "server/body.h"
#include "server/requests.h"

namespace {

// user id[48] and one more text field of `width` at 125: logout, friend, file get/set forms.
int SendUserText(sys_sock_t s, int module, int command, const char* server, const char* userId,
                 const char* text, int width) {
    uint8_t msg[KWEL_HEADER_LEN + 48 + 64];
    int len = KWEL_HEADER_LEN + 48 + width;
    KWEL_PutText(KWEL_BeginIdRequest(msg, len, module, command, server, userId), width, text);
    return KWEL_NET_SendFrame(s, msg, len);
}

// User id[48], one byte and a text field of `width` (at most 64): command 4's two forms and the
// terminal file set.
int SendUserByteText(sys_sock_t s, int command, const char* server, const char* userId, int byte,
                     const char* text, int width) {
    uint8_t msg[KWEL_HEADER_LEN + 48 + 1 + 64];
    int len = KWEL_HEADER_LEN + 48 + 1 + width;
    uint8_t* p = KWEL_BeginIdRequest(msg, len, KWEL_MOD_USER, command, server, userId);
    KWEL_PutU8(p, byte);
    KWEL_PutText(p + 1, width, text);
    return KWEL_NET_SendFrame(s, msg, len);
}

// Login and keep-alive: form byte, user id[48], password[16].
int SendLogin(sys_sock_t s, int form, const char* userId, const char* password) {
    uint8_t msg[142];
    KWEL_BeginRequest(msg, sizeof(msg), KWEL_MOD_USER, 1, KWEL_SRV_ZEK);
    KWEL_PutU8(msg + 77, form);
    KWEL_PutText(msg + 78, 48, userId);
    KWEL_PutText(msg + 126, 16, password);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

} // namespace

int KWEL_REQ_Login(sys_sock_t s, const char* cUserId, const char* cPassword) {
    return SendLogin(s, 0, cUserId, cPassword);
}

int KWEL_REQ_KeepAlive(sys_sock_t s, const char* userId) {
    return SendLogin(s, 1, userId, nullptr);
}

int KWEL_REQ_Logout(sys_sock_t s, const char* userId) {
    return SendUserText(s, KWEL_MOD_USER, 2, KWEL_SRV_ZEK, userId, nullptr, 0);
}

int KWEL_REQ_ChangePassword(sys_sock_t s, const char* cUserId, const char* cOldPassword,
                            const char* cNewPassword) {
    uint8_t msg[157];
    KWEL_BeginIdRequest(msg, sizeof(msg), KWEL_MOD_USER, 3, KWEL_SRV_ZEK, cUserId);
    KWEL_PutText(msg + 125, 16, cOldPassword);
    KWEL_PutText(msg + 141, 16, cNewPassword);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_ChangeNickname(sys_sock_t s, const char* userId, const char* cNickname) {
    return SendUserByteText(s, 4, KWEL_SRV_ZEK, userId, 100, cNickname, 64);
}

int KWEL_REQ_ChangeState(sys_sock_t s, const char* userId, int32_t iState) {
    return SendUserByteText(s, 4, KWEL_SRV_CALL, userId, iState, nullptr, 64);
}

int KWEL_REQ_GetFriendList(sys_sock_t s, const char* userId) {
    return SendUserText(s, KWEL_MOD_USER, 5, KWEL_SRV_ZEK, userId, nullptr, 0);
}

int KWEL_REQ_AddFriend(sys_sock_t s, const char* userId, const char* cFriendId) {
    return SendUserText(s, KWEL_MOD_USER, 6, KWEL_SRV_ZEK, userId, cFriendId, 48);
}

int KWEL_REQ_DeleteFriend(sys_sock_t s, const char* userId, const char* cFriendId) {
    return SendUserText(s, KWEL_MOD_USER, 7, KWEL_SRV_ZEK, userId, cFriendId, 48);
}

int KWEL_REQ_IM_SendMessage(sys_sock_t s, const char* userId, const char* cUserId,
                            int8_t cSendToPhoneFlag, int32_t iTime, int16_t iMsgLen,
                            const char* cMsg) {
    if (iMsgLen < 0 || iMsgLen > KWEL_IM_TEXT_MAX || (iMsgLen > 0 && cMsg == nullptr)) {
        return -1;
    }
    uint8_t msg[180 + KWEL_IM_TEXT_MAX];
    int len = 180 + iMsgLen;
    KWEL_BeginIdRequest(msg, len, KWEL_MOD_USER, 129, KWEL_SRV_ZEK, userId);
    KWEL_PutText(msg + 125, 48, cUserId);
    KWEL_PutU8(msg + 173, cSendToPhoneFlag);
    KWEL_PutU32(msg + 174, iTime);
    KWEL_PutU16(msg + 178, iMsgLen);
    if (iMsgLen > 0) {
        memcpy(msg + 180, cMsg, static_cast<size_t>(iMsgLen));
    }
    return KWEL_NET_SendFrame(s, msg, len);
}

int KWEL_REQ_IM_SendSMS(sys_sock_t s, const char* userId, int32_t iRecvUserCount,
                        const char* cRecvUsers, uint8_t bMsgCode, int16_t iMsgLen,
                        const char* cMsg) {
    if (iMsgLen < 1 || iMsgLen > KWEL_SMS_TEXT_MAX || cMsg == nullptr) {
        return -1;
    }
    if (iRecvUserCount < 0 || iRecvUserCount > KWEL_SMS_RECV_MAX ||
        (iRecvUserCount > 0 && cRecvUsers == nullptr)) {
        return -1;
    }
    uint8_t msg[KWEL_MSG_BUF];
    int len = 644 + KWEL_SLOT_LEN * iRecvUserCount;
    KWEL_BeginIdRequest(msg, len, KWEL_MOD_USER, 10, KWEL_SRV_ZEK, userId);
    KWEL_PutU8(msg + 125, bMsgCode);
    KWEL_PutU16(msg + 126, iMsgLen);
    memcpy(msg + 128, cMsg, static_cast<size_t>(iMsgLen));
    KWEL_PutU32(msg + 640, iRecvUserCount);
    if (iRecvUserCount > 0) {
        memcpy(msg + 644, cRecvUsers,
               static_cast<size_t>(KWEL_SLOT_LEN) * static_cast<size_t>(iRecvUserCount));
    }
    return KWEL_NET_SendFrame(s, msg, len);
}

int KWEL_REQ_IM_GetQ410CfgFile(sys_sock_t s, const char* cUserId) {
    return SendUserText(s, KWEL_MOD_USER, 8, KWEL_SRV_ZEK, cUserId, nullptr, 0);
}

int KWEL_REQ_IM_SetQ410CfgFile(sys_sock_t s, const char* userId, int8_t cFileType,
                               const char* cFileName) {
    return SendUserByteText(s, 9, KWEL_SRV_ZEK, userId, cFileType, cFileName, 50);
}

int KWEL_REQ_CONFIG_SetCfgFile(sys_sock_t s, const char* userId, const char* cFileName) {
    return SendUserText(s, KWEL_MOD_CONFIG, 1, KWEL_SRV_CALL, userId, cFileName, 50);
}

int KWEL_REQ_CONFIG_GetCfgFile(sys_sock_t s, const char* userId) {
    return SendUserText(s, KWEL_MOD_CONFIG, 2, KWEL_SRV_CALL, userId, nullptr, 0);
}
