// Call-control slots, the module 1 handler and its line events.
#include "server/callcontrol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "server/body.h"
#include "server/dispatch.h"
#include "sipstack/lines.h"

int32_t g_ccConnId[KWEL_CC_SLOTS] = {-1, -1, -1, -1, -1};
int32_t g_ccIncoming[KWEL_CC_SLOTS] = {};

namespace {

constexpr int kBindCallControl = 2; // the control's iBindDeviceType for the server's calls

// Offsets of the call-control notification.
constexpr int kCcConnId = 125;
constexpr int kCcEvent = 129;
constexpr int kCcReason = 130;
constexpr int kCcNumber = 132;
constexpr int kCcName = 180;

// Offsets of the connection list.
constexpr int kListCount = 141;
constexpr int kListRecords = 142;

// Length of the text at `p` up to its first zero, at most `room` bytes.
size_t FieldText(const uint8_t* p, int room) {
    return room > 0 ? strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(room)) : 0;
}

// The connection-list answer fills the slots from its records.
void OnConnectionList(const uint8_t* msg, int len) {
    if (len <= kListCount) {
        return;
    }
    int count = KWEL_GetI8(msg + kListCount);
    for (int i = 0; i < count && i < KWEL_CC_SLOTS; i++) {
        const uint8_t* rec = msg + kListRecords + KWEL_CONNINFO_LEN * i;
        if (kListRecords + KWEL_CONNINFO_LEN * (i + 1) > len) {
            break;
        }
        g_ccConnId[i] = KWEL_GetI32(rec);
        g_ccIncoming[i] = KWEL_GetI8(rec + 4);
    }
}

int FindOrTake(int32_t connId, bool* taken) {
    *taken = false;
    int slot = KWEL_CC_FindSlot(connId);
    if (slot < 0) {
        slot = KWEL_CC_AllocSlot();
        if (slot >= 0) {
            g_ccConnId[slot] = connId;
            *taken = true;
        }
    }
    return slot;
}

// A call-control notification becomes a line event of the slot holding its connection.
void OnCcEvent(const uint8_t* msg, int len) {
    if (platform::ControlBindDeviceType() != kBindCallControl) {
        return;
    }
    if (len < kCcNumber) {
        return; // too short to carry its connection, sub-event and reason
    }
    int32_t connId = KWEL_GetI32(msg + kCcConnId);
    int event = KWEL_GetI8(msg + kCcEvent);
    int reason = static_cast<int16_t>(KWEL_GetU16(msg + kCcReason));

    char number[49] = {};
    memcpy(number, msg + kCcNumber, FieldText(msg + kCcNumber, std::min(len, kCcName) - kCcNumber));
    char text[128] = {};
    size_t nameLen = len > kCcName ? FieldText(msg + kCcName, len - kCcName) : 0;
    if (nameLen > 0) {
        int n = static_cast<int>(std::min<size_t>(nameLen, sizeof(text)));
        snprintf(text, sizeof(text), "%.*s:%s", n, reinterpret_cast<const char*>(msg + kCcName),
                 number);
    } else {
        snprintf(text, sizeof(text), "%s", number);
    }

    int slot = -1;
    int code = 0;
    bool taken = false;
    switch (event) {
    case 0:
    case 11:
    case 12:
        slot = FindOrTake(connId, &taken);
        code = CALLEV_INVITING;
        break;
    case 1:
        slot = FindOrTake(connId, &taken);
        if (taken) {
            g_ccIncoming[slot] = 0;
        }
        code = CALLEV_ALERTING;
        break;
    case 2:
    case 8:
    case 10:
        slot = FindOrTake(connId, &taken);
        code = CALLEV_CONNECTED;
        break;
    case 4:
        slot = KWEL_CC_FindSlot(connId);
        code = CALLEV_REINVITE_RCVD;
        break;
    case 7:
        slot = KWEL_CC_AllocSlot();
        if (slot >= 0) {
            g_ccConnId[slot] = connId;
            g_ccIncoming[slot] = 1;
        }
        code = CALLEV_OFFERED;
        break;
    case 14:
        slot = KWEL_CC_FindSlot(connId);
        code = CALLEV_HELD;
        break;
    case 3:
    case 5:
    case 6:
    case 9:
    case 13:
        slot = KWEL_CC_FindSlot(connId);
        if (slot >= 0) {
            g_ccConnId[slot] = -1;
            g_ccIncoming[slot] = 0;
        }
        code = CALLEV_DISCONNECTED;
        snprintf(text, sizeof(text), "%d", reason);
        break;
    default:
        return; // sub-events outside 0 to 14
    }
    if (slot >= 0) {
        KWEL_PostCallCtrlEvent(slot + 1, code, text);
    }
}

} // namespace

int KWEL_CC_AllocSlot() {
    return KWEL_CC_FindSlot(-1); // the first free slot
}

int KWEL_CC_FindSlot(int32_t connId) {
    for (int i = 0; i < KWEL_CC_SLOTS; i++) {
        if (g_ccConnId[i] == connId) {
            return i;
        }
    }
    return -1;
}

void KWEL_CC_ResetSlots() {
    for (int i = 0; i < KWEL_CC_SLOTS; i++) {
        g_ccConnId[i] = -1;
        g_ccIncoming[i] = 0;
    }
}

void KWEL_PostCallCtrlEvent(int32_t line, int32_t event, const char* text) {
    if (g_control.load() == nullptr) {
        return;
    }
    auto* rec = new (std::nothrow) CallEventRecord{};
    if (rec == nullptr) {
        return;
    }
    rec->line = line;
    rec->event = event;
    if (text != nullptr) {
        memcpy(rec->text, text, strnlen(text, sizeof(rec->text) - 1));
    }
    if (!platform::PostControlEvent(CTRL_EVENT_CALLCONTROL, rec)) {
        delete rec;
    }
}

void KWEL_OnCallControlMsg(sys_sock_t /*s*/, const uint8_t* msg, int len) {
    int kind = msg[72];
    int command = msg[76];
    if (kind == KWEL_KIND_NOTIFY && command == KWEL_CMD_CC_EVENT) {
        OnCcEvent(msg, len);
        return;
    }
    if (kind != KWEL_KIND_ANSWER) {
        return;
    }
    switch (command) {
    case 1:
        KWEL_SetAnswerEvent(KWEL_EV_CCBIND, msg, len);
        break;
    case 2:
        KWEL_SetAnswerEvent(KWEL_EV_CCCONNECT, msg, len);
        sys_sleep_us(10000);
        break;
    case 6:
        OnConnectionList(msg, len);
        KWEL_SetAnswerEvent(KWEL_EV_CCCONNINFO, msg, len);
        break;
    case 3:
    case 4:
    case 5:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
        KWEL_SetAnswerEvent(KWEL_EV_COMMON, msg, len);
        break;
    default:
        break;
    }
}
