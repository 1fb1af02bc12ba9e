// The 13 answer events of the server client, in the control's order of creation, with the names
// the tests use, for the test fixture and the fuzz harness that stand in for the control.
#pragma once

#include "server/dispatch.h"

namespace kweltest {

struct AnswerEvent {
    platform::Event** slot;
    const char* name;
};

inline const AnswerEvent kAnswerEvents[] = {
    {&g_evKwelCommon, "Common"},         {&g_evKwelLogin, "Login"},
    {&g_evKwelFriendList, "FriendList"}, {&g_evKwelMailList, "MailList"},
    {&g_evKwelMailGet, "MailGet"},       {&g_evKwelMailCount, "MailCount"},
    {&g_evKwelMailSend, "MailSend"},     {&g_evKwelConfQuery, "ConfQuery"},
    {&g_evKwelCfgFile, "CfgFile"},       {&g_evKwelCcBind, "CcBind"},
    {&g_evKwelCcConnInfo, "CcConnInfo"}, {&g_evKwelConfCreate, "ConfCreate"},
    {&g_evKwelCcConnect, "CcConnect"},
};
constexpr size_t kAnswerEventCount = sizeof(kAnswerEvents) / sizeof(kAnswerEvents[0]);

} // namespace kweltest
