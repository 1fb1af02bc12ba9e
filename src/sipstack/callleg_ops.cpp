// Call-leg operations: the SIP texts of one call and the kit calls that send them.
#include "sipstack/callleg_ops.h"

#include <cstdio>

#include "sipstack/host.h"
#include "sipstack/msgaccess.h"

namespace {

constexpr int kHeaderSize = 256;
// The methods of our Allow headers, one header each, in this order.
constexpr const char* kAllow[] = {"UPDATE", "INVITE", "ACK",       "CANCEL", "BYE",
                                  "REFER",  "NOTIFY", "SUBSCRIBE", "INFO"};

// snprintf into a fixed buffer; false when the text did not fit whole.
template <typename... Args> bool Format(char* out, int size, const char* fmt, Args... args) {
    int n = std::snprintf(out, static_cast<size_t>(size), fmt, args...);
    return n >= 0 && n < size;
}

bool FromText(char* out, const char* user, const char* display) {
    if (display != nullptr && display[0] != '\0')
        return Format(out, kHeaderSize, "From: \"%s\"<sip:%s@%s>", display, user, g_b2buaIp);
    return Format(out, kHeaderSize, "From: <sip:%s@%s>", user, g_b2buaIp);
}

// A new party header of the leg holding the parsed text.
bool NewParty(RvSipCallLegHandle leg, RvBool to, const char* text, RvSipPartyHeaderHandle* out) {
    *out = nullptr;
    return RvSipCallLegGetNewPartyHeaderHandle(leg, out) == 0 && *out != nullptr &&
           RvSipPartyHeaderParse(*out, to, text) == 0;
}

int SetFromAndTo(RvSipCallLegHandle leg, const char* fromText, const char* toText) {
    RvSipPartyHeaderHandle from = nullptr;
    RvSipPartyHeaderHandle to = nullptr;
    if (!NewParty(leg, RV_FALSE, fromText, &from) || !NewParty(leg, RV_TRUE, toText, &to))
        return -1;
    bool ok = RvSipCallLegSetFromHeader(leg, from) == 0;
    ok = RvSipCallLegSetToHeader(leg, to) == 0 && ok;
    return ok ? 0 : -1;
}

int SetLocalContact(RvSipCallLegHandle leg) {
    char user[ZEK_USER_TEXT_SIZE];
    ZEK_SIPSTACK_GetFromUserIDStr(leg, user);
    char contact[kHeaderSize];
    if (!Format(contact, sizeof contact, "sip:%s@%s:%d", user, g_sipStackCfg.localUdpAddress,
                static_cast<int>(g_sipStackCfg.localUdpPort)))
        return -1;
    RvSipAddressHandle addr = nullptr;
    if (RvSipCallLegGetNewAddressHandle(leg, RVSIP_ADDRTYPE_URL, &addr) != 0 || addr == nullptr)
        return -1;
    if (RvSipAddrParse(addr, contact) != 0)
        return -1;
    return RvSipCallLegSetLocalContactAddress(leg, addr) == 0 ? 0 : -1;
}

void AppendAllow(RvSipCallLegHandle leg) {
    RvSipMsgHandle msg = nullptr;
    if (RvSipCallLegGetOutboundMsg(leg, &msg) != 0)
        return;
    for (const char* method : kAllow) {
        RvSipAllowHeaderHandle h = nullptr;
        if (RvSipAllowHeaderConstructInMsg(msg, RV_FALSE, &h) == 0)
            RvSipAllowHeaderParseValue(h, method);
    }
}

// The SDP as the body of the leg's next message; true without one.
bool SetBody(RvSipCallLegHandle leg, const char* sdp) {
    return sdp == nullptr || ZEK_SIPSTACK_SetSdpBodyWithSdpStr(leg, sdp) == 0;
}

} // namespace

int ZEK_SIPSTACK_CreateCall(const char* fromUser, const char* toUser, const char* display,
                            RvSipAppCallLegHandle app, RvSipCallLegHandle* leg) {
    char fromText[kHeaderSize];
    char toText[kHeaderSize];
    *leg = nullptr;
    if (!FromText(fromText, fromUser, display) ||
        !Format(toText, sizeof toText, "To: <sip:%s@%s:%d>", toUser, g_b2buaIp,
                static_cast<int>(g_b2buaPort)))
        return -1;
    RvSipCallLegHandle made = nullptr;
    if (RvSipCallLegMgrCreateCallLeg(g_callLegMgr, app, &made) != 0 || made == nullptr)
        return -1;
    // The caller's record holds the leg from here, as the claim of a line needs it.
    *leg = made;
    if (SetFromAndTo(made, fromText, toText) != 0) {
        // An idle leg that never sent anything ends at once; nothing leaks in the kit.
        RvSipCallLegDisconnect(made);
        *leg = nullptr;
        return -1;
    }
    return 0;
}

int ZEK_SIPSTACK_SetFrom(RvSipCallLegHandle leg, const char* user, const char* display) {
    char fromText[kHeaderSize];
    RvSipPartyHeaderHandle from = nullptr;
    if (!FromText(fromText, user, display) || !NewParty(leg, RV_FALSE, fromText, &from))
        return -1;
    return RvSipCallLegSetFromHeader(leg, from) == 0 ? 0 : -1;
}

int ZEK_SIPSTACK_Connect(RvSipCallLegHandle leg, const char* sdp) {
    if (leg == nullptr)
        return -1;
    if (SetLocalContact(leg) != 0 || !SetBody(leg, sdp))
        return -1;
    AppendAllow(leg);
    return RvSipCallLegConnect(leg) == 0 ? 0 : -1;
}

int ZEK_SIPSTACK_Modify(RvSipCallLegHandle leg, const char* sdp) {
    if (leg == nullptr || !SetBody(leg, sdp))
        return -1;
    return RvSipCallLegModify(leg) == 0 ? 0 : -1;
}

int ZEK_SIPSTACK_Accept(RvSipCallLegHandle leg, const char* sdp) {
    if (leg == nullptr || !SetBody(leg, sdp))
        return -1;
    return RvSipCallLegAccept(leg) == 0 ? 0 : -1;
}

int ZEK_SIPSTACK_Reject(RvSipCallLegHandle leg, int code) {
    if (leg == nullptr)
        return 0;
    return RvSipCallLegReject(leg, static_cast<RvUint16>(code)) == 0 ? 0 : -1;
}

int ZEK_SIPSTACK_Disconnect(RvSipCallLegHandle leg) {
    if (leg == nullptr)
        return -1;
    return RvSipCallLegDisconnect(leg) == 0 ? 0 : -1;
}

int ZEK_SIPSTACK_Info(RvSipCallLegHandle leg, const char* digit) {
    if (leg == nullptr || digit == nullptr || digit[0] == '\0')
        return 0;
    RvSipTranscHandle transc = nullptr;
    RvStatus rc = RvSipCallLegTranscCreate(leg, nullptr, &transc);
    if (rc != 0)
        return rc;
    RvSipMsgHandle msg = nullptr;
    rc = RvSipTransactionGetOutboundMsg(transc, &msg);
    if (rc != 0)
        return rc;
    rc = RvSipMsgSetContentTypeHeader(msg, "application/dtmf-relay");
    if (rc != 0)
        return rc;
    char body[kHeaderSize];
    const char* signal = digit[0] == '*' ? "10" : digit[0] == '#' ? "11" : digit;
    if (!Format(body, sizeof body, "signal=%s\r\nduration=250", signal) ||
        RvSipMsgSetBody(msg, body) != 0)
        return -1;
    return RvSipCallLegTranscRequest(leg, "INFO", transc) == 0 ? 0 : -1;
}

void ZEK_SIPSTACK_GetRedirectUser(RvSipCallLegHandle leg, char* out) {
    out[0] = '\0';
    RvSipAddressHandle contact = nullptr;
    if (RvSipCallLegGetRemoteContactAddress(leg, &contact) != 0 || contact == nullptr)
        return;
    RvUint len = 0;
    if (RvSipAddrUrlGetUser(contact, out, ZEK_REDIRECT_USER_SIZE, &len) != 0)
        out[0] = '\0';
}

RvSipCallLegHandle ZEK_SIPSTACK_GetReplacedCall(RvSipCallLegHandle leg) {
    RvSipCallLegReplacesReason reason = RVSIP_CALL_LEG_REPLACES_REASON_UNDEFINED;
    RvSipCallLegHandle matched = nullptr;
    if (RvSipCallLegReplacesGetMatchedCall(leg, &reason, &matched) != 0)
        return nullptr;
    return matched;
}
