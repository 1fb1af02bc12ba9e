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

// Sets one of the answer events; a null event is skipped.
inline void KWEL_SetAnswerEvent(platform::Event* ev) {
    if (ev != nullptr) {
        ev->Set();
    }
}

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
