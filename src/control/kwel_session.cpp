// Server session methods: connect, login, open and close, and the last answer.
#include <cstdio>
#include <cstring>
#ifndef _WIN32
#include <netdb.h>
#endif

#include "port/net.h"

#include "control/control.h"
#include "server/body.h"
#include "server/server.h"
#include "sipstack/sipstack.h"
#include "system/md5.h"

namespace {

constexpr size_t kAddressText = 20; // dotted address: at most 19 characters
constexpr size_t kLoginText = 100;  // user "_" password: at most 99 characters
constexpr size_t kDigestUsed = 15;  // hexadecimal digits of the digest sent as password

// Copies at most size - 1 characters of `src` (null: "") into the cleared field `dst`.
void CopyField(char* dst, size_t size, const char* src) {
    std::memset(dst, 0, size);
    if (src != nullptr)
        std::memcpy(dst, src, strnlen(src, size - 1));
}

// Writes the dotted IPv4 address of `name` into `out`: a dotted address as it stands, else the
// first address the resolver gives. False when there is none.
bool ResolveAddress(const char* name, char out[kAddressText]) {
    char given[kAddressText * 8];
    CopyField(given, sizeof given, name);
    in_addr a{};
    if (inet_pton(AF_INET, given, &a) == 1) {
        CopyField(out, kAddressText, given);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (given[0] == '\0' || getaddrinfo(given, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    a = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    CopyField(out, kAddressText, text);
    return true;
}

} // namespace

LONG Czek_rowanCtrl::KWEL_Connect(const char* cRemoteIp, ULONG iRemotePort) {
    if (KWEL_NET_IsLinked())
        KWEL_NET_Disconnect(); // the mode and time-out return to 0 and 7000
    // A new link is never logged in: a user kept from a lost link needs a new login.
    std::memset(g_kwelUser, 0, sizeof g_kwelUser);
    char address[kAddressText];
    if (!ResolveAddress(cRemoteIp, address))
        return -1;
    KWEL_ClientReset();
    CopyField(g_kwelClient.cRemoteIp, sizeof g_kwelClient.cRemoteIp, address);
    g_kwelClient.iRemotePort = static_cast<int32_t>(iRemotePort);
    int r = KWEL_NET_Connect(&g_kwelClient);
    if (r != 0)
        return r;
    char local[sizeof g_callLines.localIp];
    int port = 0;
    if (sys_sock_getname(g_kwelClient.iSocket.load(), local, sizeof local, &port) == 0)
        CopyField(g_callLines.localIp, sizeof g_callLines.localIp, local);
    return KWEL_NET_StartRecvThread() != nullptr ? 0 : -1;
}

LONG Czek_rowanCtrl::KWEL_Login(const char* cUserId, const char* cPassword) {
    KwelReply reply;
    int r = KWEL_SendAndWait(
        KWEL_EV_LOGIN, false, [&](sys_sock_t s) { return KWEL_REQ_Login(s, cUserId, cPassword); },
        &reply);
    return reply.len > KWEL_HEADER_LEN ? KWEL_GetI8(reply.msg + KWEL_HEADER_LEN) : r;
}

LONG Czek_rowanCtrl::KWEL_Close() {
    KWEL_ClearAnswer(g_kwelAnswer);
    int r = KWEL_NET_Disconnect();
    Close();
    return r;
}

LONG Czek_rowanCtrl::KWEL_Open(const char* cRemoteIp, LONG iZEKServerPort, const char* cUserId,
                               const char* cUserPassword, LONG iOpenSoftPhone) {
    if (cUserId == nullptr || cUserPassword == nullptr)
        return -10;
    KWEL_CC_ResetSlots();
    char address[kAddressText];
    if (!ResolveAddress(cRemoteIp, address))
        return -1;
    if (KWEL_Connect(address, static_cast<ULONG>(iZEKServerPort)) != 0) {
        KWEL_Close();
        return -1;
    }
    CopyField(g_callLines.regUserId, sizeof g_callLines.regUserId, cUserId);
    CopyField(g_callLines.regPassword, sizeof g_callLines.regPassword, cUserPassword);
    CopyField(g_b2buaIp, sizeof g_b2buaIp, address);
    CopyField(g_kwelUser, sizeof g_kwelUser, cUserId);

    char password[33];
    if (g_kwelEncrypt != 0) {
        char login[kLoginText] = {};
        std::snprintf(login, sizeof login, "%s_%s", cUserId, cUserPassword);
        MD5_String(login, password);
        password[kDigestUsed] = '\0';
    } else {
        CopyField(password, sizeof password, cUserPassword);
    }
    int r = KWEL_Login(cUserId, password);
    if (r != 0) {
        KWEL_Close();
        return r == -1 ? -1 : -2;
    }
    if (iOpenSoftPhone != 0 && Open(5) != 0)
        return -3;
    return 0;
}

LONG Czek_rowanCtrl::KWEL_CopyCurAnswerMsg(ULONG_PTR pMsg) {
    if (pMsg == 0)
        return -1;
    KWEL_CopyAnswer(reinterpret_cast<uint8_t*>(pMsg), g_kwelAnswer);
    return 0;
}

ULONG_PTR Czek_rowanCtrl::KWEL_GetCurAnswerMsg() {
    return reinterpret_cast<ULONG_PTR>(g_kwelAnswer);
}
