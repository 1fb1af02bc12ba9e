// libFuzzer target: any datagram goes through the parser; what parses is serialised and parsed
// again, and must parse.
#include "sipkit/msg/message.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto msg = sipkit::ParseMessage(in);
    if (msg) {
        std::string again = sipkit::EncodeMessage(*msg);
        if (!sipkit::ParseMessage(again)) {
            std::abort(); // what the serialiser writes must parse
        }
    }
    return 0;
}
