// The K5_ methods: BSTR arguments and comma-separated lists, call methods bound to the soft
// phone or to the server's call control.
// Not built yet: every method answers the general failure.
#include "control/control.h"

LONG Czek_rowanCtrl::K5_Open(const char*, const char*, const char*, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_Close() {
    return -1;
}

LONG Czek_rowanCtrl::K5_OpenSoftPhone() {
    return -1;
}

LONG Czek_rowanCtrl::K5_CloseSoftPhone() {
    return -1;
}

LONG Czek_rowanCtrl::K5_BindDevice(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_GetBindDevice() {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_Connect(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_Accept(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_Disconnect(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_Transfer(LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_Refer(LONG, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_MakeConf(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_Hold(LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_DtmfStart(LONG, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_DtmfStop(LONG, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_SetActive(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_GetConnectionInfo() {
    return -1;
}

BSTR Czek_rowanCtrl::K5_CONF_CreateImmediateConf(const char*) {
    return automation::AllocBstr(""); // no conference: the empty id
}

LONG Czek_rowanCtrl::K5_CONF_DeleteConf(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CONF_AddUser(const char*, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CONF_DeleteUser(const char*, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CONF_Record(const char*, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CONF_QueryConfUser(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CONF_ModifyUser(const char*, LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_SendFax(LONG, const char*, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_SetDND(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_Setting(LONG, LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_CALL_SetUserPar(LONG, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_GetMailList(const char*, LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_SetMailFlag(const char*, LONG, LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_DeleteMail(const char*, LONG, LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_MoveMail(const char*, LONG, LONG, LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_GetMailCount(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_GetMail(const char*, LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::K5_BindDeviceEx(LONG, const char*) {
    return -1;
}
