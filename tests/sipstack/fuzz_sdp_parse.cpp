// Feeds arbitrary text to the readers of a peer's SDP and to the line store.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sipstack/sipstack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    char addr[20] = "";
    char list[20] = "";
    int32_t port = 0;
    int32_t codec = 0;
    ZEK_SDP_Parse(text.c_str(), addr, &port, &codec, list);
    // Both texts stay inside their fields, and the codec is always one we can send.
    if (std::memchr(addr, '\0', sizeof addr) == nullptr ||
        std::memchr(list, '\0', sizeof list) == nullptr)
        __builtin_trap();
    if (codec != 0 && codec != 8 && codec != 18)
        __builtin_trap();
    ZEK_SDP_GetDirection(text.c_str());
    ZEK_SDP_GetTelephoneEventPt(text.c_str());
    ZEK_SDP_StoreRemote(0, text.c_str());
    char answer[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_Build(0, answer);
    return 0;
}
