// Transfer: the REFER texts, the Replaces text, and the handlers of REFER states and of the
// NOTIFYs that report a referred call.
#include "sipstack/transfer.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "sipstack/callleg_ops.h"
#include "sipstack/host.h"
#include "sipstack/lines.h"
#include "sipstack/msgaccess.h"
#include "sipstack/sdp.h"

namespace {

constexpr int kKitTextSize = 1024;

// Appends to a bounded text; false once it no longer fits.
class Text {
  public:
    Text(char* out, int size) : out_(out), size_(size) { out_[0] = '\0'; }
    bool Add(const char* s) {
        const size_t n = std::strlen(s);
        if (!ok_ || len_ + n >= static_cast<size_t>(size_)) {
            ok_ = false;
            return false;
        }
        std::memcpy(out_ + len_, s, n + 1);
        len_ += n;
        return true;
    }
    bool Ok() const { return ok_; }

  private:
    char* out_;
    int size_;
    size_t len_ = 0;
    bool ok_ = true;
};

void TagOf(RvSipPartyHeaderHandle header, char* tag) {
    RvUint len = 0;
    if (RvSipPartyHeaderGetTag(header, tag, kKitTextSize, &len) != 0 || tag[0] == '\0')
        std::snprintf(tag, kKitTextSize, "0");
}

bool ReferToText(char* out, const char* user) {
    int n = std::snprintf(out, ZEK_REFER_TO_SIZE, "Refer-To: <sip:%s@%s:%d>", user, g_b2buaIp,
                          static_cast<int>(g_b2buaPort));
    return n >= 0 && n < ZEK_REFER_TO_SIZE;
}

bool Outgoing(RvSipCallLegHandle leg) {
    RvSipCallLegDirection dir = RVSIP_CALL_LEG_DIRECTION_INCOMING;
    RvSipCallLegGetDirection(leg, &dir);
    return dir == RVSIP_CALL_LEG_DIRECTION_OUTGOING;
}

// Whether the received REFER names a target at the B2BUA: the host and port of its Refer-To
// URI (5060 when it names none) are g_b2buaIp and g_b2buaPort.
bool ReferToIsB2bua(RvSipCallLegHandle leg) {
    RvSipMsgHandle msg = nullptr;
    char value[kKitTextSize];
    if (RvSipCallLegGetReceivedMsg(leg, &msg) != 0 ||
        RvSipMsgGetHeaderValueByName(msg, "Refer-To", value, sizeof value) != 0)
        return false;
    std::string_view v(value);
    const size_t open = v.find('<');
    if (open != std::string_view::npos) {
        const size_t close = v.find('>', open);
        if (close == std::string_view::npos)
            return false;
        v = v.substr(open + 1, close - open - 1);
    } else {
        v = v.substr(0, v.find(';'));
    }
    // The URI without its headers (?Replaces=...) and parameters.
    v = v.substr(0, v.find('?'));
    char uri[kKitTextSize];
    std::snprintf(uri, sizeof uri, "%.*s", static_cast<int>(v.size()), v.data());
    RvSipAddressHandle addr = nullptr;
    if (RvSipCallLegGetNewAddressHandle(leg, RVSIP_ADDRTYPE_URL, &addr) != 0 || addr == nullptr ||
        RvSipAddrParse(addr, uri) != 0)
        return false;
    char host[kKitTextSize];
    RvUint len = 0;
    if (RvSipAddrUrlGetHost(addr, host, sizeof host, &len) != 0)
        return false;
    RvInt32 port = RvSipAddrUrlGetPortNum(addr);
    if (port < 0)
        port = 5060;
    return std::strcmp(host, g_b2buaIp) == 0 && port == g_b2buaPort;
}

void OnOwnReferEnded(int line, RvSipCallLegStateChangeReason reason) {
    switch (reason) {
    case RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED:
        // The transferred call is hung up at once, without waiting for the NOTIFYs.
        RvSipCallLegDisconnect(g_callLines.lines[line].leg);
        ZEK_SIPSTACK_PostEvent(line + 1, CALLEV_REQUEST_DONE, nullptr);
        break;
    case RVSIP_CALL_LEG_REASON_REQUEST_FAILURE:
    case RVSIP_CALL_LEG_REASON_SERVER_FAILURE:
    case RVSIP_CALL_LEG_REASON_GLOBAL_FAILURE:
        ZEK_SIPSTACK_PostEvent(line + 1, CALLEV_REQUEST_DONE, nullptr);
        break;
    default:
        break;
    }
}

// The peer asks us to call somebody else: the new call takes the same line.
void OnReferReceived(int line) {
    CallLine& l = g_callLines.lines[line];
    // The phone calls only through the B2BUA, never a host the referrer names.
    if (!ReferToIsB2bua(l.leg)) {
        RvSipCallLegReferReject(l.leg, 403);
        return;
    }
    RvSipCallLegHandle fresh = nullptr;
    if (ZEK_SIPSTACK_ReferAccept(l.leg, &fresh) != 0 || fresh == nullptr) {
        ZEK_SIPSTACK_Disconnect(l.leg);
        return;
    }
    // The old leg stays in the kit for the NOTIFYs; its later reports find no line.
    l.leg = fresh;
    ZEK_SIPSTACK_SetFrom(fresh, g_callLines.regUserId, g_callLines.regUserId);
    char to[ZEK_USER_TEXT_SIZE];
    ZEK_SIPSTACK_GetToUserIDStr(fresh, to);
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(sdp);
    ZEK_SIPSTACK_Connect(fresh, sdp);
    ZEK_SIPSTACK_PostEvent(line + 1, CALLEV_REFERRED, to);
}

} // namespace

int ZEK_SIPSTACK_GetReplacesStr(RvSipCallLegHandle leg, char* out) {
    const bool outgoing = Outgoing(leg);
    Text text(out, ZEK_REPLACES_SIZE);
    text.Add("REPLACES: ");
    char buf[kKitTextSize];
    RvInt32 len = 0;
    RvStatus rc = RvSipCallLegGetCallId(leg, sizeof buf, buf, &len);
    if (rc != 0)
        return rc;
    text.Add(buf);
    RvSipPartyHeaderHandle to = nullptr;
    RvSipPartyHeaderHandle from = nullptr;
    // The peer's header first: To for our own call, From for a received one.
    rc = outgoing ? RvSipCallLegGetToHeader(leg, &to) : RvSipCallLegGetFromHeader(leg, &from);
    if (rc != 0)
        return rc;
    rc = outgoing ? RvSipCallLegGetFromHeader(leg, &from) : RvSipCallLegGetToHeader(leg, &to);
    if (rc != 0)
        return rc;
    if (to == nullptr || from == nullptr)
        return RV_ERROR_NULLPTR;
    TagOf(outgoing ? to : from, buf);
    text.Add(";to-tag=");
    text.Add(buf);
    TagOf(outgoing ? from : to, buf);
    text.Add(";from-tag=");
    text.Add(buf);
    return text.Ok() ? 0 : RV_ERROR_INSUFFICIENT_BUFFER;
}

int ZEK_SIPSTACK_Refer(RvSipCallLegHandle leg, const char* number, RvSipCallLegHandle other) {
    if (leg == nullptr)
        return 0;
    char referTo[ZEK_REFER_TO_SIZE];
    if (other == nullptr) {
        if (number == nullptr || number[0] == '\0' || !ReferToText(referTo, number))
            return -1;
        return RvSipCallLegReferStr(leg, referTo, nullptr, nullptr) == 0 ? 0 : -1;
    }
    char user[ZEK_USER_TEXT_SIZE];
    if (Outgoing(other))
        ZEK_SIPSTACK_GetToUserIDStr(other, user);
    else
        ZEK_SIPSTACK_GetFromUserIDStr(other, user);
    char replaces[ZEK_REPLACES_SIZE];
    if (user[0] == '\0' || !ReferToText(referTo, user) ||
        ZEK_SIPSTACK_GetReplacesStr(other, replaces) != 0)
        return -1;
    return RvSipCallLegReferStr(leg, referTo, nullptr, replaces) == 0 ? 0 : -1;
}

int ZEK_SIPSTACK_ReferAccept(RvSipCallLegHandle leg, RvSipCallLegHandle* newLeg) {
    *newLeg = nullptr;
    if (leg == nullptr)
        return -1;
    return RvSipCallLegReferAccept(leg, nullptr, newLeg) == 0 ? 0 : -1;
}

void ZEK_SIPSTACK_OnReferStateChanged(RvSipCallLegHandle leg, RvSipAppCallLegHandle,
                                      RvSipCallLegReferState state,
                                      RvSipCallLegStateChangeReason reason) {
    LinesGuard guard;
    if (!g_sipEventsEnabled)
        return;
    const int line = ZEK_SIPSTACK_FindLine(leg);
    if (line < 0)
        return;
    if (state == RVSIP_CALL_LEG_REFER_STATE_REFER_IDLE)
        OnOwnReferEnded(line, reason);
    else if (state == RVSIP_CALL_LEG_REFER_STATE_REFER_RCVD)
        OnReferReceived(line);
}

void ZEK_SIPSTACK_OnReferNotify(RvSipCallLegHandle leg, RvSipAppCallLegHandle,
                                RvSipCallLegReferNotifyEvents event, RvSipCallLegStateChangeReason,
                                RvInt16 responseCode, RvInt32 cseqStep) {
    if (!g_sipEventsEnabled)
        return;
    if (event == RVSIP_CALL_LEG_REFER_NOTIFY_READY)
        RvSipCallLegReferNotify(leg, responseCode, cseqStep);
}
