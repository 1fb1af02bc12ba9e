// The answer events by index and the copy of the last answer each of them keeps.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "server/dispatch.h"
#include "server/framing.h"

namespace {

platform::Event** const kEventSlots[KWEL_EV_COUNT] = {
    &g_evKwelCommon,    &g_evKwelLogin,     &g_evKwelFriendList, &g_evKwelMailList,
    &g_evKwelMailGet,   &g_evKwelMailCount, &g_evKwelMailSend,   &g_evKwelConfQuery,
    &g_evKwelCfgFile,   &g_evKwelCcBind,    &g_evKwelCcConnInfo, &g_evKwelConfCreate,
    &g_evKwelCcConnect,
};

// One event's copy and the expectation of the request that waits on it.
struct AnswerCopy {
    std::mutex lock;
    int len = 0;
    bool expecting = false;
    bool matched = false; // the copy is the expected answer
    int type = 0;
    int id = 0;
    uint8_t msg[KWEL_MAX_MSG] = {};
};

AnswerCopy g_copies[KWEL_EV_COUNT];

bool Valid(int ev) {
    return ev >= 0 && ev < KWEL_EV_COUNT;
}

int CopyOut(const AnswerCopy& c, uint8_t* dst, int cap) {
    if (dst != nullptr && cap > 0) {
        memcpy(dst, c.msg, static_cast<size_t>(std::min(c.len, cap)));
    }
    return c.len;
}

} // namespace

platform::Event* KWEL_AnswerEvent(int ev) {
    return Valid(ev) ? *kEventSlots[ev] : nullptr;
}

void KWEL_SetAnswerEvent(int ev, const uint8_t* msg, int len) {
    if (!Valid(ev)) {
        return;
    }
    if (msg != nullptr && len >= KWEL_HEADER_LEN && len <= KWEL_MAX_MSG) {
        AnswerCopy& c = g_copies[ev];
        std::lock_guard<std::mutex> lock(c.lock);
        if (!c.matched) {
            memcpy(c.msg, msg, static_cast<size_t>(len));
            c.len = len;
            c.matched = c.expecting && msg[75] == c.type && msg[76] == c.id;
        }
    }
    platform::Event* e = *kEventSlots[ev];
    if (e != nullptr) {
        e->Set();
    }
}

void KWEL_ExpectAnswer(int ev, int type, int id) {
    if (Valid(ev)) {
        AnswerCopy& c = g_copies[ev];
        std::lock_guard<std::mutex> lock(c.lock);
        c.expecting = true;
        c.matched = false;
        c.type = type;
        c.id = id;
    }
}

void KWEL_EndExpect(int ev) {
    if (Valid(ev)) {
        AnswerCopy& c = g_copies[ev];
        std::lock_guard<std::mutex> lock(c.lock);
        c.expecting = false;
        c.matched = false;
    }
}

int KWEL_TakeExpected(int ev, uint8_t* dst, int cap) {
    if (!Valid(ev)) {
        return 0;
    }
    AnswerCopy& c = g_copies[ev];
    std::lock_guard<std::mutex> lock(c.lock);
    return c.matched ? CopyOut(c, dst, cap) : 0;
}

int KWEL_ReadEventAnswer(int ev, uint8_t* dst, int cap) {
    if (!Valid(ev)) {
        return 0;
    }
    AnswerCopy& c = g_copies[ev];
    std::lock_guard<std::mutex> lock(c.lock);
    return CopyOut(c, dst, cap);
}
