// DTMF by INFO and by telephone events, and the SDP set-up methods.
// The methods are not built yet and answer the general failure; the shared SDP steps are.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/control.h"
#include "control/sdp_setup.h"
#include "sipstack/sipstack.h"

namespace {
constexpr const char* kDefaultPayloads = "8 18 0 101";
constexpr int kMaxPayloads = 10;
} // namespace

int ParseSdpPayloadList(const char* sdp, char* list) {
    list[0] = '\0';
    const char* p = sdp != nullptr ? std::strstr(sdp, "RTP/AVP") : nullptr;
    if (p == nullptr)
        return -1;
    p += 7;
    size_t used = 0;
    for (int i = 0; i < kMaxPayloads; i++) {
        // Blanks and line breaks between numbers are skipped; the first non-number ends it.
        while (std::isspace(static_cast<unsigned char>(*p)))
            p++;
        const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
        if (!std::isdigit(static_cast<unsigned char>(*digits)))
            break;
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        v = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
        p = end;
        char item[16];
        int n = std::snprintf(item, sizeof item, i == 0 ? "%ld" : " %ld", v);
        size_t room = kPayloadListSize - 1 - used;
        size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        std::memcpy(list + used, item, take);
        used += take;
        list[used] = '\0';
    }
    return 0;
}

void RebuildSdpKeepingPayloads() {
    char sdp[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(sdp);
    sdp[ZEK_SDP_TEXT_SIZE - 1] = '\0';
    char list[kPayloadListSize];
    ParseSdpPayloadList(sdp, list);
    ZEK_SDP_Rebuild(list[0] != '\0' ? list : kDefaultPayloads);
}

LONG Czek_rowanCtrl::SendDtmf(LONG, char) {
    return -1;
}

LONG Czek_rowanCtrl::SetSDP(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::SetLocalIp(const char*) {
    return -1;
}

LONG Czek_rowanCtrl::DtmfStart(LONG, char) {
    return -1;
}

LONG Czek_rowanCtrl::DtmfStop(LONG, char) {
    return -1;
}
