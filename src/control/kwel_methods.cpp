// The server methods: account, presence, friends, conferences, mail and fax, call control,
// messages and terminal files.
// Not built yet: every method answers the general failure.
#include "control/control.h"

LONG Czek_rowanCtrl::KWEL_Logout() {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_ChangePassword(const char*, const char*, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_ChangeState(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_GetFriendList() {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_AddFriend(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_DeleteFriend(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CONF_CreateImmediateConf(LONG, const char*, LONG, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CONF_DeleteConf(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CONF_AddUser(const char*, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CONF_DeleteUser(const char*, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CONF_Record(const char*, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CONF_QueryConfUser(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_GetMailList(LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_SetMailFlag(LONG, LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_DeleteMail(LONG, LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_MoveMail(LONG, LONG, LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_BindDevice(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Connect(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Disconnect(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Transfer(LONG, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_AttendTransfer(LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_GetConnectionInfo() {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Conference(LONG, LONG*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_GetMail(LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CONFIG_GetCfgFile() {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CONFIG_SetCfgFile(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_ChangeNickname(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_GetMailCount() {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_SendMail(LONG, LONG, const char*, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_PROCESSCONTROL_Cancel(LONG, SHORT) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Hold(LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_ReSendMail(SHORT, LONG, SHORT, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Dtmf(LONG, LONG, unsigned char) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CONF_ModifyUser(const char*, SHORT, unsigned char) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_PROCESSCONTROL_StartFax(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_SendFax(LONG, LONG, const char*, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_IM_SendMessage(const char*, char, LONG, SHORT, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_IM_GetQ410CfgFile(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_IM_SetQ410CfgFile(const char*, char) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_IM_SendSMS(LONG, const char*, unsigned char, LONG, const char*) {
    return -1;
}
