// The soft phone's line table, the line-event record and its codes, and the event poster.
#pragma once

#include <cstdint>

#include "sipkit/sipkit.h"
#include "system/system.h"

// Line event codes, posted with CTRL_EVENT_SIP (and with CTRL_EVENT_CALLCONTROL by the server's
// call control). Codes 5 to 8, 20 and 21 are not used.
enum {
    CALLEV_OFFERED = 1,
    CALLEV_REPLACED = 2,
    CALLEV_ALERTING = 3,
    CALLEV_CONNECTED = 4,
    CALLEV_SEND_FAILED = 9,
    CALLEV_INVITING = 10,
    CALLEV_REFERRED = 11,
    CALLEV_DISCONNECTED = 12,
    CALLEV_PROCEEDING_TIMEOUT = 13,
    CALLEV_TERMINATED = 14,
    CALLEV_DTMF = 15,
    CALLEV_REQUEST_DONE = 16,
    CALLEV_REINVITE_RCVD = 17,
    CALLEV_HELD = 18,
    CALLEV_REINVITE_FAILED = 19,
    CALLEV_CONF_TARGET = 22,
    CALLEV_UNREGISTERED = 23,
    CALLEV_REGISTERED = 24,
};

constexpr int ZEK_MAX_LINES = 10; // records in the table
constexpr int32_t ZEK_HOLD_PENDING = 1;
constexpr int32_t ZEK_RESUME_PENDING = 2;
constexpr int ZEK_LINE_COUNT = 5; // records in use
constexpr int ZEK_SDP_TEXT_SIZE = 500;
constexpr int ZEK_EVENT_TEXT_CUT = 48; // characters of a posted text that are kept

// One soft-phone line; record i is line i + 1. A line is free while `leg` is null.
struct CallLine {
    RvSipCallLegHandle leg;
    char user[48];
    int32_t status; // last CALLEV_ code stored by the call-state handler, 0 when none
    int32_t codec;  // payload type chosen from the peer's SDP: 0, 8 or 18
    int32_t remoteRtpPort;
    char remoteIp[20];
    char remoteSdp[ZEK_SDP_TEXT_SIZE];
    int32_t localHold;
    int32_t remoteHold;
    int32_t confCount;
    int32_t confLines[10];
    int32_t telEventPt; // the peer's telephone-event payload type, 0 none
    // The own hold or resume re-INVITE in flight (ZEK_HOLD_PENDING, ZEK_RESUME_PENDING), 0 none:
    // its acceptance sets localHold to what was sent rather than flipping it.
    int32_t pendingHold;
    char payloadList[20];
};

struct CallLineTable {
    int32_t lineCount;
    int32_t activeLine; // 0-based, -1 none
    char regUserId[48];
    char regPassword[20];
    int32_t localRtpPort;
    char localIp[16];
    char sdpNormal[ZEK_SDP_TEXT_SIZE]; // written only through ZEK_SDP_Rebuild
    char sdpHold[ZEK_SDP_TEXT_SIZE];   // written only through ZEK_SDP_Rebuild
    CallLine lines[ZEK_MAX_LINES];
};

// A line event on its way to the control window; the control's handler deletes it.
struct CallEventRecord {
    int32_t line;  // 1-based; 0 for the registration
    int32_t event; // CALLEV_ code
    char text[128];
};

extern CallLineTable g_callLines;
// Held around the search for a free line and the write of its `leg`; created by Check.
extern SysMutex* g_linesMutex;
// Holds g_linesMutex (recursive) for a scope. The SIP handlers hold it while they read and
// write the line table, so the control's methods, which hold it likewise, never see a line
// half changed. It is taken before the kit's and the media session's own locks, never after.
class LinesGuard {
  public:
    LinesGuard() { sys_mutex_lock(g_linesMutex); }
    ~LinesGuard() { sys_mutex_unlock(g_linesMutex); }
    LinesGuard(const LinesGuard&) = delete;
    LinesGuard& operator=(const LinesGuard&) = delete;
};
// Status code of the last SIP response received on any call leg.
extern int16_t g_lastRespCode;

// 0-based index of the first line holding `leg`; -1 when none or `leg` is null.
int ZEK_SIPSTACK_FindLine(RvSipCallLegHandle leg);
// 0-based index of the first free line; -1 when every line is busy.
int ZEK_SIPSTACK_FindFreeLine();
// Takes the first free line for `leg` with `status`, under g_linesMutex: its 0-based index, or
// -1 when every line is busy.
int ZEK_SIPSTACK_ClaimFreeLine(RvSipCallLegHandle leg, int32_t status);
int ZEK_SIPSTACK_CountBusyLines();
// Posts a line event to g_control's window; non-zero when posted. Keeps at most the first 48
// characters of `text` (null for none). Without a control nothing is allocated and 0 returned.
int ZEK_SIPSTACK_PostEvent(int32_t line, int32_t event, const char* text);
// g_lastRespCode in decimal (at least 7 bytes).
void ZEK_SIPSTACK_RespCodeText(char* out);
