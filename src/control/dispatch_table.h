// The control's dispatch interface _Dzek_rowan and its event interface _Dzek_rowanEvents, as
// one table each. The rows feed the control's dispatch map, the container's script binder and
// the tests.
//
//   M(dispid, name, type-library name, handler, result type, parameter types...)
//   P(dispid, name, type, getter, setter)
//   E(dispid, name, parameter types...)
//
// A method row's handler is a member function of Czek_rowanCtrl whose C++ signature matches the
// row's types (checked at compile time): ZEK_VT_I4 LONG, ZEK_VT_UI4 ULONG, ZEK_VT_I2 SHORT,
// ZEK_VT_I1 char, ZEK_VT_UI1 unsigned char, ZEK_VT_BSTR const char* (the narrow text) or BSTR as a
// result, ZEK_VT_PSTR const char* (the caller's bytes, by reference), ZEK_VT_PLONG LONG*,
// ZEK_VT_PTR ULONG_PTR. A property's getter returns its type and its setter takes it.
#pragma once

#include <cstddef>

#include "platform/automation/framework.h"

// Each member of the control is written once as a row, and macros handed to the list turn the rows
// into whatever is needed. Here that is one MemberInfo array for methods and properties and one
// for events; dispatch.cpp expands the same rows into handler-bound entries and compile-time
// checks. Row order is array order in every expansion. The row types are ordinary VARTYPE values
// under names of their own, which Arg and Result in dispatch.cpp map to C++ types. A new method or
// property therefore needs a row here and matching member functions in Czek_rowanCtrl.
constexpr VARTYPE ZEK_VT_I4 = VT_I4;
// Signed and unsigned are kept apart although both are 32 bits wide: a row that says ZEK_VT_I4 for
// a ULONG parameter fails the check in dispatch.cpp. The port properties are rows of this type.
constexpr VARTYPE ZEK_VT_UI4 = VT_UI4;
// The 16-bit type. KWEL_CONF_ModifyUser takes its second argument in this width, while the row of
// K5_CONF_ModifyUser offers ZEK_VT_I4 and its handler narrows the value itself.
constexpr VARTYPE ZEK_VT_I2 = VT_I2;
// An 8-bit number, which the Dtmf rows use for a character. The digit '5' therefore travels as its
// code, 53, and not as the number 5.
constexpr VARTYPE ZEK_VT_I1 = VT_I1;
// Same width as ZEK_VT_I1 but a different C++ type, unsigned char instead of char, so the two
// cannot be swapped in a row. KWEL_CALLCONTROL_Dtmf takes its digit this way, which is why
// K5_CALL_DtmfStart casts the character before passing it on.
constexpr VARTYPE ZEK_VT_UI1 = VT_UI1;
// The C++ type depends on the direction here, so the getter and setter of a BSTR property, such as
// RegUserId, differ in type. The Property template in dispatch.cpp allows for that by deducing the
// two separately.
constexpr VARTYPE ZEK_VT_BSTR = VT_BSTR;
// The value is 0x4000 | 0x10 = 0x4010. No length comes with the pointer. Since Arg<const char*>
// accepts this type and ZEK_VT_BSTR alike, writing one for the other in a row still compiles but
// changes the argument type the member declares. Compare a KWEL_ row with its K5_ counterpart
// before copying it: KWEL_CONF_DeleteConf takes ZEK_VT_PSTR, K5_CONF_DeleteConf takes ZEK_VT_BSTR.
constexpr VARTYPE ZEK_VT_PSTR = VT_BYREF | VT_I1;
// The value is 0x4000 | 3 = 0x4003. It points at the first of several LONGs, so the element count
// has to be an argument of its own. The two rows that use it place that count differently: Conf
// takes the pointer first and the count after it, KWEL_CALLCONTROL_Conference takes the count
// first.
constexpr VARTYPE ZEK_VT_PLONG = VT_BYREF | VT_I4;
// The width follows the build, so a row must use this name and not ZEK_VT_UI4 for a ULONG_PTR. On
// a 32-bit build the two are the same type and the wrong name would pass; on a 64-bit build the
// check in dispatch.cpp rejects it.
constexpr VARTYPE ZEK_VT_PTR = automation::VT_PTR_SIZED;

// clang-format off
#define ZEK_ROWAN_DISPATCH(M, P) \
    M(1, Open, Open, Open, ZEK_VT_I4, ZEK_VT_I4) \
    M(2, Close, Close, Close, ZEK_VT_I4) \
    P(3, iTag, ZEK_VT_I4, GetiTag, SetiTag) \
    M(4, Connect, Connect, Connect, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(5, Hold, Hold, Hold, ZEK_VT_I4, ZEK_VT_I4) \
    M(6, Multe, Multe, Multe, ZEK_VT_I4) \
    M(7, Transfer, Transfer, Transfer, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(8, BlindTransfer, BlindTransfer, BlindTransfer, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(9, Accept, Accept, Accept, ZEK_VT_I4, ZEK_VT_I4) \
    M(10, Reject, Reject, Reject, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(11, Disconnect, Disconnect, Disconnect, ZEK_VT_I4, ZEK_VT_I4) \
    M(12, Conf, Conf, Conf, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_PLONG, ZEK_VT_I4) \
    M(13, SetActive, SetActive, SetActive, ZEK_VT_I4, ZEK_VT_I4) \
    P(14, iLocalRtpPort, ZEK_VT_UI4, GetiLocalRtpPort, SetiLocalRtpPort) \
    P(15, iLocalSipPort, ZEK_VT_UI4, GetiLocalSipPort, SetiLocalSipPort) \
    P(16, iB2buaIp, ZEK_VT_BSTR, GetiB2buaIp, SetiB2buaIp) \
    P(17, iB2buaPort, ZEK_VT_UI4, GetiB2buaPort, SetiB2buaPort) \
    P(18, RegUserId, ZEK_VT_BSTR, GetRegUserId, SetRegUserId) \
    P(19, RegPassword, ZEK_VT_BSTR, GetRegPassword, SetRegPassword) \
    M(20, Proc, Proc, Proc, ZEK_VT_I4) \
    M(21, Stop, Stop, Stop, ZEK_VT_I4) \
    M(22, Check, Check, Check, ZEK_VT_I4, ZEK_VT_I4) \
    M(23, Dtmf, Dtmf, SendDtmf, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I1) \
    M(24, SendDtmf, SendDtmf, SendDtmf, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I1) \
    M(25, SetSDP, SetSDP, SetSDP, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(26, SetLocalIp, SetPhoneLocalIp, SetLocalIp, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(27, KWEL_Connect, KWEL_Connect, KWEL_Connect, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_UI4) \
    M(28, KWEL_Login, KWEL_Login, KWEL_Login, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_PSTR) \
    M(29, KWEL_Close, KWEL_Close, KWEL_Close, ZEK_VT_I4) \
    M(30, KWEL_Logout, KWEL_Logout, KWEL_Logout, ZEK_VT_I4) \
    M(31, KWEL_ChangePassword, KWEL_ChangePassword, KWEL_ChangePassword, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_PSTR, ZEK_VT_PSTR) \
    M(32, KWEL_ChangeState, KWEL_ChangeState, KWEL_ChangeState, ZEK_VT_I4, ZEK_VT_I4) \
    M(33, KWEL_GetFriendList, KWEL_GetFriendList, KWEL_GetFriendList, ZEK_VT_I4) \
    M(34, KWEL_AddFriend, KWEL_AddFriend, KWEL_AddFriend, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(35, KWEL_DeleteFriend, KWEL_DeleteFriend, KWEL_DeleteFriend, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(36, KWEL_CONF_CreateImmediateConf, KWEL_CONF_CreateImmediateConf, KWEL_CONF_CreateImmediateConf, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(37, KWEL_CONF_DeleteConf, KWEL_CONF_DeleteConf, KWEL_CONF_DeleteConf, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(38, KWEL_CONF_AddUser, KWEL_CONF_AddUser, KWEL_CONF_AddUser, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_PSTR) \
    M(39, KWEL_CONF_DeleteUser, KWEL_CONF_DeleteUser, KWEL_CONF_DeleteUser, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_I4) \
    M(40, KWEL_CONF_Record, KWEL_CONF_Record, KWEL_CONF_Record, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_I4) \
    M(41, KWEL_CONF_QueryConfUser, KWEL_CONF_QueryConfUser, KWEL_CONF_QueryConfUser, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(42, KWEL_POSTOFFICE_GetMailList, KWEL_POSTOFFICE_GetMailList, KWEL_POSTOFFICE_GetMailList, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(43, KWEL_POSTOFFICE_SetMailFlag, KWEL_POSTOFFICE_SetMailFlag, KWEL_POSTOFFICE_SetMailFlag, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(44, KWEL_POSTOFFICE_DeleteMail, KWEL_POSTOFFICE_DeleteMail, KWEL_POSTOFFICE_DeleteMail, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(45, KWEL_POSTOFFICE_MoveMail, KWEL_POSTOFFICE_MoveMail, KWEL_POSTOFFICE_MoveMail, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(46, KWEL_CALLCONTROL_BindDevice, KWEL_CALLCONTROL_BindDevice, KWEL_CALLCONTROL_BindDevice, ZEK_VT_I4, ZEK_VT_I4) \
    M(47, KWEL_CALLCONTROL_Connect, KWEL_CALLCONTROL_Connect, KWEL_CALLCONTROL_Connect, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(48, KWEL_CALLCONTROL_Disconnect, KWEL_CALLCONTROL_Disconnect, KWEL_CALLCONTROL_Disconnect, ZEK_VT_I4, ZEK_VT_I4) \
    M(49, KWEL_CALLCONTROL_Transfer, KWEL_CALLCONTROL_Transfer, KWEL_CALLCONTROL_Transfer, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(50, KWEL_CALLCONTROL_AttendTransfer, KWEL_CALLCONTROL_AttendTransfer, KWEL_CALLCONTROL_AttendTransfer, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(51, KWEL_CALLCONTROL_GetConnectionInfo, KWEL_CALLCONTROL_GetConnectionInfo, KWEL_CALLCONTROL_GetConnectionInfo, ZEK_VT_I4) \
    M(52, KWEL_CALLCONTROL_Conference, KWEL_CALLCONTROL_Conference, KWEL_CALLCONTROL_Conference, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_PLONG) \
    P(53, iAsynFlag, ZEK_VT_I4, GetiAsynFlag, SetiAsynFlag) \
    P(54, iTimeOut, ZEK_VT_I4, GetiTimeOut, SetiTimeOut) \
    M(55, KWEL_POSTOFFICE_GetMail, KWEL_POSTOFFICE_GetMail, KWEL_POSTOFFICE_GetMail, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(56, KWEL_Open, KWEL_Open, KWEL_Open, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_PSTR, ZEK_VT_I4) \
    M(57, KWEL_CopyCurAnswerMsg, KWEL_CopyCurAnswerMsg, KWEL_CopyCurAnswerMsg, ZEK_VT_I4, ZEK_VT_PTR) \
    M(58, KWEL_GetCurAnswerMsg, KWEL_GetCurAnswerMsg, KWEL_GetCurAnswerMsg, ZEK_VT_PTR) \
    M(59, KWEL_CONFIG_GetCfgFile, KWEL_CONFIG_GetCfgFile, KWEL_CONFIG_GetCfgFile, ZEK_VT_I4) \
    M(60, KWEL_CONFIG_SetCfgFile, KWEL_CONFIG_SetCfgFile, KWEL_CONFIG_SetCfgFile, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(61, KWEL_ChangeNickname, KWEL_ChangeNickname, KWEL_ChangeNickname, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(62, KWEL_POSTOFFICE_GetMailCount, KWEL_POSTOFFICE_GetMailCount, KWEL_POSTOFFICE_GetMailCount, ZEK_VT_I4) \
    M(63, KWEL_POSTOFFICE_SendMail, KWEL_POSTOFFICE_SendMail, KWEL_POSTOFFICE_SendMail, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_PSTR) \
    P(64, iEncrypt, ZEK_VT_I4, GetiEncrypt, SetiEncrypt) \
    M(65, KWEL_PROCESSCONTROL_Cancel, KWEL_PROCESSCONTROL_Cancel, KWEL_PROCESSCONTROL_Cancel, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I2) \
    M(66, KWEL_CALLCONTROL_Hold, KWEL_CALLCONTROL_Hold, KWEL_CALLCONTROL_Hold, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(67, KWEL_POSTOFFICE_ReSendMail, KWEL_POSTOFFICE_ReSendMail, KWEL_POSTOFFICE_ReSendMail, ZEK_VT_I4, ZEK_VT_I2, ZEK_VT_I4, ZEK_VT_I2, ZEK_VT_PSTR) \
    P(68, iSpeakerDeviceId, ZEK_VT_I4, GetiSpeakerDeviceId, SetiSpeakerDeviceId) \
    P(69, iMicDeviceId, ZEK_VT_I4, GetiMicDeviceId, SetiMicDeviceId) \
    M(70, KWEL_CALLCONTROL_Dtmf, KWEL_CALLCONTROL_Dtmf, KWEL_CALLCONTROL_Dtmf, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_UI1) \
    M(71, KWEL_CONF_ModifyUser, KWEL_CONF_ModifyUser, KWEL_CONF_ModifyUser, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_I2, ZEK_VT_UI1) \
    M(72, KWEL_PROCESSCONTROL_StartFax, KWEL_PROCESSCONTROL_StartFax, KWEL_PROCESSCONTROL_StartFax, ZEK_VT_I4, ZEK_VT_I4) \
    M(73, KWEL_POSTOFFICE_SendFax, KWEL_POSTOFFICE_SendFax, KWEL_POSTOFFICE_SendFax, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_PSTR) \
    M(74, DtmfStart, DtmfStart, DtmfStart, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I1) \
    M(75, DtmfStop, DtmfStop, DtmfStop, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I1) \
    M(76, KWEL_IM_SendMessage, KWEL_IM_SendMessage, KWEL_IM_SendMessage, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_I1, ZEK_VT_I4, ZEK_VT_I2, ZEK_VT_PSTR) \
    M(77, K5_Open, K5_Open, K5_Open, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_BSTR, ZEK_VT_BSTR, ZEK_VT_I4) \
    M(78, K5_Close, K5_Close, K5_Close, ZEK_VT_I4) \
    M(79, K5_OpenSoftPhone, K5_OpenSoftPhone, K5_OpenSoftPhone, ZEK_VT_I4) \
    M(80, K5_CloseSoftPhone, K5_CloseSoftPhone, K5_CloseSoftPhone, ZEK_VT_I4) \
    M(81, K5_BindDevice, K5_BindDevice, K5_BindDevice, ZEK_VT_I4, ZEK_VT_I4) \
    M(82, K5_GetBindDevice, K5_GetBindDevice, K5_GetBindDevice, ZEK_VT_I4) \
    M(83, K5_CALL_Connect, K5_CALL_Connect, K5_CALL_Connect, ZEK_VT_I4, ZEK_VT_BSTR) \
    M(84, K5_CALL_Accept, K5_CALL_Accept, K5_CALL_Accept, ZEK_VT_I4, ZEK_VT_I4) \
    M(85, K5_CALL_Disconnect, K5_CALL_Disconnect, K5_CALL_Disconnect, ZEK_VT_I4, ZEK_VT_I4) \
    M(86, K5_CALL_Transfer, K5_CALL_Transfer, K5_CALL_Transfer, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(87, K5_CALL_Refer, K5_CALL_Refer, K5_CALL_Refer, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_BSTR) \
    M(88, K5_CALL_MakeConf, K5_CALL_MakeConf, K5_CALL_MakeConf, ZEK_VT_I4, ZEK_VT_BSTR) \
    M(89, K5_CALL_Hold, K5_CALL_Hold, K5_CALL_Hold, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(90, K5_CALL_DtmfStart, K5_CALL_DtmfStart, K5_CALL_DtmfStart, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_BSTR) \
    M(91, K5_CALL_DtmfStop, K5_CALL_DtmfStop, K5_CALL_DtmfStop, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_BSTR) \
    M(92, K5_CALL_SetActive, K5_CALL_SetActive, K5_CALL_SetActive, ZEK_VT_I4, ZEK_VT_I4) \
    M(93, K5_CALL_GetConnectionInfo, K5_CALL_GetConnectionInfo, K5_CALL_GetConnectionInfo, ZEK_VT_I4) \
    M(94, K5_CONF_CreateImmediateConf, K5_CONF_CreateImmediateConf, K5_CONF_CreateImmediateConf, ZEK_VT_BSTR, ZEK_VT_BSTR) \
    M(95, K5_CONF_DeleteConf, K5_CONF_DeleteConf, K5_CONF_DeleteConf, ZEK_VT_I4, ZEK_VT_BSTR) \
    M(96, K5_CONF_AddUser, K5_CONF_AddUser, K5_CONF_AddUser, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_BSTR) \
    M(97, K5_CONF_DeleteUser, K5_CONF_DeleteUser, K5_CONF_DeleteUser, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_I4) \
    M(98, K5_CONF_Record, K5_CONF_Record, K5_CONF_Record, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_I4) \
    M(99, K5_CONF_QueryConfUser, K5_CONF_QueryConfUser, K5_CONF_QueryConfUser, ZEK_VT_I4, ZEK_VT_BSTR) \
    M(100, K5_CONF_ModifyUser, K5_CONF_ModifyUser, K5_CONF_ModifyUser, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_I4, ZEK_VT_I4) \
    M(101, K5_POSTOFFICE_SendFax, K5_POSTOFFICE_SendFax, K5_POSTOFFICE_SendFax, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_BSTR) \
    P(102, iBindDeviceType, ZEK_VT_I4, GetiBindDeviceType, SetiBindDeviceType) \
    M(103, K5_CALL_SetDND, K5_CALL_SetDND, K5_CALL_SetDND, ZEK_VT_I4, ZEK_VT_I4) \
    M(104, K5_CALL_Setting, K5_CALL_Setting, K5_CALL_Setting, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(105, K5_CALL_SetUserPar, K5_CALL_SetUserPar, K5_CALL_SetUserPar, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_BSTR) \
    M(106, K5_POSTOFFICE_GetMailList, K5_POSTOFFICE_GetMailList, K5_POSTOFFICE_GetMailList, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_I4, ZEK_VT_I4) \
    M(107, K5_POSTOFFICE_SetMailFlag, K5_POSTOFFICE_SetMailFlag, K5_POSTOFFICE_SetMailFlag, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(108, K5_POSTOFFICE_DeleteMail, K5_POSTOFFICE_DeleteMail, K5_POSTOFFICE_DeleteMail, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(109, K5_POSTOFFICE_MoveMail, K5_POSTOFFICE_MoveMail, K5_POSTOFFICE_MoveMail, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4) \
    M(110, K5_POSTOFFICE_GetMailCount, K5_POSTOFFICE_GetMailCount, K5_POSTOFFICE_GetMailCount, ZEK_VT_I4, ZEK_VT_BSTR) \
    M(111, K5_POSTOFFICE_GetMail, K5_POSTOFFICE_GetMail, K5_POSTOFFICE_GetMail, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_I4, ZEK_VT_I4) \
    M(112, K5_BindDeviceEx, K5_BindDeviceEx, K5_BindDeviceEx, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_BSTR) \
    M(113, KWEL_IM_GetQ410CfgFile, KWEL_IM_GetQ410CfgFile, KWEL_IM_GetQ410CfgFile, ZEK_VT_I4, ZEK_VT_PSTR) \
    M(114, KWEL_IM_SetQ410CfgFile, KWEL_IM_SetQ410CfgFile, KWEL_IM_SetQ410CfgFile, ZEK_VT_I4, ZEK_VT_PSTR, ZEK_VT_I1) \
    M(115, KWEL_IM_SendSMS, KWEL_IM_SendSMS, KWEL_IM_SendSMS, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_BSTR, ZEK_VT_UI1, ZEK_VT_I4, ZEK_VT_BSTR)
// clang-format on

#define ZEK_ROWAN_EVENTS(E)                                                                        \
    E(1, OnCallEventMsg, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_PTR)                                         \
    E(2, OnKWELMsg, ZEK_VT_UI4, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_PTR)                       \
    E(3, OnCallEvent, ZEK_VT_I4, ZEK_VT_I4, ZEK_VT_BSTR)

// The members without their handlers, in DISPID order.
#define ZEK_ROWAN_MEMBER_M(id, name, libName, handler, result, ...)                                \
    automation::MemberInfo{#name,  #libName,     id, automation::MemberKind::Method,               \
                           result, {__VA_ARGS__}},
// A property has one name for both uses, so unlike a method it cannot appear differently in the
// type library. Its value type takes the place of the result type, and its parameter list stays
// empty. The getter and setter are dropped here, so this header needs no declaration of the
// control, and a misspelt accessor shows up only when dispatch.cpp is compiled.
#define ZEK_ROWAN_MEMBER_P(id, name, type, getter, setter)                                         \
    automation::MemberInfo{#name, #name, id, automation::MemberKind::Property, type, {}},
// The DISPIDs run from 1 without a gap, so the member with id n stands at index n - 1: iTag has id
// 3 and is kRowanMembers[2]. Append new rows at the end with the next id. Clients may have an id
// compiled in, so renumbering or reusing one would make them call a different member. Being
// inline, the array is a single object shared by all the sources that include this header.
inline constexpr automation::MemberInfo kRowanMembers[] = {
    ZEK_ROWAN_DISPATCH(ZEK_ROWAN_MEMBER_M, ZEK_ROWAN_MEMBER_P)};
#undef ZEK_ROWAN_MEMBER_M
#undef ZEK_ROWAN_MEMBER_P
// Worked out from the array, so it follows the rows by itself; with the present list it is 115. It
// is a constant expression and can serve as an array bound or in a static_assert.
inline constexpr size_t kRowanMemberCount = sizeof kRowanMembers / sizeof kRowanMembers[0];

// The events, in DISPID order; an event returns nothing.
#define ZEK_ROWAN_EVENT_INFO(id, name, ...)                                                        \
    automation::MemberInfo{#name,    #name,        id, automation::MemberKind::Method,             \
                           VT_EMPTY, {__VA_ARGS__}},
// An event row has no separate library name and no handler, so its name fills both name fields,
// and VT_EMPTY stands where a method has its result type. The calls go the other way from those in
// kRowanMembers: the control is the caller here, and it must supply arguments of exactly the types
// listed, because the container reads them by this description.
inline constexpr automation::MemberInfo kRowanEvents[] = {ZEK_ROWAN_EVENTS(ZEK_ROWAN_EVENT_INFO)};
#undef ZEK_ROWAN_EVENT_INFO
// Three with the present rows. Events are counted apart from the members because their ids start
// again at 1: id 1 is Open on the dispatch interface but OnCallEventMsg on the event interface, so
// an id means something only together with its interface.
inline constexpr size_t kRowanEventCount = sizeof kRowanEvents / sizeof kRowanEvents[0];

// These ids are written by hand and must equal the first column of ZEK_ROWAN_EVENTS, so change
// both together. The enum is unscoped and based on DISPID, which lets a value be passed as a
// dispatch id without a cast. As with the members, event n is kRowanEvents[n - 1].
enum RowanEventId : DISPID {
    // It differs from OnCallEvent only in its last argument: a pointer-sized number here, a text
    // there. Code that fires both has to build that argument differently for each.
    DISPID_OnCallEventMsg = 1,
    // Five arguments, the most of the three events, and the first is unsigned. Automation stores
    // arguments in reverse in DISPPARAMS, so the first type in the row describes rgvarg[4] and the
    // last one, the pointer-sized number, describes rgvarg[0].
    DISPID_OnKWELMsg = 2,
    // The last argument is a BSTR, so whoever fires the event needs an allocated string for it and
    // must see that it is freed after the call.
    DISPID_OnCallEvent = 3,
};
