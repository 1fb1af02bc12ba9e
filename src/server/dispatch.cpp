// Reply dispatch: answers and notifications by module, the answer events and the posts for
// OnKWELMsg.
#include "server/dispatch.h"

#include <cstring>
#include <mutex>
#include <new>

#include "server/body.h"
#include "server/framing.h"
#include "server/link.h"
#include "sipstack/sipstack.h"

uint8_t g_kwelAnswer[KWEL_MAX_MSG];
uint8_t g_kwelNotify[KWEL_MAX_MSG];
int g_kwelAnswerLen = 0;
std::mutex g_kwelAnswerLock;

platform::Event* g_evKwelCommon = nullptr;
platform::Event* g_evKwelLogin = nullptr;
platform::Event* g_evKwelFriendList = nullptr;
platform::Event* g_evKwelMailList = nullptr;
platform::Event* g_evKwelMailGet = nullptr;
platform::Event* g_evKwelMailCount = nullptr;
platform::Event* g_evKwelMailSend = nullptr;
platform::Event* g_evKwelConfQuery = nullptr;
platform::Event* g_evKwelCfgFile = nullptr;
platform::Event* g_evKwelCcBind = nullptr;
platform::Event* g_evKwelCcConnInfo = nullptr;
platform::Event* g_evKwelConfCreate = nullptr;
platform::Event* g_evKwelCcConnect = nullptr;

namespace {

bool IsAnswer(const uint8_t* msg) {
    return msg[72] == KWEL_KIND_ANSWER;
}

// Login (and keep-alive) answer: result at 77, the B2BUA's SIP port at 78. A message too short
// to carry the result counts as refused.
void OnLoginAnswer(const uint8_t* msg, int len) {
    if (len < 78 || msg[77] != 0) {
        return;
    }
    KWEL_StartKeepAlive();
    if (len >= 80) {
        g_b2buaPort = KWEL_GetU16(msg + 78);
    }
}

} // namespace

void KWEL_FreePostRecord(KwelPostRecord* rec) {
    if (rec != nullptr) {
        delete[] rec->pMsg;
        delete rec;
    }
}

void KWEL_PostServerMsg(sys_sock_t s, int module, int command, int len, const uint8_t* msg) {
    if (g_control.load() == nullptr) {
        return;
    }
    int n = (msg != nullptr && len > 0) ? len : 0;
    auto* rec = new (std::nothrow) KwelPostRecord{};
    uint8_t* copy = new (std::nothrow) uint8_t[n];
    if (rec == nullptr || copy == nullptr) {
        delete rec;
        delete[] copy;
        return;
    }
    if (n > 0) {
        memcpy(copy, msg, static_cast<size_t>(n));
    }
    rec->pSocket = static_cast<uint32_t>(s);
    rec->iMsgType = module;
    rec->iMsgID = command;
    rec->iMsgLen = n;
    rec->pMsg = copy;
    if (!platform::PostControlEvent(CTRL_EVENT_KWEL, rec)) {
        KWEL_FreePostRecord(rec);
    }
}

int KWEL_ClearAnswer(uint8_t* buf) {
    if (buf == g_kwelAnswer) {
        std::lock_guard<std::mutex> lock(g_kwelAnswerLock);
        memset(buf, 0, KWEL_MAX_MSG);
        g_kwelAnswerLen = 0;
    } else if (buf != nullptr) {
        memset(buf, 0, KWEL_MAX_MSG);
    }
    return 0;
}

void KWEL_CopyAnswer(uint8_t* dst, const uint8_t* src) {
    if (dst == nullptr || src == nullptr) {
        return;
    }
    if (src == g_kwelAnswer) {
        std::lock_guard<std::mutex> lock(g_kwelAnswerLock);
        memcpy(dst, src, KWEL_MAX_MSG);
    } else {
        memcpy(dst, src, KWEL_MAX_MSG);
    }
}

void KWEL_OnUserMsg(sys_sock_t /*s*/, const uint8_t* msg, int len) {
    if (!IsAnswer(msg)) {
        return;
    }
    switch (msg[76]) {
    case 1:
        OnLoginAnswer(msg, len);
        KWEL_SetAnswerEvent(KWEL_EV_LOGIN, msg, len);
        break;
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 9:
    case 10:
        KWEL_SetAnswerEvent(KWEL_EV_COMMON, msg, len);
        break;
    case 5:
        KWEL_SetAnswerEvent(KWEL_EV_FRIENDLIST, msg, len);
        break;
    case 8:
        KWEL_SetAnswerEvent(KWEL_EV_CFGFILE, msg, len);
        break;
    default:
        break;
    }
}

void KWEL_OnConfMsg(sys_sock_t /*s*/, const uint8_t* msg, int len) {
    if (!IsAnswer(msg)) {
        return;
    }
    int command = msg[76];
    if (command == 2) {
        KWEL_SetAnswerEvent(KWEL_EV_CONFCREATE, msg, len);
    } else if (command >= 3 && command <= 9) {
        KWEL_SetAnswerEvent(KWEL_EV_COMMON, msg, len);
    } else if (command == 12) {
        KWEL_SetAnswerEvent(KWEL_EV_CONFQUERY, msg, len);
    }
}

void KWEL_OnPostOfficeMsg(sys_sock_t /*s*/, const uint8_t* msg, int len) {
    if (!IsAnswer(msg)) {
        return;
    }
    switch (msg[76]) {
    case 1:
        KWEL_SetAnswerEvent(KWEL_EV_MAILLIST, msg, len);
        break;
    case 2:
    case 3:
    case 4:
        KWEL_SetAnswerEvent(KWEL_EV_COMMON, msg, len);
        break;
    case 5:
        KWEL_SetAnswerEvent(KWEL_EV_MAILGET, msg, len);
        break;
    case 6:
    case 7:
        KWEL_SetAnswerEvent(KWEL_EV_MAILSEND, msg, len);
        break;
    case 8:
        KWEL_SetAnswerEvent(KWEL_EV_MAILCOUNT, msg, len);
        break;
    default:
        break;
    }
}

void KWEL_OnModule4Msg(sys_sock_t /*s*/, const uint8_t* msg, int len) {
    if (IsAnswer(msg) && msg[76] >= 1 && msg[76] <= 4) {
        KWEL_SetAnswerEvent(KWEL_EV_COMMON, msg, len);
    }
}

void KWEL_OnConfigMsg(sys_sock_t /*s*/, const uint8_t* msg, int len) {
    if (!IsAnswer(msg)) {
        return;
    }
    if (msg[76] == 1) {
        KWEL_SetAnswerEvent(KWEL_EV_COMMON, msg, len);
    } else if (msg[76] == 2) {
        KWEL_SetAnswerEvent(KWEL_EV_CFGFILE, msg, len);
    }
}

void KWEL_OnProcessControlMsg(sys_sock_t /*s*/, const uint8_t* msg, int len) {
    if (IsAnswer(msg) && (msg[76] == 1 || msg[76] == 2)) {
        KWEL_SetAnswerEvent(KWEL_EV_COMMON, msg, len);
    }
}

void KWEL_NET_DispatchMsg(sys_sock_t s, const uint8_t* msg, int len) {
    if (msg == nullptr || len < KWEL_HEADER_LEN || len > KWEL_MAX_MSG) {
        return;
    }
    int kind = msg[72];
    int module = msg[75];
    int command = msg[76];
    if (kind == KWEL_KIND_ANSWER) {
        std::lock_guard<std::mutex> lock(g_kwelAnswerLock);
        memcpy(g_kwelAnswer, msg, static_cast<size_t>(len));
        g_kwelAnswerLen = len;
    } else if (kind == KWEL_KIND_NOTIFY) {
        memcpy(g_kwelNotify, msg, static_cast<size_t>(len));
    }
    switch (module) {
    case KWEL_MOD_USER:
        KWEL_OnUserMsg(s, msg, len);
        break;
    case KWEL_MOD_CALLCONTROL:
        KWEL_OnCallControlMsg(s, msg, len);
        break;
    case KWEL_MOD_CONF:
        KWEL_OnConfMsg(s, msg, len);
        break;
    case KWEL_MOD_POSTOFFICE:
        KWEL_OnPostOfficeMsg(s, msg, len);
        break;
    case KWEL_MOD_4:
        KWEL_OnModule4Msg(s, msg, len);
        break;
    case KWEL_MOD_CONFIG:
        KWEL_OnConfigMsg(s, msg, len);
        break;
    case KWEL_MOD_PROCESSCONTROL:
        KWEL_OnProcessControlMsg(s, msg, len);
        break;
    default:
        return; // unknown modules are kept in the buffers but not posted
    }
    // The post is made from the received message itself: a waiting method may already have
    // cleared the answer buffer.
    if (kind == KWEL_KIND_ANSWER || kind == KWEL_KIND_NOTIFY) {
        KWEL_PostServerMsg(s, module, command, len, msg);
    }
}
