// SDP text of our own: templates and the readers of a peer's SDP.
#include "sipstack/sdp.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "sipstack/host.h"
#include "sipstack/lines.h"

namespace {

constexpr const char* kDefaultList = "8 18 0 101";
constexpr const char* kTelEventLines = "a=fmtp:101 0-15\r\na=rtpmap:101 telephone-event/8000";
constexpr size_t kListSize = 20;
constexpr size_t kAddrMax = 19;

// Guards sdpNormal and sdpHold: writers swap in whole texts, readers copy whole texts.
std::mutex g_sdpTextMutex;

// Like scanf's "%d": skips white space, reads an optionally signed decimal. The value is
// clamped to the int range. false (p unchanged) when no digit follows.
bool ReadInt(const char*& p, int* out) {
    const char* q = p;
    while (*q != '\0' && std::isspace(static_cast<unsigned char>(*q)))
        q++;
    bool neg = false;
    if (*q == '+' || *q == '-') {
        neg = *q == '-';
        q++;
    }
    if (!std::isdigit(static_cast<unsigned char>(*q)))
        return false;
    long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
        if (v <= INT_MAX)
            v = v * 10 + (*q - '0');
        q++;
    }
    if (neg)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    *out = static_cast<int>(v);
    p = q;
    return true;
}

int Length(int written, size_t size) {
    if (written < 0 || size == 0)
        return 0;
    return static_cast<size_t>(written) >= size ? static_cast<int>(size - 1) : written;
}

// The address written into the answer and the resume text: localIp, or the stack's own
// address while none is set.
const char* AnswerAddress() {
    if (g_callLines.localIp[0] != '\0')
        return g_callLines.localIp;
    return ZEK_SIPSTACK_LocalUdpAddress();
}

// The payload list of our current offer (what follows "RTP/AVP " on its media line), for an
// answer to a peer that sent no SDP; the default list when the offer has none.
void OfferList(char* out, size_t size) {
    char offer[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(offer);
    out[0] = '\0';
    const char* p = std::strstr(offer, "RTP/AVP");
    if (p != nullptr) {
        p += 7;
        while (*p == ' ')
            p++;
        size_t n = std::strcspn(p, "\r\n");
        while (n > 0 && p[n - 1] == ' ')
            n--;
        if (n >= size)
            n = size - 1;
        std::memcpy(out, p, n);
        out[n] = '\0';
    }
    if (out[0] == '\0')
        std::snprintf(out, size, "%s", kDefaultList);
}

bool LineStartsWith(const char* line, const char* prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// The "IN IP4" of the audio section's own connection line (RFC 4566 5.7: a media-level "c="
// overrides the session's), or null when the section has none. audio is the "audio" of the
// media line; the section runs to the next "m=" line.
const char* MediaConnection(const char* text, const char* audio) {
    if (audio == nullptr)
        return nullptr;
    const char* line = audio;
    while (line > text && line[-1] != '\n')
        line--;
    if (!LineStartsWith(line, "m="))
        return nullptr;
    for (line = std::strchr(audio, '\n'); line != nullptr; line = std::strchr(line, '\n')) {
        line++;
        if (LineStartsWith(line, "m="))
            return nullptr;
        if (LineStartsWith(line, "c=")) {
            const char* in = std::strstr(line, "IN IP4");
            const char* end = std::strchr(line, '\n');
            return in != nullptr && (end == nullptr || in < end) ? in : nullptr;
        }
    }
    return nullptr;
}

bool ValidLine(int line) {
    return line >= 0 && line < ZEK_MAX_LINES;
}

} // namespace

int ZEK_SDP_Parse(const char* text, char* addr, int32_t* port, int32_t* codec, char* list) {
    std::snprintf(list, kListSize, "8 18 0 ");
    *codec = 8;
    if (text == nullptr)
        return -1;

    const char* c = std::strstr(text, "c=");
    const char* in = c != nullptr ? std::strstr(c, "IN IP4") : nullptr;
    if (in == nullptr)
        return -1;
    const char* m = std::strstr(text, "m=");
    const char* audio = m != nullptr ? std::strstr(m, "audio") : nullptr;
    if (const char* media = MediaConnection(text, audio))
        in = media;
    const char* w = in + 6;
    while (*w != '\0' && std::isspace(static_cast<unsigned char>(*w)))
        w++;
    if (*w != '\0') {
        size_t n = 0;
        while (w[n] != '\0' && !std::isspace(static_cast<unsigned char>(w[n])))
            n++;
        if (n > kAddrMax)
            n = kAddrMax;
        std::memcpy(addr, w, n);
        addr[n] = '\0';
    }

    if (audio == nullptr)
        return -1;
    const char* p = audio + 5;
    int value = 0;
    if (ReadInt(p, &value))
        *port = value;

    const char* avp = std::strstr(audio, "RTP/AVP");
    if (avp == nullptr)
        return -1;
    p = avp + 7;
    int values[10];
    int count = 0;
    while (count < 10 && ReadInt(p, &values[count]))
        count++;

    *codec = -1;
    list[0] = '\0';
    size_t len = 0;
    for (int i = 0; i < count; i++) {
        int v = values[i];
        if (v != 0 && v != 8 && v != 18)
            continue;
        char entry[8];
        int n = std::snprintf(entry, sizeof entry, "%d ", v);
        // Keep room for "101" and the NUL.
        if (len + static_cast<size_t>(n) + 4 <= kListSize) {
            std::memcpy(list + len, entry, static_cast<size_t>(n) + 1);
            len += static_cast<size_t>(n);
        }
        if (*codec == -1)
            *codec = v;
    }
    if (*codec == -1) {
        *codec = 8;
        std::snprintf(list, kListSize, "8 18 0 ");
        len = std::strlen(list);
    }
    std::snprintf(list + len, kListSize - len, "101");
    return 0;
}

int ZEK_SDP_GetDirection(const char* text) {
    if (text == nullptr)
        return 0;
    if (std::strstr(text, "a=sendrecv") != nullptr)
        return 0;
    if (std::strstr(text, "a=sendonly") != nullptr)
        return 1;
    if (std::strstr(text, "a=recvonly") != nullptr)
        return 2;
    return 0;
}

int ZEK_SDP_GetTelephoneEventPt(const char* text) {
    if (text == nullptr)
        return 0;
    const char* te = std::strstr(text, "telephone-event");
    if (te == nullptr)
        return 0;
    const char* colon = te;
    while (colon > text && *colon != ':')
        colon--;
    if (*colon != ':')
        return 0;
    const char* p = colon + 1;
    int pt = 0;
    if (!ReadInt(p, &pt))
        return 0;
    return pt;
}

int ZEK_SDP_FormatOffer(char* out, size_t size, const char* ip, int port, const char* list) {
    int n = std::snprintf(out, size,
                          "%s\r\no=- 88316899 88370050 IN IP4 %s\r\n%s\r\nc=IN IP4 %s\r\n%s\r\n"
                          "m=audio %d RTP/AVP %s\r\n%s\r\n%s\r\n",
                          "v=0", ip, "s=-", ip, "t=0 0", port, list, kTelEventLines, "a=sendrecv");
    return Length(n, size);
}

int ZEK_SDP_FormatHold(char* out, size_t size, int port, const char* list) {
    int n = std::snprintf(out, size,
                          "%s\r\n%s\r\n%s\r\n%s\r\n%s\r\nm=audio %d RTP/AVP %s\r\n%s\r\n%s\r\n",
                          "v=0", "o=- 88316899 88370050 IN IP4 0.0.0.0", "s=-", "c=IN IP4 0.0.0.0",
                          "t=0 0", port, list, kTelEventLines, "a=sendonly");
    return Length(n, size);
}

int ZEK_SDP_FormatResume(char* out, size_t size, const char* ip, int port, int codec) {
    int n = std::snprintf(out, size,
                          "%s\r\no=- 88316899 88370050 IN IP4 %s\r\n%s\r\nc=IN IP4 %s\r\n%s\r\n"
                          "m=audio %d RTP/AVP %d\r\n%s\r\n",
                          "v=0", ip, "s=-", ip, "t=0 0", port, codec, "a=sendrecv");
    return Length(n, size);
}

int ZEK_SDP_Build(int line, char* out) {
    if (!ValidLine(line)) {
        out[0] = '\0';
        return 0;
    }
    const CallLine& l = g_callLines.lines[line];
    char list[ZEK_SDP_TEXT_SIZE];
    if (l.payloadList[0] != '\0')
        std::snprintf(list, sizeof list, "%.19s", l.payloadList);
    else
        OfferList(list, sizeof list);
    return ZEK_SDP_FormatOffer(out, ZEK_SDP_TEXT_SIZE, AnswerAddress(), g_callLines.localRtpPort,
                               list);
}

int ZEK_SDP_BuildResume(int line, char* out) {
    if (!ValidLine(line)) {
        out[0] = '\0';
        return 0;
    }
    return ZEK_SDP_FormatResume(out, ZEK_SDP_TEXT_SIZE, AnswerAddress(), g_callLines.localRtpPort,
                                g_callLines.lines[line].codec);
}

void ZEK_SDP_StoreRemote(int line, const char* text) {
    if (!ValidLine(line) || text == nullptr || text[0] == '\0')
        return;
    CallLine& l = g_callLines.lines[line];
    if (l.remoteSdp != text)
        std::snprintf(l.remoteSdp, sizeof l.remoteSdp, "%s", text);
    l.telEventPt = ZEK_SDP_GetTelephoneEventPt(l.remoteSdp);
    ZEK_SDP_Parse(l.remoteSdp, l.remoteIp, &l.remoteRtpPort, &l.codec, l.payloadList);
}

void ZEK_SDP_Rebuild(const char* list) {
    if (list == nullptr)
        list = "";
    char ip[sizeof g_callLines.localIp];
    std::snprintf(ip, sizeof ip, "%s", g_callLines.localIp);
    int port = g_callLines.localRtpPort;

    char hold[ZEK_SDP_TEXT_SIZE];
    char normal[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_FormatHold(hold, sizeof hold, port, list);
    ZEK_SDP_FormatOffer(normal, sizeof normal, ip, port, list);

    std::lock_guard<std::mutex> lock(g_sdpTextMutex);
    std::memcpy(g_callLines.sdpHold, hold, sizeof hold);
    std::memcpy(g_callLines.sdpNormal, normal, sizeof normal);
}

void ZEK_SDP_CopyNormal(char* out) {
    std::lock_guard<std::mutex> lock(g_sdpTextMutex);
    std::memcpy(out, g_callLines.sdpNormal, ZEK_SDP_TEXT_SIZE);
    out[ZEK_SDP_TEXT_SIZE - 1] = '\0';
}

void ZEK_SDP_CopyHold(char* out) {
    std::lock_guard<std::mutex> lock(g_sdpTextMutex);
    std::memcpy(out, g_callLines.sdpHold, ZEK_SDP_TEXT_SIZE);
    out[ZEK_SDP_TEXT_SIZE - 1] = '\0';
}
