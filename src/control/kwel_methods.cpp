// The server methods: account, presence, friends, conferences, mail and fax, call control,
// messages and terminal files. Each is one request of the logged-in user with its answer event
// (or none) and its result rule.
#include <cstdlib>
#include <cstring>

#include "control/control.h"
#include "control/server_requests.h"
#include "server/body.h"

namespace {

// The limit includes the end mark: SplitCommaList reads at most kSmsListText - 1 characters, so a
// longer list is cut there, even in the middle of an entry.
constexpr size_t kSmsListText = 10240; // the SMS recipient list: at most 10,239 characters
// SplitUserList stores this many recipients at most; a 214th entry is counted but gets no slot.
constexpr int kSmsSlots = 213;         // slots of its 10,240-byte area

// Keeps the low 16 bits with no range check: 65537 becomes 1 and 40000 becomes -25536. A value
// whose range matters must be tested before it gets here.
int16_t I16(int32_t v) {
    return static_cast<int16_t>(v);
}
// Keeps the low 8 bits with no range check: 200 becomes -56 and 256 becomes 0. Counts go through
// Count8 instead.
int8_t I8(int32_t v) {
    return static_cast<int8_t>(v);
}
// A list count as the request's byte: one it cannot carry becomes -1, which it refuses.
int8_t Count8(int32_t v, int max) {
    // The range test must come before the narrowing: 257 cast directly would turn into 1 and pass
    // for a real count. The scheme holds only while max is at most 127, the largest value the byte
    // can carry.
    return static_cast<int8_t>(v >= 0 && v <= max ? v : -1);
}

} // namespace

// Common path of the requests made for a logged-in user; KWEL_Login goes to KWEL_SendAndWait
// itself with false in place of true. The senders capture their caller's arguments and locals by
// reference, so a sender must not be kept or run after this call has returned. A caller that needs
// the answer's body passes a reply, the others leave it out.
int ServerRequest(int ev, const KwelSender& send, KwelReply* reply) {
    return KWEL_SendAndWait(ev, true, send, reply);
}

// The result is the first body byte, read as signed, so a body byte of 5 gives 5. Apart from -2,
// the value of r is not looked at: if the reply has a body, the body decides.
int FaxResult(int r, const KwelReply& reply) {
    if (r == -2)
        return -2;
    // A reply of the header alone has no byte to read and gives -1.
    return reply.len > KWEL_HEADER_LEN ? KWEL_GetI8(reply.msg + KWEL_HEADER_LEN) : -1;
}

// Expects a body of one status byte followed by a four-byte id. The id is given only when the
// status is 0; a nonzero status or a short body gives -1, and -2 from the request is passed
// through.
int ConnectionIdResult(int r, const KwelReply& reply) {
    if (r == -2)
        return -2;
    // The length is tested first, so neither the status nor the id at offset 1 is read past the
    // received bytes. Five is the status byte plus the four of the id.
    if (reply.len >= KWEL_HEADER_LEN + 5 && reply.msg[KWEL_HEADER_LEN] == 0)
        return KWEL_GetI32(reply.msg + KWEL_HEADER_LEN + 1);
    return -1;
}

// Maps three outcomes: a time-out counts as 0, another failure keeps its code, and an answer gives
// the four-byte number at the start of its body.
int SmsResult(int r, const KwelReply& reply) {
    // Must stand before the general failure test, which would otherwise return the time-out as -1.
    // A -1 without the timedOut mark is still a failure.
    if (r == -1 && reply.timedOut)
        return 0;
    if (r != 0)
        return r;
    // An answer with fewer than four body bytes is not an error here: it gives 0, the same as a
    // time-out.
    return reply.len >= KWEL_HEADER_LEN + 4 ? KWEL_GetI32(reply.msg + KWEL_HEADER_LEN) : 0;
}

// The user is a parameter, so the request isn't tied to the logged-in user; the control's own
// method passes g_kwelUser. The other mail helpers work the same way.
int MailList(const char* user, int32_t dir, int32_t flag) {
    return ServerRequest(KWEL_EV_MAILLIST, [&](sys_sock_t s) {
        return KWEL_REQ_POSTOFFICE_GetMailList(s, user, I16(dir), I8(flag));
    });
}

// The mail id keeps its full 32 bits while the directory and flag are cut to 16. MailList cuts its
// flag to 8 bits, so the two flags do not have the same range.
int MailSetFlag(const char* user, int32_t dir, int32_t id, int32_t flag) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_POSTOFFICE_SetMailFlag(s, user, I16(dir), id, I16(flag));
    });
}

int MailDelete(const char* user, int32_t dir, int32_t id, int32_t deleteFlag) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_POSTOFFICE_DeleteMail(s, user, I16(dir), id, I16(deleteFlag));
    });
}

int MailMove(const char* user, int32_t srcDir, int32_t id, int32_t desDir, int32_t flag) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_POSTOFFICE_MoveMail(s, user, I16(srcDir), id, I16(desDir), I16(flag));
    });
}

// Names no answer event, unlike the other mail requests here.
int MailCount(const char* user) {
    return ServerRequest(KWEL_EV_NONE,
                         [&](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_GetMailCount(s, user); });
}

int MailGet(const char* user, int32_t dir, int32_t id) {
    return ServerRequest(KWEL_EV_MAILGET, [&](sys_sock_t s) {
        return KWEL_REQ_POSTOFFICE_GetMail(s, user, I16(dir), id);
    });
}

// Builds the same request as KWEL_POSTOFFICE_SendMail, with autoFlag where that method has a fixed
// 2 and a fixed 3 where it has the mail type. It also keeps the reply, because FaxResult takes the
// result from the body.
int FaxSend(int32_t autoFlag, int32_t count, const char* slots, const char* appendage) {
    KwelReply reply;
    int r = ServerRequest(
        KWEL_EV_MAILSEND,
        [&](sys_sock_t s) {
            return KWEL_REQ_POSTOFFICE_SendMail(s, g_kwelUser, I16(autoFlag), 3,
                                                Count8(count, KWEL_MAIL_COUNT_MAX), slots, 1,
                                                appendage);
        },
        &reply);
    return FaxResult(r, reply);
}

// The caller may pass a reply to read the answer's body itself; null is allowed, and
// KWEL_CONF_CreateImmediateConf passes it.
int ConfCreate(int32_t type, const char* master, int32_t count, const char* users,
               KwelReply* reply) {
    return ServerRequest(
        KWEL_EV_CONFCREATE,
        [&](sys_sock_t s) {
            return KWEL_REQ_CONF_CreateImmediateConf(s, I8(type), master,
                                                     Count8(count, KWEL_CONF_USERS_MAX), users);
        },
        reply);
}

// A request refused before its sender runs leaves the slots untouched. Once the sender has run
// they are gone, even if the bind then fails.
int CcBind(int32_t deviceType, const char* deviceId) {
    return ServerRequest(KWEL_EV_CCBIND, [&](sys_sock_t s) {
        KWEL_CC_ResetSlots(); // the checks have passed: the slots go before the bind
        return KWEL_REQ_CALLCONTROL_BindDevice(s, g_kwelUser, I8(deviceType), deviceId);
    });
}

namespace {

// Walks the comma list, handing each of the first `max` entries to `take`; gives the count.
template <typename Take> int SplitCommaList(const char* text, size_t textRoom, int max, Take take) {
    if (text == nullptr)
        text = ""; // a missing list is the empty one: one empty entry
    // The text needs no end mark within textRoom, since no more than textRoom - 1 characters are
    // looked at. textRoom must be at least 1: with 0 the subtraction would wrap to a huge size.
    size_t len = strnlen(text, textRoom - 1);
    int count = 0;
    size_t start = 0;
    // Runs one step past the last character, so the end of the text closes the last entry like a
    // comma. "a,,b" gives "a", "" and "b", count 3; "a," gives "a" and "", count 2.
    for (size_t i = 0; i <= len; i++) {
        if (i < len && text[i] != ',')
            continue;
        // Entries beyond max are counted but not handed over: with max 2, "a,b,c" yields "a" and
        // "b" and the result 3. A caller that indexes by the result must first limit it to max.
        if (count < max)
            take(count, text + start, i - start);
        count++;
        start = i + 1;
    }
    return count;
}

} // namespace

// The slots area must hold maxSlots times KWEL_SLOT_LEN bytes. The result is the number of entries
// in the text, which can be greater than maxSlots.
int SplitUserList(const char* text, size_t textRoom, char* slots, int maxSlots) {
    // Clearing the whole area ends each name with a zero, as the copy below writes at most
    // KWEL_SLOT_LEN - 1 bytes, and leaves unused slots empty.
    std::memset(slots, 0, static_cast<size_t>(maxSlots) * KWEL_SLOT_LEN);
    return SplitCommaList(text, textRoom, maxSlots, [&](int i, const char* p, size_t n) {
        std::memcpy(slots + static_cast<size_t>(i) * KWEL_SLOT_LEN, p,
                    n < KWEL_SLOT_LEN - 1 ? n : KWEL_SLOT_LEN - 1);
    });
}

// Works like SplitUserList, with numbers for names: unused values stay 0, and the result can
// exceed maxValues.
int SplitNumberList(const char* text, size_t textRoom, int32_t* values, int maxValues) {
    std::memset(values, 0, static_cast<size_t>(maxValues) * sizeof(int32_t));
    return SplitCommaList(text, textRoom, maxValues, [&](int i, const char* p, size_t n) {
        // The entry is copied because strtol needs an end mark, which the text may lack within
        // textRoom. An entry is cut to 31 characters.
        char piece[32] = {};
        std::memcpy(piece, p, n < sizeof piece - 1 ? n : sizeof piece - 1);
        // An empty or non-numeric entry becomes 0, and "12x" becomes 12. Numbers beyond 32 bits
        // depend on the width of long: 4294967297 gives 1 where long has 64 bits, and 2147483647
        // where it has 32.
        values[i] = static_cast<int32_t>(std::strtol(piece, nullptr, 10));
    });
}

// The method itself does not clear g_kwelUser; KWEL_Connect does that before it makes a new link.
LONG Czek_rowanCtrl::KWEL_Logout() {
    return ServerRequest(KWEL_EV_NONE, [](sys_sock_t s) { return KWEL_REQ_Logout(s, g_kwelUser); });
}

// The user is the caller's argument, not g_kwelUser. Both passwords are handed on as given; the
// digest that KWEL_Open forms when g_kwelEncrypt is nonzero is not formed here.
LONG Czek_rowanCtrl::KWEL_ChangePassword(const char* cUserId, const char* cOldPassword,
                                         const char* cNewPassword) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_ChangePassword(s, cUserId, cOldPassword, cNewPassword);
    });
}

LONG Czek_rowanCtrl::KWEL_ChangeState(LONG iState) {
    return ServerRequest(KWEL_EV_NONE,
                         [&](sys_sock_t s) { return KWEL_REQ_ChangeState(s, g_kwelUser, iState); });
}

LONG Czek_rowanCtrl::KWEL_GetFriendList() {
    return ServerRequest(KWEL_EV_FRIENDLIST,
                         [](sys_sock_t s) { return KWEL_REQ_GetFriendList(s, g_kwelUser); });
}

LONG Czek_rowanCtrl::KWEL_AddFriend(const char* cFriendId) {
    return ServerRequest(
        KWEL_EV_COMMON, [&](sys_sock_t s) { return KWEL_REQ_AddFriend(s, g_kwelUser, cFriendId); });
}

LONG Czek_rowanCtrl::KWEL_DeleteFriend(const char* cFriendId) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_DeleteFriend(s, g_kwelUser, cFriendId);
    });
}

LONG Czek_rowanCtrl::KWEL_CONF_CreateImmediateConf(LONG iConfType, const char* cMasterId,
                                                   LONG iUserCount, const char* cUsersId) {
    return ConfCreate(iConfType, cMasterId, iUserCount, cUsersId, nullptr);
}

LONG Czek_rowanCtrl::KWEL_CONF_DeleteConf(const char* cConfId) {
    return ServerRequest(KWEL_EV_COMMON,
                         [&](sys_sock_t s) { return KWEL_REQ_CONF_DeleteConf(s, cConfId); });
}

LONG Czek_rowanCtrl::KWEL_CONF_AddUser(const char* cConfId, const char* cUserId) {
    return ServerRequest(KWEL_EV_COMMON,
                         [&](sys_sock_t s) { return KWEL_REQ_CONF_AddUser(s, cConfId, cUserId); });
}

LONG Czek_rowanCtrl::KWEL_CONF_DeleteUser(const char* cConfId, LONG iUserConfId) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_CONF_DeleteUser(s, cConfId, I16(iUserConfId));
    });
}

LONG Czek_rowanCtrl::KWEL_CONF_Record(const char* cConfId, LONG iIO) {
    return ServerRequest(KWEL_EV_COMMON,
                         [&](sys_sock_t s) { return KWEL_REQ_CONF_Record(s, cConfId, I8(iIO)); });
}

LONG Czek_rowanCtrl::KWEL_CONF_QueryConfUser(const char* cConfId) {
    return ServerRequest(KWEL_EV_CONFQUERY,
                         [&](sys_sock_t s) { return KWEL_REQ_CONF_QueryConfUser(s, cConfId); });
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_GetMailList(LONG iMailDir, LONG iFlag) {
    return MailList(g_kwelUser, iMailDir, iFlag);
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_SetMailFlag(LONG iMailDir, LONG iMailId, LONG iMailFlag) {
    return MailSetFlag(g_kwelUser, iMailDir, iMailId, iMailFlag);
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_DeleteMail(LONG iMailDir, LONG iMailId, LONG iDeleteFlag) {
    return MailDelete(g_kwelUser, iMailDir, iMailId, iDeleteFlag);
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_MoveMail(LONG iMailSrcDir, LONG iMailId, LONG iMailDesDir,
                                              LONG iFlag) {
    return MailMove(g_kwelUser, iMailSrcDir, iMailId, iMailDesDir, iFlag);
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_BindDevice(LONG iDeviceType) {
    return CcBind(iDeviceType, "");
}

// Returns the connection id from the answer's body, not the plain request result, so a positive
// value is an id and not an error code.
LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Connect(const char* cCallNo) {
    KwelReply reply;
    int r = ServerRequest(
        KWEL_EV_CCCONNECT,
        [&](sys_sock_t s) { return KWEL_REQ_CALLCONTROL_Connect(s, g_kwelUser, cCallNo); }, &reply);
    return ConnectionIdResult(r, reply);
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Disconnect(LONG iCallLeg) {
    return ServerRequest(KWEL_EV_NONE, [&](sys_sock_t s) {
        return KWEL_REQ_CALLCONTROL_Disconnect(s, g_kwelUser, iCallLeg);
    });
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Transfer(LONG iCallLeg, const char* cReferTo) {
    return ServerRequest(KWEL_EV_NONE, [&](sys_sock_t s) {
        return KWEL_REQ_CALLCONTROL_Transfer(s, g_kwelUser, iCallLeg, cReferTo);
    });
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_AttendTransfer(LONG iActiveCallLeg, LONG iHoldCallLeg) {
    return ServerRequest(KWEL_EV_NONE, [&](sys_sock_t s) {
        return KWEL_REQ_CALLCONTROL_AttendTransfer(s, g_kwelUser, iActiveCallLeg, iHoldCallLeg);
    });
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_GetConnectionInfo() {
    return ServerRequest(KWEL_EV_CCCONNINFO, [](sys_sock_t s) {
        return KWEL_REQ_CALLCONTROL_GetConnectionInfo(s, g_kwelUser);
    });
}

// The array stays the caller's and must hold iConnectionCount values until the call returns;
// neither the count nor the pointer is checked here.
LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Conference(LONG iConnectionCount, LONG* iCallLegs) {
    return ServerRequest(KWEL_EV_NONE, [&](sys_sock_t s) {
        // LONG is long on Windows, int32_t on Linux: the same 32 bits either way.
        static_assert(sizeof(LONG) == sizeof(int32_t));
        // The cast is needed because long and int32_t are distinct types even at equal size.
        return KWEL_REQ_CALLCONTROL_Conference(s, g_kwelUser, iConnectionCount,
                                               reinterpret_cast<const int32_t*>(iCallLegs));
    });
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_GetMail(LONG iMailDir, LONG iMailId) {
    return MailGet(g_kwelUser, iMailDir, iMailId);
}

LONG Czek_rowanCtrl::KWEL_CONFIG_GetCfgFile() {
    return ServerRequest(KWEL_EV_CFGFILE,
                         [](sys_sock_t s) { return KWEL_REQ_CONFIG_GetCfgFile(s, g_kwelUser); });
}

LONG Czek_rowanCtrl::KWEL_CONFIG_SetCfgFile(const char* cFileName) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_CONFIG_SetCfgFile(s, g_kwelUser, cFileName);
    });
}

LONG Czek_rowanCtrl::KWEL_ChangeNickname(const char* cNickname) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_ChangeNickname(s, g_kwelUser, cNickname);
    });
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_GetMailCount() {
    return MailCount(g_kwelUser);
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_SendMail(LONG iMailType, LONG iRecvUserCount,
                                              const char* cSendToUserId, const char* cAppendage) {
    return ServerRequest(KWEL_EV_MAILSEND, [&](sys_sock_t s) {
        return KWEL_REQ_POSTOFFICE_SendMail(s, g_kwelUser, 2, I8(iMailType),
                                            Count8(iRecvUserCount, KWEL_MAIL_COUNT_MAX),
                                            cSendToUserId, 1, cAppendage);
    });
}

LONG Czek_rowanCtrl::KWEL_PROCESSCONTROL_Cancel(LONG iJobId, SHORT iCode) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_PROCESSCONTROL_Cancel(s, g_kwelUser, 0, iJobId, I8(iCode));
    });
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Hold(LONG iConnectionId, LONG iHoldFlag) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_CALLCONTROL_Hold(s, g_kwelUser, iConnectionId, iHoldFlag);
    });
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_ReSendMail(SHORT iMailDir, LONG iMailId, SHORT iMailType,
                                                const char* cRecvUserId) {
    // A fixed 1 goes before the single recipient. The final 0 and null stand where
    // KWEL_POSTOFFICE_SendMail passes 1 and its appendage.
    return ServerRequest(KWEL_EV_MAILSEND, [&](sys_sock_t s) {
        return KWEL_REQ_POSTOFFICE_ReSendMail(s, g_kwelUser, iMailDir, iMailId, 2, I8(iMailType), 1,
                                              cRecvUserId, 0, nullptr);
    });
}

LONG Czek_rowanCtrl::KWEL_CALLCONTROL_Dtmf(LONG iConnectionId, LONG iDir, unsigned char cDtmf) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        // The request takes the direction before the connection id, the reverse of this method's
        // own parameters. Both are 32-bit integers, so a swap would compile without complaint.
        return KWEL_REQ_CALLCONTROL_Dtmf(s, g_kwelUser, iDir, iConnectionId,
                                         static_cast<char>(cDtmf));
    });
}

LONG Czek_rowanCtrl::KWEL_CONF_ModifyUser(const char* cConfId, SHORT iUserConfId,
                                          unsigned char cNewState) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_CONF_ModifyUser(s, cConfId, iUserConfId, cNewState);
    });
}

LONG Czek_rowanCtrl::KWEL_PROCESSCONTROL_StartFax(LONG iJobId) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_PROCESSCONTROL_StartFax(s, g_kwelUser, 0, iJobId);
    });
}

LONG Czek_rowanCtrl::KWEL_POSTOFFICE_SendFax(LONG iAutoFlag, LONG iRecUserCount,
                                             const char* cSendToUserId, const char* cAppendage) {
    return FaxSend(iAutoFlag, iRecUserCount, cSendToUserId, cAppendage);
}

LONG Czek_rowanCtrl::KWEL_IM_SendMessage(const char* cUserId, char cSendToPhoneFlag, LONG iTime,
                                         SHORT iMsgLen, const char* cMsg) {
    return ServerRequest(KWEL_EV_NONE, [&](sys_sock_t s) {
        return KWEL_REQ_IM_SendMessage(s, g_kwelUser, cUserId,
                                       static_cast<int8_t>(cSendToPhoneFlag), iTime, iMsgLen, cMsg);
    });
}

LONG Czek_rowanCtrl::KWEL_IM_GetQ410CfgFile(const char* cUserId) {
    return ServerRequest(KWEL_EV_CFGFILE, [&](sys_sock_t s) {
        // A null or empty user id selects the logged-in user's file. The null test must come
        // first, since the second test reads the string.
        bool own = cUserId == nullptr || cUserId[0] == '\0';
        return KWEL_REQ_IM_GetQ410CfgFile(s, own ? g_kwelUser : cUserId);
    });
}

LONG Czek_rowanCtrl::KWEL_IM_SetQ410CfgFile(const char* cFileName, char cFileType) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_IM_SetQ410CfgFile(s, g_kwelUser, static_cast<int8_t>(cFileType), cFileName);
    });
}

LONG Czek_rowanCtrl::KWEL_IM_SendSMS(LONG iRecvUserCount, const char* cRecvUser,
                                     unsigned char bMsgCode, LONG iMsgLen, const char* cMsg) {
    // Left uninitialised because SplitUserList clears the whole area before it stores a name.
    char slots[kSmsSlots * KWEL_SLOT_LEN];
    SplitUserList(cRecvUser, kSmsListText, slots, kSmsSlots);
    // The text is the container's string: only what it holds goes out, zero behind it.
    char text[KWEL_SMS_TEXT_MAX] = {};
    // The text may fill the whole area, leaving no zero at the end, so its extent is given by the
    // length in the request.
    if (cMsg != nullptr)
        std::memcpy(text, cMsg, strnlen(cMsg, sizeof text));
    KwelReply reply;
    int r = ServerRequest(
        KWEL_EV_COMMON,
        [&](sys_sock_t s) {
            // The length is tested before it is narrowed: 65540 cast directly would become 4,
            // while here a length above KWEL_SMS_TEXT_MAX becomes -1. The recipient count is the
            // caller's number, not the count SplitUserList found.
            return KWEL_REQ_IM_SendSMS(s, g_kwelUser, iRecvUserCount, slots, bMsgCode,
                                       I16(iMsgLen > KWEL_SMS_TEXT_MAX ? -1 : iMsgLen), text);
        },
        &reply);
    return SmsResult(r, reply);
}
