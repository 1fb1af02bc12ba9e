// Requests of the post office (module 3) and its fax jobs (module 8), addressed to "MailServer".
#include <cstring>

#include "server/body.h"
#include "server/requests.h"

namespace {

// User id[48] and the folder at 125: the common start of the mailbox requests.
uint8_t* BeginMailbox(uint8_t* msg, int len, int command, const char* userId, int16_t dir) {
    uint8_t* p = KWEL_BeginIdRequest(msg, len, KWEL_MOD_POSTOFFICE, command, KWEL_SRV_MAIL, userId);
    KWEL_PutU16(p, dir);
    return p + 2;
}

bool CountsFit(int8_t k, const char* slots, int8_t m, const char* appendages) {
    return k >= 0 && k <= KWEL_MAIL_COUNT_MAX && m >= 0 && m <= KWEL_MAIL_COUNT_MAX &&
           (k == 0 || slots != nullptr) && (m == 0 || appendages != nullptr);
}

// k recipient slots, the count m and m attachment slots, from `p` on; gives the end.
uint8_t* PutRecipients(uint8_t* p, int8_t k, const char* slots, int8_t m, const char* appendages) {
    KWEL_PutU8(p, k);
    p++;
    if (k > 0) {
        memcpy(p, slots, static_cast<size_t>(KWEL_SLOT_LEN) * static_cast<size_t>(k));
        p += KWEL_SLOT_LEN * k;
    }
    KWEL_PutU8(p, m);
    p++;
    if (m > 0) {
        memcpy(p, appendages, static_cast<size_t>(KWEL_APPENDAGE_LEN) * static_cast<size_t>(m));
        p += KWEL_APPENDAGE_LEN * m;
    }
    return p;
}

int SendMailFlag(sys_sock_t s, int command, const char* userId, int16_t dir, int32_t id,
                 int16_t flag) {
    uint8_t msg[133];
    uint8_t* p = BeginMailbox(msg, sizeof(msg), command, userId, dir);
    KWEL_PutU32(p, id);
    KWEL_PutU16(p + 4, flag);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

} // namespace

int KWEL_REQ_POSTOFFICE_GetMailList(sys_sock_t s, const char* userId, int16_t iMailDir,
                                    int8_t iFlag) {
    uint8_t msg[129];
    KWEL_PutU16(BeginMailbox(msg, sizeof(msg), 1, userId, iMailDir), iFlag); // sign-widened
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_POSTOFFICE_SetMailFlag(sys_sock_t s, const char* userId, int16_t iMailDir,
                                    int32_t iMailId, int16_t iMailFlag) {
    return SendMailFlag(s, 2, userId, iMailDir, iMailId, iMailFlag);
}

int KWEL_REQ_POSTOFFICE_DeleteMail(sys_sock_t s, const char* userId, int16_t iMailDir,
                                   int32_t iMailId, int16_t iDeleteFlag) {
    return SendMailFlag(s, 3, userId, iMailDir, iMailId, iDeleteFlag);
}

int KWEL_REQ_POSTOFFICE_MoveMail(sys_sock_t s, const char* userId, int16_t iMailSrcDir,
                                 int32_t iMailId, int16_t iMailDesDir, int16_t iFlag) {
    uint8_t msg[135];
    uint8_t* p = BeginMailbox(msg, sizeof(msg), 4, userId, iMailSrcDir);
    KWEL_PutU32(p, iMailId);
    KWEL_PutU16(p + 4, iMailDesDir);
    KWEL_PutU16(p + 6, iFlag);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_POSTOFFICE_GetMail(sys_sock_t s, const char* userId, int16_t iMailDir,
                                int32_t iMailId) {
    uint8_t msg[131];
    KWEL_PutU32(BeginMailbox(msg, sizeof(msg), 5, userId, iMailDir), iMailId);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_POSTOFFICE_GetMailCount(sys_sock_t s, const char* userId) {
    uint8_t msg[126];
    uint8_t* p =
        KWEL_BeginIdRequest(msg, sizeof(msg), KWEL_MOD_POSTOFFICE, 8, KWEL_SRV_MAIL, userId);
    KWEL_PutU8(p, 1);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_POSTOFFICE_SendMail(sys_sock_t s, const char* userId, int16_t iAutoFlag,
                                 int8_t iMailType, int8_t iRecvUserCount, const char* cSendToUserId,
                                 int8_t iAppendageCount, const char* cAppendage) {
    if (!CountsFit(iRecvUserCount, cSendToUserId, iAppendageCount, cAppendage)) {
        return -1;
    }
    static_assert(132 + KWEL_SLOT_LEN * KWEL_MAIL_COUNT_MAX +
                      KWEL_APPENDAGE_LEN * KWEL_MAIL_COUNT_MAX <=
                  KWEL_MAIL_MSG_BUF);
    uint8_t msg[KWEL_MAIL_MSG_BUF];
    int len = 132 + KWEL_SLOT_LEN * iRecvUserCount + KWEL_APPENDAGE_LEN * iAppendageCount;
    KWEL_BeginIdRequest(msg, len, KWEL_MOD_POSTOFFICE, 6, KWEL_SRV_MAIL, userId);
    KWEL_PutU16(msg + 125, iAutoFlag);
    KWEL_PutU8(msg + 127, iMailType);
    PutRecipients(msg + 128, iRecvUserCount, cSendToUserId, iAppendageCount, cAppendage);
    return KWEL_NET_SendFrame(s, msg, len); // the last two bytes stay zero
}

int KWEL_REQ_POSTOFFICE_ReSendMail(sys_sock_t s, const char* userId, int16_t iMailDir,
                                   int32_t iMailId, int16_t iAutoFlag, int8_t iMailType,
                                   int8_t iRecvUserCount, const char* cRecvUsers,
                                   int8_t iAppendageCount, const char* cAppendage) {
    if (!CountsFit(iRecvUserCount, cRecvUsers, iAppendageCount, cAppendage)) {
        return -1;
    }
    int len = 136 + KWEL_SLOT_LEN * iRecvUserCount + KWEL_APPENDAGE_LEN * iAppendageCount;
    if (len > KWEL_MSG_BUF) {
        return -1;
    }
    uint8_t msg[KWEL_MSG_BUF];
    uint8_t* p = BeginMailbox(msg, len, 7, userId, iMailDir);
    KWEL_PutU32(p, iMailId);
    KWEL_PutU16(p + 4, iAutoFlag);
    KWEL_PutU8(p + 6, iMailType);
    PutRecipients(p + 7, iRecvUserCount, cRecvUsers, iAppendageCount, cAppendage);
    return KWEL_NET_SendFrame(s, msg, len);
}

int KWEL_REQ_PROCESSCONTROL_StartFax(sys_sock_t s, const char* /*userId*/, int32_t iFirst,
                                     int32_t iJobId) {
    uint8_t msg[85];
    KWEL_BeginRequest(msg, sizeof(msg), KWEL_MOD_PROCESSCONTROL, 2, KWEL_SRV_MAIL);
    KWEL_PutU32(msg + 77, iFirst);
    KWEL_PutU32(msg + 81, iJobId);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}

int KWEL_REQ_PROCESSCONTROL_Cancel(sys_sock_t s, const char* /*userId*/, int32_t iFirst,
                                   int32_t iJobId, int8_t iCode) {
    uint8_t msg[86];
    KWEL_BeginRequest(msg, sizeof(msg), KWEL_MOD_PROCESSCONTROL, 1, KWEL_SRV_MAIL);
    KWEL_PutU32(msg + 77, iFirst);
    KWEL_PutU32(msg + 81, iJobId);
    KWEL_PutU8(msg + 85, iCode);
    return KWEL_NET_SendFrame(s, msg, sizeof(msg));
}
