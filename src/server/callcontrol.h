// Remote call control: the five slots that map server connection ids to lines 1 to 5, the
// call-control line events, and the module 1 answers that carry data.
#pragma once

#include <cstdint>

#include "system/system.h"

constexpr int KWEL_CC_SLOTS = 5;
constexpr int KWEL_CMD_CC_EVENT = 128; // call-control notification of module 1
constexpr int KWEL_CONNINFO_LEN = 54;  // one record of the connection list

extern int32_t g_ccConnId[KWEL_CC_SLOTS];   // -1 = free
extern int32_t g_ccIncoming[KWEL_CC_SLOTS]; // 1 when the server offered the connection

int KWEL_CC_AllocSlot();
int KWEL_CC_FindSlot(int32_t connId);
void KWEL_CC_ResetSlots();

// Posts a line event (CTRL_EVENT_CALLCONTROL) with at most 127 characters of `text` (null for
// none). Without a control nothing is allocated; a record whose post fails is freed.
void KWEL_PostCallCtrlEvent(int32_t line, int32_t event, const char* text);
