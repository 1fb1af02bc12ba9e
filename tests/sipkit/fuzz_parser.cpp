// libFuzzer target: any datagram goes through the parser; what parses is serialised, and the
// serialised text must parse again and serialise to the same text.
#include "sipkit/msg/message.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto msg = sipkit::ParseMessage(in);
    if (!msg) {
        return 0;
    }
    std::string first = sipkit::EncodeMessage(*msg);
    // The memory a message may take grows with the datagram's size, and the serialised text may
    // be shorter (white space, bytes past the body): it is given the datagram's size at least,
    // with bytes after the body, which the parser ignores.
    std::string again = first;
    if (again.size() < in.size()) {
        again.append(in.size() - again.size(), ' ');
    }
    auto reread = sipkit::ParseMessage(again);
    if (!reread) {
        std::abort(); // what the serialiser writes must parse
    }
    if (sipkit::EncodeMessage(*reread) != first) {
        std::abort(); // and read back, it must serialise to the same text
    }
    return 0;
}
