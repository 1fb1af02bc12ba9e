// Registration: the REGISTER texts, the refresh timer and the register client's reports.
#include "sipstack/register.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "sipstack/host.h"
#include "sipstack/lines.h"
#include "system/system.h"

int32_t g_regPeriodMs = 20000;

namespace {

constexpr int kDefaultPeriodMs = 20000;
constexpr int64_t kMinPeriodMs = 1000;
constexpr int64_t kMaxPeriodMs = 0x7FFFFFFF;
constexpr int kTextSize = 256;
// How long StopRegister waits for the removal's final answer (one challenge included).
constexpr auto kRemovalWait = std::chrono::seconds(4);

// One register client at a time, whichever thread acts: every sequence that reads and replaces
// g_regClient runs under this lock, and so does the bookkeeping below.
std::mutex g_regMutex;
// Clients whose loss was posted already: their Terminated report posts nothing more.
std::set<RvSipRegClientHandle> g_regLossPosted;
// The client of the removal REGISTER while StopRegister waits for its final answer.
RvSipRegClientHandle g_regRemoval = nullptr;
int g_regRemovalChallenges = 0;
std::condition_variable g_regRemovalEnded;

// The Contact text of our binding with the given expiry.
void ContactText(char* out, const char* user, int expires) {
    std::snprintf(out, kTextSize, "Contact:sip:%s@%s:%d;expires=%d", user,
                  g_sipStackCfg.localUdpAddress, static_cast<int>(g_sipStackCfg.localUdpPort),
                  expires);
}

// Whether the Contact's URI is our binding: our user at our SIP address and port (a port left
// out means 5060).
bool IsOwnContact(RvSipContactHeaderHandle contact) {
    RvSipAddressHandle addr = RvSipContactHeaderGetAddrSpec(contact);
    if (addr == nullptr)
        return false;
    char user[64] = "";
    char host[64] = "";
    RvUint len = 0;
    if (RvSipAddrUrlGetUser(addr, user, sizeof user, &len) != 0 ||
        RvSipAddrUrlGetHost(addr, host, sizeof host, &len) != 0)
        return false;
    RvInt32 port = RvSipAddrUrlGetPortNum(addr);
    if (port < 0)
        port = 5060;
    return std::strcmp(user, g_callLines.regUserId) == 0 &&
           std::strcmp(host, g_sipStackCfg.localUdpAddress) == 0 &&
           port == static_cast<RvInt32>(g_sipStackCfg.localUdpPort);
}

bool ContactExpires(RvSipContactHeaderHandle contact, RvUint32* seconds) {
    RvSipExpiresHeaderHandle exp = RvSipContactHeaderGetExpires(contact);
    return exp != nullptr && RvSipExpiresHeaderGetDeltaSeconds(exp, seconds) == 0;
}

} // namespace

int ZEK_SIPSTACK_Register(const char* userId, std::atomic<RvSipRegClientHandle>* client) {
    char user[sizeof g_callLines.regUserId];
    std::snprintf(user, sizeof user, "%.*s", static_cast<int>(sizeof user - 1), userId);
    RvSipRegClientHandle h = nullptr;
    if (RvSipRegClientMgrCreateRegClient(g_regClientMgr, nullptr, &h) != 0 || h == nullptr)
        return -1;
    *client = h;

    const int port = g_b2buaPort;
    char ip[sizeof g_b2buaIp];
    std::snprintf(ip, sizeof ip, "%.*s", static_cast<int>(sizeof ip - 1), g_b2buaIp);
    char from[kTextSize];
    char to[kTextSize];
    char contact[kTextSize];
    char registrar[kTextSize];
    std::snprintf(from, sizeof from, "From:\"MELRO:ZEK_%s\"<sip:%s@%s>", user, user, ip);
    if (port == 5060) {
        std::snprintf(to, sizeof to, "To:\"MELRO:ZEK_%s\"<sip:%s@%s>", user, user, ip);
        std::snprintf(registrar, sizeof registrar, "sip:%s", ip);
    } else {
        std::snprintf(to, sizeof to, "To:\"MELRO:ZEK_%s\"<sip:%s@%s:%d>", user, user, ip, port);
        std::snprintf(registrar, sizeof registrar, "sip:%s:%d", ip, port);
    }
    ContactText(contact, user, 3600);

    RvSipPartyHeaderHandle hFrom = nullptr;
    RvSipPartyHeaderHandle hTo = nullptr;
    RvSipContactHeaderHandle hContact = nullptr;
    RvSipAddressHandle hRegistrar = nullptr;
    if (RvSipRegClientGetNewPartyHeaderHandle(h, &hFrom) != 0 ||
        RvSipRegClientGetNewPartyHeaderHandle(h, &hTo) != 0 ||
        RvSipRegClientGetNewContactHeaderHandle(h, &hContact) != 0 ||
        RvSipPartyHeaderParse(hFrom, RV_FALSE, from) != 0 ||
        RvSipPartyHeaderParse(hTo, RV_TRUE, to) != 0 ||
        RvSipContactHeaderParse(hContact, contact) != 0 ||
        RvSipRegClientSetFromHeader(h, hFrom) != 0 || RvSipRegClientSetToHeader(h, hTo) != 0 ||
        RvSipRegClientSetContactHeader(h, hContact) != 0 ||
        RvSipRegClientGetNewAddressHandle(h, RVSIP_ADDRTYPE_URL, &hRegistrar) != 0 ||
        RvSipAddrParse(hRegistrar, registrar) != 0 ||
        RvSipRegClientSetRegistrar(h, hRegistrar) != 0)
        return -1;
    return RvSipRegClientRegister(h) == 0 ? 0 : -1;
}

int ZEK_SIPSTACK_Unregister(const char* userId, std::atomic<RvSipRegClientHandle>* client) {
    char user[sizeof g_callLines.regUserId];
    std::snprintf(user, sizeof user, "%.*s", static_cast<int>(sizeof user - 1), userId);
    char contact[kTextSize];
    ContactText(contact, user, 0);
    RvSipRegClientHandle h = *client;
    RvSipContactHeaderHandle first = RvSipRegClientGetFirstContactHeader(h);
    if (first == nullptr)
        return -1;
    if (RvSipContactHeaderParse(first, contact) != 0)
        return -1;
    return RvSipRegClientRegister(h) == 0 ? 0 : -1;
}

int ZEK_SIPSTACK_StartRegister() {
    g_sipEventsEnabled = 1;
    std::lock_guard<std::mutex> lock(g_regMutex);
    RvSipRegClientHandle old = g_regClient.exchange(nullptr);
    if (old != nullptr)
        RvSipRegClientTerminate(old);
    return ZEK_SIPSTACK_Register(g_callLines.regUserId, &g_regClient);
}

int ZEK_SIPSTACK_StopRegister() {
    try {
        if (g_sipEventsEnabled == 1) {
            // Events go off first: the answer to the removal and the client's Terminated report
            // are handled on the SIP thread and must post nothing.
            g_sipEventsEnabled = 0;
            std::unique_lock<std::mutex> lock(g_regMutex);
            if (g_regClient.load() != nullptr) {
                bool sent = ZEK_SIPSTACK_Unregister(g_callLines.regUserId, &g_regClient) == 0;
                RvSipRegClientHandle h = g_regClient.exchange(nullptr);
                // The removal's client lives until its final answer (a challenge is answered
                // once), for a few seconds at most, while the SIP thread runs its passes.
                if (sent && h != nullptr && g_sipRunning == 1) {
                    g_regRemoval = h;
                    g_regRemovalChallenges = 0;
                    g_regRemovalEnded.wait_for(lock, kRemovalWait,
                                               [h] { return g_regRemoval != h; });
                    g_regRemoval = nullptr;
                }
                if (h != nullptr)
                    RvSipRegClientTerminate(h);
                ZEK_SIPSTACK_PostEvent(0, CALLEV_UNREGISTERED, "");
            }
        }
    } catch (...) {
        return -1;
    }
    return 0;
}

int ZEK_SIPSTACK_GetExpires(RvSipRegClientHandle client, char* text) {
    text[0] = '\0';
    RvSipMsgHandle msg = nullptr;
    if (RvSipRegClientGetReceivedMsg(client, &msg) != 0 || msg == nullptr)
        return 0;

    // Our own binding's expiry first: a registrar lists every binding of the user.
    bool found = false;
    RvUint32 seconds = 0;
    RvSipHeaderListElemHandle elem = nullptr;
    auto* contact = static_cast<RvSipContactHeaderHandle>(
        RvSipMsgGetHeaderByType(msg, RVSIP_HEADERTYPE_CONTACT, RVSIP_FIRST_HEADER, &elem));
    RvSipContactHeaderHandle firstContact = contact;
    while (contact != nullptr && !found) {
        found = IsOwnContact(contact) && ContactExpires(contact, &seconds);
        contact = static_cast<RvSipContactHeaderHandle>(
            RvSipMsgGetHeaderByType(msg, RVSIP_HEADERTYPE_CONTACT, RVSIP_NEXT_HEADER, &elem));
    }
    if (!found) {
        elem = nullptr;
        auto* expires = static_cast<RvSipExpiresHeaderHandle>(
            RvSipMsgGetHeaderByType(msg, RVSIP_HEADERTYPE_EXPIRES, RVSIP_FIRST_HEADER, &elem));
        found = expires != nullptr && RvSipExpiresHeaderGetDeltaSeconds(expires, &seconds) == 0;
    }
    if (!found && firstContact != nullptr)
        found = ContactExpires(firstContact, &seconds);
    if (found && seconds > 0)
        std::snprintf(text, 12, "%u", static_cast<unsigned>(seconds));
    return 0;
}

namespace {

// A report of the removal's client, handled whether events are on or off: a first challenge is
// answered; any other final state ends the wait of StopRegister. false for other clients.
bool OnRemovalReport(RvSipRegClientHandle client, RvSipRegClientState state) {
    std::lock_guard<std::mutex> lock(g_regMutex);
    if (client == nullptr || client != g_regRemoval)
        return false;
    if (state == RVSIP_REG_CLIENT_STATE_REGISTERING)
        return true;
    if (state == RVSIP_REG_CLIENT_STATE_UNAUTHENTICATED && g_regRemovalChallenges++ == 0 &&
        RvSipRegClientAuthenticate(client) == 0)
        return true;
    g_regRemoval = nullptr;
    g_regRemovalEnded.notify_all();
    return true;
}

} // namespace

void ZEK_SIPSTACK_OnRegStateChanged(RvSipRegClientHandle client, RvSipAppRegClientHandle,
                                    RvSipRegClientState state, RvSipRegClientStateChangeReason) {
    if (OnRemovalReport(client, state))
        return;
    bool lossPosted = false;
    if (state == RVSIP_REG_CLIENT_STATE_TERMINATED) {
        std::lock_guard<std::mutex> lock(g_regMutex);
        lossPosted = g_regLossPosted.erase(client) > 0;
    }
    if (!g_sipEventsEnabled)
        return;
    switch (state) {
    case RVSIP_REG_CLIENT_STATE_TERMINATED:
        if (!lossPosted)
            ZEK_SIPSTACK_PostEvent(0, CALLEV_UNREGISTERED, "");
        break;
    case RVSIP_REG_CLIENT_STATE_UNAUTHENTICATED:
        RvSipRegClientAuthenticate(client);
        break;
    case RVSIP_REG_CLIENT_STATE_REGISTERED: {
        char expires[12];
        ZEK_SIPSTACK_GetExpires(client, expires);
        if (expires[0] != '\0') {
            // In 64 bits and within the timer's range: a long expiry must not wrap.
            int64_t ms = std::strtoll(expires, nullptr, 10) * 800;
            if (ms < kMinPeriodMs)
                ms = kMinPeriodMs;
            if (ms > kMaxPeriodMs)
                ms = kMaxPeriodMs;
            g_regPeriodMs = static_cast<int32_t>(ms);
        } else {
            g_regPeriodMs = kDefaultPeriodMs;
        }
        ZEK_SIPSTACK_PostEvent(0, CALLEV_REGISTERED, "");
        break;
    }
    case RVSIP_REG_CLIENT_STATE_FAILED:
    case RVSIP_REG_CLIENT_STATE_MSG_SEND_FAILURE: {
        // Only the reporting client ends. When it held the registration, its loss is posted
        // now and its Terminated report posts nothing more; an older client's loss is posted
        // by its own Terminated report.
        bool current = false;
        {
            std::lock_guard<std::mutex> lock(g_regMutex);
            RvSipRegClientHandle expected = client;
            current = g_regClient.compare_exchange_strong(expected, nullptr);
            if (current && RvSipRegClientTerminate(client) == 0)
                g_regLossPosted.insert(client);
            else if (!current)
                RvSipRegClientTerminate(client);
        }
        if (current)
            ZEK_SIPSTACK_PostEvent(0, CALLEV_UNREGISTERED, "");
        break;
    }
    default:
        break;
    }
}

void ZEK_SIPSTACK_OnRegTimer(TIMER_NodeHandle node, RvUint32 context) {
    std::unique_lock<std::mutex> lock(g_regMutex);
    // While a removal is on its way no new registration starts.
    if ((context >> 16) == 0 && g_sipRunning == 1 && g_regRemoval == nullptr) {
        RvSipRegClientHandle h = g_regClient;
        if (h == nullptr) {
            ZEK_SIPSTACK_Register(g_callLines.regUserId, &g_regClient);
        } else if (RvSipRegClientRegister(h) != 0) {
            if (g_regClient.compare_exchange_strong(h, nullptr))
                RvSipRegClientTerminate(h);
            ZEK_SIPSTACK_Register(g_callLines.regUserId, &g_regClient);
        }
    }
    lock.unlock();
    ZEK_SIPSTACK_TimerRelease(node);
    g_regTimer = ZEK_SIPSTACK_TimerStart(ZEK_SIPSTACK_OnRegTimer, 1, g_regPeriodMs);
}

void ZEK_SIPSTACK_OnGetCredentials(RvSipAuthenticatorHandle, RvSipAppAuthenticatorHandle,
                                   RPOOL_Ptr*, RPOOL_Ptr* userName, RPOOL_Ptr* password) {
    // Copies that are NUL-terminated whatever the container left in the fields.
    char user[sizeof g_callLines.regUserId];
    char pass[sizeof g_callLines.regPassword];
    std::snprintf(user, sizeof user, "%.*s", static_cast<int>(sizeof user - 1),
                  g_callLines.regUserId);
    std::snprintf(pass, sizeof pass, "%.*s", static_cast<int>(sizeof pass - 1),
                  g_callLines.regPassword);
    RPOOL_AppendFromExternal(userName->hPool, userName->hPage, user,
                             static_cast<RvInt32>(std::strlen(user)) + 1, &userName->offset);
    RPOOL_AppendFromExternal(password->hPool, password->hPage, pass,
                             static_cast<RvInt32>(std::strlen(pass)) + 1, &password->offset);
    std::memset(pass, 0, sizeof pass);
}

void ZEK_SIPSTACK_OnMD5Auth(RvSipAuthenticatorHandle, RvSipAppAuthenticatorHandle, RPOOL_Ptr* input,
                            RvUint32 length, RPOOL_Ptr* output) {
    // The whole input, however long: the digest strings carry the server's nonce.
    if (length > 0x7FFFFFFFu)
        return; // nothing appended: the stack fails the request
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    if (length > 0 && RPOOL_CopyToExternal(input->hPool, input->hPage, input->offset, text.data(),
                                           static_cast<RvInt32>(length)) != 0)
        return; // nothing appended: the stack fails the request
    char digest[33];
    MD5_String(text.data(), digest);
    RPOOL_AppendFromExternal(output->hPool, output->hPage, digest, sizeof digest, &output->offset);
}
