// Request builders: one per server operation. Each builds the header and body, sends them as
// one frame and returns 0, -44 (send failed) or -1 (arguments the request cannot carry; nothing
// is sent and the sequence counter does not move). Text fields keep at most width - 1
// characters; recipient (48-byte) and attachment (50-byte) slots are copied unchanged.
#pragma once

#include <cstdint>

#include "system/system.h"

constexpr int KWEL_SLOT_LEN = 48;      // recipient or member slot
constexpr int KWEL_APPENDAGE_LEN = 50; // attachment slot
constexpr int KWEL_IM_TEXT_MAX = 1024;
constexpr int KWEL_SMS_TEXT_MAX = 512;
constexpr int KWEL_SMS_RECV_MAX = 100;
constexpr int KWEL_CONF_USERS_MAX = 30;
constexpr int KWEL_MAIL_COUNT_MAX = 127;
constexpr int KWEL_CC_LEGS_MAX = 10;
constexpr int KWEL_MAIL_MSG_BUF = 65536; // message buffer of the mail send form

// Account, presence, friends, messages, terminal files (module 0) and configuration (module 5).
int KWEL_REQ_Login(sys_sock_t s, const char* cUserId, const char* cPassword);
int KWEL_REQ_KeepAlive(sys_sock_t s, const char* userId);
int KWEL_REQ_Logout(sys_sock_t s, const char* userId);
int KWEL_REQ_ChangePassword(sys_sock_t s, const char* cUserId, const char* cOldPassword,
                            const char* cNewPassword);
int KWEL_REQ_ChangeNickname(sys_sock_t s, const char* userId, const char* cNickname);
int KWEL_REQ_ChangeState(sys_sock_t s, const char* userId, int32_t iState);
int KWEL_REQ_GetFriendList(sys_sock_t s, const char* userId);
int KWEL_REQ_AddFriend(sys_sock_t s, const char* userId, const char* cFriendId);
int KWEL_REQ_DeleteFriend(sys_sock_t s, const char* userId, const char* cFriendId);
int KWEL_REQ_IM_SendMessage(sys_sock_t s, const char* userId, const char* cUserId,
                            int8_t cSendToPhoneFlag, int32_t iTime, int16_t iMsgLen,
                            const char* cMsg);
int KWEL_REQ_IM_SendSMS(sys_sock_t s, const char* userId, int32_t iRecvUserCount,
                        const char* cRecvUsers, uint8_t bMsgCode, int16_t iMsgLen,
                        const char* cMsg);
int KWEL_REQ_IM_GetQ410CfgFile(sys_sock_t s, const char* cUserId);
int KWEL_REQ_IM_SetQ410CfgFile(sys_sock_t s, const char* userId, int8_t cFileType,
                               const char* cFileName);
int KWEL_REQ_CONFIG_SetCfgFile(sys_sock_t s, const char* userId, const char* cFileName);
int KWEL_REQ_CONFIG_GetCfgFile(sys_sock_t s, const char* userId);

// Conferences (module 2).
int KWEL_REQ_CONF_CreateImmediateConf(sys_sock_t s, int8_t iConfType, const char* cMasterId,
                                      int8_t iUserCount, const char* cUsersId);
int KWEL_REQ_CONF_DeleteConf(sys_sock_t s, const char* cConfId);
int KWEL_REQ_CONF_AddUser(sys_sock_t s, const char* cConfId, const char* cUserId);
int KWEL_REQ_CONF_DeleteUser(sys_sock_t s, const char* cConfId, int16_t iUserConfId);
int KWEL_REQ_CONF_ModifyUser(sys_sock_t s, const char* cConfId, int16_t iUserConfId,
                             uint8_t cNewState);
int KWEL_REQ_CONF_Record(sys_sock_t s, const char* cConfId, int8_t iIO);
int KWEL_REQ_CONF_QueryConfUser(sys_sock_t s, const char* cConfId);

// Post office (module 3) and fax jobs (module 8).
int KWEL_REQ_POSTOFFICE_GetMailList(sys_sock_t s, const char* userId, int16_t iMailDir,
                                    int8_t iFlag);
int KWEL_REQ_POSTOFFICE_SetMailFlag(sys_sock_t s, const char* userId, int16_t iMailDir,
                                    int32_t iMailId, int16_t iMailFlag);
int KWEL_REQ_POSTOFFICE_DeleteMail(sys_sock_t s, const char* userId, int16_t iMailDir,
                                   int32_t iMailId, int16_t iDeleteFlag);
int KWEL_REQ_POSTOFFICE_MoveMail(sys_sock_t s, const char* userId, int16_t iMailSrcDir,
                                 int32_t iMailId, int16_t iMailDesDir, int16_t iFlag);
int KWEL_REQ_POSTOFFICE_GetMail(sys_sock_t s, const char* userId, int16_t iMailDir,
                                int32_t iMailId);
int KWEL_REQ_POSTOFFICE_GetMailCount(sys_sock_t s, const char* userId);
int KWEL_REQ_POSTOFFICE_SendMail(sys_sock_t s, const char* userId, int16_t iAutoFlag,
                                 int8_t iMailType, int8_t iRecvUserCount, const char* cSendToUserId,
                                 int8_t iAppendageCount, const char* cAppendage);
int KWEL_REQ_POSTOFFICE_ReSendMail(sys_sock_t s, const char* userId, int16_t iMailDir,
                                   int32_t iMailId, int16_t iAutoFlag, int8_t iMailType,
                                   int8_t iRecvUserCount, const char* cRecvUsers,
                                   int8_t iAppendageCount, const char* cAppendage);
int KWEL_REQ_PROCESSCONTROL_StartFax(sys_sock_t s, const char* userId, int32_t iFirst,
                                     int32_t iJobId);
int KWEL_REQ_PROCESSCONTROL_Cancel(sys_sock_t s, const char* userId, int32_t iFirst, int32_t iJobId,
                                   int8_t iCode);

// Remote call control (module 1).
int KWEL_REQ_CALLCONTROL_BindDevice(sys_sock_t s, const char* userId, int8_t iDeviceType,
                                    const char* cDeviceId);
int KWEL_REQ_CALLCONTROL_Connect(sys_sock_t s, const char* userId, const char* cCallNo);
int KWEL_REQ_CALLCONTROL_Disconnect(sys_sock_t s, const char* userId, int32_t iCallLeg);
int KWEL_REQ_CALLCONTROL_Transfer(sys_sock_t s, const char* userId, int32_t iCallLeg,
                                  const char* cReferTo);
int KWEL_REQ_CALLCONTROL_AttendTransfer(sys_sock_t s, const char* userId, int32_t iActiveCallLeg,
                                        int32_t iHoldCallLeg);
int KWEL_REQ_CALLCONTROL_GetConnectionInfo(sys_sock_t s, const char* userId);
int KWEL_REQ_CALLCONTROL_Conference(sys_sock_t s, const char* userId, int32_t iConnectionCount,
                                    const int32_t* iCallLegs);
int KWEL_REQ_CALLCONTROL_Hold(sys_sock_t s, const char* userId, int32_t iConnectionId,
                              int32_t iHoldFlag);
// The body carries no user id; `userId` is not used.
int KWEL_REQ_CALLCONTROL_Dtmf(sys_sock_t s, const char* userId, int32_t iDir, int32_t iConnectionId,
                              char cDtmf);
int KWEL_REQ_CALL_SetDND(sys_sock_t s, const char* userId, int32_t iDNDFlag);
int KWEL_REQ_CALL_Setting(sys_sock_t s, const char* userId, int32_t iMultiLine,
                          int32_t iMobilePhone, int32_t iExtensionLock);
int KWEL_REQ_CALL_SetUserPar(sys_sock_t s, const char* userId, int32_t iMultiLine,
                             const char* szNo);
