// The K5_ methods: BSTR arguments and comma-separated lists, call methods bound to the soft
// phone or to the server's call control.
#include <cstring>

#include "control/control.h"
#include "control/server_requests.h"
#include "server/body.h"
#include "sipstack/sipstack.h"

namespace {

constexpr size_t kLineListText = 100;  // K5_CALL_MakeConf: at most 99 characters
constexpr int kLineListMax = 6;        // line numbers it takes
constexpr size_t kConfListText = 1024; // K5_CONF_CreateImmediateConf: at most 1,023 characters
constexpr size_t kFaxListText = 10240; // K5_POSTOFFICE_SendFax: at most 10,239 characters
constexpr int kFaxSlots = 213;         // slots of its 10,240-byte area

// The call-control slot of a line 1 to 5; -1 for any other line.
int SlotOf(LONG line) {
    return line >= 1 && line <= KWEL_CC_SLOTS ? line - 1 : -1;
}

// The first character of a text; NUL for an empty or missing one.
char FirstOf(const char* text) {
    // Only one character counts: "12" yields '1'.
    return text != nullptr ? text[0] : '\0';
}

// Replaces a missing text by an empty one, so the functions called with it never see null and
// cannot tell the two cases apart.
const char* TextOr(const char* text) {
    return text != nullptr ? text : "";
}

} // namespace

LONG Czek_rowanCtrl::K5_Open(const char* bsUserId, const char* bsUserPassword,
                             const char* bsServerIP, LONG iServerPort) {
    // The argument order changes here: server and port come first, then the user and password.
    return KWEL_Open(bsServerIP, iServerPort, bsUserId, bsUserPassword, 0);
}

LONG Czek_rowanCtrl::K5_Close() {
    KWEL_Close();
    return 0;
}

LONG Czek_rowanCtrl::K5_OpenSoftPhone() {
    return Open(5);
}

LONG Czek_rowanCtrl::K5_CloseSoftPhone() {
    return Close();
}

LONG Czek_rowanCtrl::K5_BindDevice(LONG iDeviceType) {
    return KWEL_CALLCONTROL_BindDevice(iDeviceType);
}

LONG Czek_rowanCtrl::K5_GetBindDevice() {
    return 0;
}

LONG Czek_rowanCtrl::K5_BindDeviceEx(LONG iDeviceType, const char* bsDeviceId) {
    return CcBind(iDeviceType, TextOr(bsDeviceId));
}

// Returns the line number, counted from 1, or a negative value. With call control, a line is a
// slot that holds the server's connection id, and the slot is chosen around the request because
// the id is known only afterwards.
LONG Czek_rowanCtrl::K5_CALL_Connect(const char* bsCallNO) {
    if (m_iBindDeviceType == BIND_DEVICE_SOFTPHONE)
        return Connect(0, bsCallNO);
    if (m_iBindDeviceType != BIND_DEVICE_CALLCONTROL)
        return -1;
    // Only a test that a slot is free. The slot found is not kept and is looked for again once the
    // id has arrived.
    if (KWEL_CC_AllocSlot() < 0)
        return -1; // every line is in use: nothing is sent
    LONG id = KWEL_CALLCONTROL_Connect(TextOr(bsCallNO));
    if (id < 0)
        return id;
    // The server's notification of the new connection may have come first and taken a slot.
    int slot = KWEL_CC_FindSlot(id);
    // Using the slot that already holds this id keeps one connection from occupying two lines.
    if (slot >= 0)
        return slot + 1;
    slot = KWEL_CC_AllocSlot();
    if (slot < 0)
        return -1; // notifications took every slot meanwhile
    // Storing the id is what takes the slot, as -1 marks a free one. The 0 beside it marks a call
    // that did not come in; K5_CALL_DtmfStart sends that flag along with each digit.
    g_ccConnId[slot] = id;
    g_ccIncoming[slot] = 0;
    return slot + 1;
}

LONG Czek_rowanCtrl::K5_CALL_Accept(LONG iLine) {
    return m_iBindDeviceType == BIND_DEVICE_SOFTPHONE ? Accept(iLine) : -1;
}

LONG Czek_rowanCtrl::K5_CALL_Disconnect(LONG iLine) {
    if (m_iBindDeviceType == BIND_DEVICE_SOFTPHONE)
        return Disconnect(iLine);
    if (m_iBindDeviceType != BIND_DEVICE_CALLCONTROL)
        return -1;
    int slot = SlotOf(iLine);
    if (slot < 0)
        return -1;
    // Disconnecting a free line succeeds without a request and without an event, so a repeated
    // call does no harm.
    if (g_ccConnId[slot] == -1)
        return 0;
    // The request needs the connection id, so it must come before the slot is cleared. The slot is
    // then freed and the event posted whatever r is.
    LONG r = KWEL_CALLCONTROL_Disconnect(g_ccConnId[slot]);
    g_ccConnId[slot] = -1;
    g_ccIncoming[slot] = 0;
    KWEL_PostCallCtrlEvent(iLine, CALLEV_DISCONNECTED, "0");
    return r;
}

LONG Czek_rowanCtrl::K5_CALL_Transfer(LONG iLine1, LONG iLine2) {
    if (m_iBindDeviceType == BIND_DEVICE_SOFTPHONE)
        return Transfer(iLine1, iLine2);
    if (m_iBindDeviceType != BIND_DEVICE_CALLCONTROL)
        return -1;
    int a = SlotOf(iLine1);
    int b = SlotOf(iLine2);
    if (a < 0 || b < 0)
        return -1;
    // The server knows calls by connection id and the soft phone by line number, so only this
    // branch translates.
    return KWEL_CALLCONTROL_AttendTransfer(g_ccConnId[a], g_ccConnId[b]);
}

LONG Czek_rowanCtrl::K5_CALL_Refer(LONG iLine, const char* bsReferTo) {
    if (m_iBindDeviceType == BIND_DEVICE_SOFTPHONE)
        return BlindTransfer(iLine, bsReferTo);
    if (m_iBindDeviceType != BIND_DEVICE_CALLCONTROL)
        return -1;
    int slot = SlotOf(iLine);
    if (slot < 0)
        return -1;
    return KWEL_CALLCONTROL_Transfer(g_ccConnId[slot], TextOr(bsReferTo));
}

LONG Czek_rowanCtrl::K5_CALL_MakeConf(const char* bsLines) {
    if (m_iBindDeviceType != BIND_DEVICE_SOFTPHONE && m_iBindDeviceType != BIND_DEVICE_CALLCONTROL)
        return -1;
    int32_t parsed[kLineListMax];
    int count = SplitNumberList(bsLines, kLineListText, parsed, kLineListMax);
    // This test must come before the copy below, which would otherwise read past parsed[5]; a list
    // of seven numbers is refused here.
    if (count > kLineListMax)
        return -1;
    LONG lines[kLineListMax]; // LONG is long on Windows: the same 32 bits, another type
    for (int i = 0; i < count; i++)
        lines[i] = parsed[i];
    if (m_iBindDeviceType == BIND_DEVICE_SOFTPHONE)
        return Conf(0, lines, count);
    LONG ids[kLineListMax];
    // Translates line numbers to connection ids: the list "2,4" becomes g_ccConnId[1] and
    // g_ccConnId[3]. The soft phone branch above passes the line numbers themselves.
    for (int i = 0; i < count; i++) {
        int slot = SlotOf(lines[i]);
        if (slot < 0)
            return -1; // nothing is sent for a list naming no call-control line
        ids[i] = g_ccConnId[slot];
    }
    return KWEL_CALLCONTROL_Conference(count, ids);
}

LONG Czek_rowanCtrl::K5_CALL_Hold(LONG iLine, LONG iHoldFlag) {
    if (m_iBindDeviceType == BIND_DEVICE_SOFTPHONE)
        return SetActive(iHoldFlag == 0 ? iLine : 0);
    if (m_iBindDeviceType != BIND_DEVICE_CALLCONTROL)
        return -1;
    int slot = SlotOf(iLine);
    if (slot < 0)
        return -1;
    return KWEL_CALLCONTROL_Hold(g_ccConnId[slot], iHoldFlag);
}

LONG Czek_rowanCtrl::K5_CALL_DtmfStart(LONG iLine, const char* bsDtmf) {
    if (m_iBindDeviceType == BIND_DEVICE_SOFTPHONE) {
        // DtmfStart gives -1 for a line that is not the active one; that result is dropped and the
        // caller gets 0.
        DtmfStart(iLine, FirstOf(bsDtmf));
        return 0;
    }
    if (m_iBindDeviceType != BIND_DEVICE_CALLCONTROL)
        return 0;
    int slot = SlotOf(iLine);
    if (slot < 0 || g_ccConnId[slot] == -1)
        return -1;
    KWEL_CALLCONTROL_Dtmf(g_ccConnId[slot], g_ccIncoming[slot],
                          static_cast<unsigned char>(FirstOf(bsDtmf)));
    return 0;
}

LONG Czek_rowanCtrl::K5_CALL_DtmfStop(LONG iLine, const char* bsDtmf) {
    // Call control has no stop request here, so K5_CALL_DtmfStart sends its digit in a single
    // request and only the soft phone gets this far.
    if (m_iBindDeviceType != BIND_DEVICE_SOFTPHONE)
        return -1;
    DtmfStop(iLine, FirstOf(bsDtmf));
    return 0;
}

LONG Czek_rowanCtrl::K5_CALL_SetActive(LONG iLine) {
    return m_iBindDeviceType == BIND_DEVICE_SOFTPHONE ? SetActive(iLine) : -1;
}

LONG Czek_rowanCtrl::K5_CALL_GetConnectionInfo() {
    return -1;
}

BSTR Czek_rowanCtrl::K5_CONF_CreateImmediateConf(const char* bsUserIds) {
    // Failures return an allocated empty string, not null, which the dispatch code would report as
    // out of memory.
    if (!KWEL_NET_IsLinked() || g_kwelUser[0] == '\0')
        return automation::AllocBstr("");
    char slots[KWEL_CONF_USERS_MAX * KWEL_SLOT_LEN];
    int count = SplitUserList(bsUserIds, kConfListText, slots, KWEL_CONF_USERS_MAX);
    if (count > KWEL_CONF_USERS_MAX)
        return automation::AllocBstr("");
    KwelReply reply;
    int r = ConfCreate(1, g_kwelUser, count, slots, &reply);
    // Zeroed and one byte longer than KWEL_REPLY_MAX, so the text copied below is already
    // terminated.
    char id[KWEL_REPLY_MAX + 1] = {};
    // The length test also keeps the subtraction below positive before it is cast to size_t.
    if (r == 0 && reply.len > KWEL_HEADER_LEN) {
        // The id is the text at the body's start, as far as the answer holds it.
        const char* text = reinterpret_cast<const char*>(reply.msg + KWEL_HEADER_LEN);
        size_t room = static_cast<size_t>(reply.len - KWEL_HEADER_LEN);
        // The body need not contain a NUL, so strnlen stops at the end of the answer.
        std::memcpy(id, text, strnlen(text, room));
    }
    return automation::AllocBstr(id);
}

LONG Czek_rowanCtrl::K5_CONF_DeleteConf(const char* bsConfId) {
    return KWEL_CONF_DeleteConf(bsConfId);
}

LONG Czek_rowanCtrl::K5_CONF_AddUser(const char* bsConfId, const char* bsUserId) {
    return KWEL_CONF_AddUser(bsConfId, bsUserId);
}

LONG Czek_rowanCtrl::K5_CONF_DeleteUser(const char* bsConfId, LONG iUserConfId) {
    return KWEL_CONF_DeleteUser(bsConfId, iUserConfId);
}

LONG Czek_rowanCtrl::K5_CONF_Record(const char* bsConfId, LONG iRecFlag) {
    return KWEL_CONF_Record(bsConfId, iRecFlag);
}

LONG Czek_rowanCtrl::K5_CONF_QueryConfUser(const char* bsConfId) {
    return KWEL_CONF_QueryConfUser(bsConfId);
}

LONG Czek_rowanCtrl::K5_CONF_ModifyUser(const char* bsConfId, LONG iUserConfId, LONG iNewState) {
    // The casts keep only the low bits: 65537 becomes user 1, and a state of 256 becomes 0.
    return KWEL_CONF_ModifyUser(bsConfId, static_cast<SHORT>(iUserConfId),
                                static_cast<unsigned char>(iNewState));
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_SendFax(LONG iAutoFlag, const char* bsRecvUserId,
                                           const char* bsFileName) {
    char slots[kFaxSlots * KWEL_SLOT_LEN];
    int count = SplitUserList(bsRecvUserId, kFaxListText, slots, kFaxSlots);
    // The limit is what the request can carry, not the number of slots in the buffer above.
    if (count > KWEL_MAIL_COUNT_MAX)
        return -1; // more recipients than the request carries: nothing is sent
    char appendage[KWEL_APPENDAGE_LEN] = {};
    const char* name = TextOr(bsFileName);
    // Copies at most one byte less than the zeroed field holds, so the name stays terminated and a
    // longer one is cut.
    std::memcpy(appendage, name, strnlen(name, KWEL_APPENDAGE_LEN - 1));
    return FaxSend(iAutoFlag, count, slots, appendage);
}

LONG Czek_rowanCtrl::K5_CALL_SetDND(LONG iDNDFlag) {
    // The lambda captures by reference, so it has to run before this method returns. The same
    // holds for the two methods below.
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_CALL_SetDND(s, g_kwelUser, iDNDFlag);
    });
}

LONG Czek_rowanCtrl::K5_CALL_Setting(LONG iMultiLine, LONG iMobilePhone, LONG iExtensionLock) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_CALL_Setting(s, g_kwelUser, iMultiLine, iMobilePhone, iExtensionLock);
    });
}

LONG Czek_rowanCtrl::K5_CALL_SetUserPar(LONG iMultiLine, const char* szNo) {
    return ServerRequest(KWEL_EV_COMMON, [&](sys_sock_t s) {
        return KWEL_REQ_CALL_SetUserPar(s, g_kwelUser, iMultiLine, TextOr(szNo));
    });
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_GetMailList(const char* bsUserId, LONG iMailDir, LONG iFlag) {
    // The K5_ mail methods name the user, which the KWEL_POSTOFFICE_ rows do not; a missing id is
    // passed on as an empty text.
    return MailList(TextOr(bsUserId), iMailDir, iFlag);
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_SetMailFlag(const char* bsUserId, LONG iMailDir, LONG iMailId,
                                               LONG iMailFlag) {
    return MailSetFlag(TextOr(bsUserId), iMailDir, iMailId, iMailFlag);
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_DeleteMail(const char* bsUserId, LONG iMailDir, LONG iMailId,
                                              LONG iDeleteFlag) {
    return MailDelete(TextOr(bsUserId), iMailDir, iMailId, iDeleteFlag);
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_MoveMail(const char* bsUserId, LONG iMailSrcDir, LONG iMailId,
                                            LONG iMailDesDir, LONG iFlag) {
    // The mail id stands between the two directories and all are LONG, so the compiler would not
    // notice a swap.
    return MailMove(TextOr(bsUserId), iMailSrcDir, iMailId, iMailDesDir, iFlag);
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_GetMailCount(const char* bsUserId) {
    return MailCount(TextOr(bsUserId));
}

LONG Czek_rowanCtrl::K5_POSTOFFICE_GetMail(const char* bsUserId, LONG iMailDir, LONG iMailId) {
    return MailGet(TextOr(bsUserId), iMailDir, iMailId);
}
