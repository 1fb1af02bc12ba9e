// Reply dispatch: the answer and notification buffers, the 13 answer events, the module
// handlers and the records posted to the control for OnKWELMsg.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/platform.h"
#include "system/system.h"

extern uint8_t g_kwelAnswer[]; // KWEL_MAX_MSG bytes: the latest answer
extern uint8_t g_kwelNotify[]; // KWEL_MAX_MSG bytes: the latest notification

// The answer events; the control creates them (auto-reset, unsignalled).
extern platform::Event* g_evKwelCommon;
extern platform::Event* g_evKwelLogin;
extern platform::Event* g_evKwelFriendList;
extern platform::Event* g_evKwelMailList;
extern platform::Event* g_evKwelMailGet;
extern platform::Event* g_evKwelMailCount;
extern platform::Event* g_evKwelMailSend;
extern platform::Event* g_evKwelConfQuery;
extern platform::Event* g_evKwelCfgFile;
extern platform::Event* g_evKwelCcBind;
extern platform::Event* g_evKwelCcConnInfo;
extern platform::Event* g_evKwelConfCreate;
extern platform::Event* g_evKwelCcConnect;

// The answer events by index, in the control's order of creation; KWEL_EV_NONE for a request
// that has none.
enum KwelAnswerEvent {
    KWEL_EV_NONE = -1,
    KWEL_EV_COMMON = 0,
    KWEL_EV_LOGIN,
    KWEL_EV_FRIENDLIST,
    KWEL_EV_MAILLIST,
    KWEL_EV_MAILGET,
    KWEL_EV_MAILCOUNT,
    KWEL_EV_MAILSEND,
    KWEL_EV_CONFQUERY,
    KWEL_EV_CFGFILE,
    KWEL_EV_CCBIND,
    KWEL_EV_CCCONNINFO,
    KWEL_EV_CONFCREATE,
    KWEL_EV_CCCONNECT,
    KWEL_EV_COUNT,
};

// The event of an index (null for KWEL_EV_NONE, an index out of range, or an event not created).
platform::Event* KWEL_AnswerEvent(int ev);

// Keeps the answer as its event's copy, then sets the event (a null event is skipped).
void KWEL_SetAnswerEvent(int ev, const uint8_t* msg, int len);

// Each event keeps a copy of the last answer that set it, with its length, under its own lock.
// While a request expects an answer on the event (KWEL_ExpectAnswer) and one of the expected
// module and command has come, that one is kept until the expectation ends; later answers on
// the event still set it but do not replace the copy.
//
// Expects the answer of module `type`, command `id` on `ev`: forgets any earlier match.
void KWEL_ExpectAnswer(int ev, int type, int id);
// Ends the expectation on `ev`; the copy keeps what it holds.
void KWEL_EndExpect(int ev);
// The expected answer, if it has come: copies at most `cap` bytes of it to `dst` and gives its
// length; 0 when none has come (or nothing is expected).
int KWEL_TakeExpected(int ev, uint8_t* dst, int cap);
// The copy of the last answer kept on `ev`: at most `cap` bytes to `dst`; gives its length, 0
// for none.
int KWEL_ReadEventAnswer(int ev, uint8_t* dst, int cap);

// Record of a server message or link event for OnKWELMsg (wParam CTRL_EVENT_KWEL).
struct KwelPostRecord {
    uint32_t pSocket;
    int32_t iMsgType;
    int32_t iMsgID;
    int32_t iMsgLen;
    uint8_t* pMsg; // new[] array of iMsgLen bytes (empty for link events)
};

// Frees a record and its copy; the control's handler calls it after OnKWELMsg.
void KWEL_FreePostRecord(KwelPostRecord* rec);

void KWEL_NET_DispatchMsg(sys_sock_t s, const uint8_t* msg, int len);

void KWEL_OnUserMsg(sys_sock_t s, const uint8_t* msg, int len);
void KWEL_OnCallControlMsg(sys_sock_t s, const uint8_t* msg, int len);
void KWEL_OnConfMsg(sys_sock_t s, const uint8_t* msg, int len);
void KWEL_OnPostOfficeMsg(sys_sock_t s, const uint8_t* msg, int len);
void KWEL_OnModule4Msg(sys_sock_t s, const uint8_t* msg, int len);
void KWEL_OnConfigMsg(sys_sock_t s, const uint8_t* msg, int len);
void KWEL_OnProcessControlMsg(sys_sock_t s, const uint8_t* msg, int len);

// Posts a copy of `msg` (len bytes; none for link events) to the control's window. Without a
// control nothing is allocated; a record whose post fails is freed.
void KWEL_PostServerMsg(sys_sock_t s, int module, int command, int len, const uint8_t* msg);

int KWEL_ClearAnswer(uint8_t* buf);
void KWEL_CopyAnswer(uint8_t* dst, const uint8_t* src);

// Length of the answer held in g_kwelAnswer (0 after a clearing): readers check that the answer
// covers a field before they read it.
extern int g_kwelAnswerLen;
// Held while the dispatcher writes g_kwelAnswer and while it is cleared or copied out.
extern std::mutex g_kwelAnswerLock;
