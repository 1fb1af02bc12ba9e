// Feeds arbitrary text to the readers of a peer's SDP and to the line store. The 20-byte
// address and list fields always end in a NUL inside them, the codec is always one we can
// send, and an offer built from what was read reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "sipstack/sipstack.h"

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// The fields as a caller holds them: 20 bytes on the heap (so ASan sees a write past them),
// holding an earlier value of full length.
struct Field {
    Field() : bytes(new char[20]) {
        std::memset(bytes.get(), 'Z', 19);
        bytes[19] = '\0';
    }
    bool Terminated() const { return std::memchr(bytes.get(), '\0', 20) != nullptr; }
    std::unique_ptr<char[]> bytes;
};

bool Dotted(const char* s) {
    if (*s == '\0')
        return false;
    for (; *s != '\0'; s++)
        if ((*s < '0' || *s > '9') && *s != '.')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Field addr, list;
    int32_t port = 0;
    int32_t codec = 0;
    const int r = ZEK_SDP_Parse(text.c_str(), addr.bytes.get(), &port, &codec, list.bytes.get());
    Check(addr.Terminated() && list.Terminated());
    Check(codec == 0 || codec == 8 || codec == 18);
    if (r == 0 && port >= 0 && Dotted(addr.bytes.get())) {
        char offer[ZEK_SDP_TEXT_SIZE];
        ZEK_SDP_FormatOffer(offer, sizeof offer, addr.bytes.get(), port, list.bytes.get());
        Field addr2, list2;
        int32_t port2 = -1, codec2 = -1;
        Check(ZEK_SDP_Parse(offer, addr2.bytes.get(), &port2, &codec2, list2.bytes.get()) == 0);
        Check(std::strcmp(addr2.bytes.get(), addr.bytes.get()) == 0);
        Check(port2 == port && codec2 == codec);
        Check(std::strcmp(list2.bytes.get(), list.bytes.get()) == 0);
    }
    ZEK_SDP_GetDirection(text.c_str());
    ZEK_SDP_GetTelephoneEventPt(text.c_str());
    ZEK_SDP_StoreRemote(0, text.c_str());
    Check(std::memchr(g_callLines.lines[0].remoteIp, '\0', sizeof g_callLines.lines[0].remoteIp));
    Check(std::memchr(g_callLines.lines[0].payloadList, '\0',
                      sizeof g_callLines.lines[0].payloadList));
    char answer[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_Build(0, answer);
    return 0;
}
