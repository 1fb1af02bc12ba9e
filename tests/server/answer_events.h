// The 13 answer-event pointers of the server client, in the control's order of creation, for
// the test fixture and the fuzz harness that stand in for the control.
#pragma once

#include "server/dispatch.h"

namespace kweltest {

inline platform::Event** const kAnswerEvents[] = {
    &g_evKwelCommon,   &g_evKwelLogin,     &g_evKwelFriendList, &g_evKwelMailList,
    &g_evKwelMailGet,  &g_evKwelMailCount, &g_evKwelMailSend,   &g_evKwelConfQuery,
    &g_evKwelCfgFile,  &g_evKwelCcBind,    &g_evKwelCcConnInfo, &g_evKwelConfCreate,
    &g_evKwelCcConnect};
constexpr size_t kAnswerEventCount = sizeof(kAnswerEvents) / sizeof(kAnswerEvents[0]);

} // namespace kweltest
