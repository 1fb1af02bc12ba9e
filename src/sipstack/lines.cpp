// Line lookups and the line-event poster.
#include "sipstack/lines.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

CallLineTable g_callLines;
SysMutex* g_linesMutex = nullptr;
int16_t g_lastRespCode = 0;

static int LineCount() {
    int n = g_callLines.lineCount;
    if (n < 0)
        return 0;
    return n > ZEK_MAX_LINES ? ZEK_MAX_LINES : n;
}

int ZEK_SIPSTACK_FindLine(RvSipCallLegHandle leg) {
    if (leg == nullptr)
        return -1;
    for (int i = 0; i < LineCount(); i++) {
        if (g_callLines.lines[i].leg == leg)
            return i;
    }
    return -1;
}

int ZEK_SIPSTACK_FindFreeLine() {
    for (int i = 0; i < LineCount(); i++) {
        if (g_callLines.lines[i].leg == nullptr)
            return i;
    }
    return -1;
}

int ZEK_SIPSTACK_ClaimFreeLine(RvSipCallLegHandle leg, int32_t status) {
    sys_mutex_lock(g_linesMutex);
    int i = ZEK_SIPSTACK_FindFreeLine();
    if (i >= 0) {
        g_callLines.lines[i].leg = leg;
        g_callLines.lines[i].status = status;
    }
    sys_mutex_unlock(g_linesMutex);
    return i;
}

int ZEK_SIPSTACK_CountBusyLines() {
    int busy = 0;
    for (int i = 0; i < LineCount(); i++) {
        if (g_callLines.lines[i].leg != nullptr)
            busy++;
    }
    return busy;
}

int ZEK_SIPSTACK_PostEvent(int32_t line, int32_t event, const char* text) {
    if (g_control.load() == nullptr)
        return 0;
    auto* rec = new (std::nothrow) CallEventRecord{};
    if (rec == nullptr)
        return 0;
    rec->line = line;
    rec->event = event;
    if (text != nullptr)
        std::memcpy(rec->text, text, strnlen(text, ZEK_EVENT_TEXT_CUT));
    if (!platform::PostControlEvent(CTRL_EVENT_SIP, rec)) {
        delete rec;
        return 0;
    }
    return 1;
}

void ZEK_SIPSTACK_RespCodeText(char* out) {
    std::snprintf(out, 7, "%d", static_cast<int>(g_lastRespCode));
}
