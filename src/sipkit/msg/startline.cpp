// The start line: a Request-Line or a Status-Line.
#include "sipkit/msg/parse.h"

#include <algorithm>

namespace sipkit::parse {

bool ParseStartLine(std::string_view line, Message& msg, Budget& budget) {
    if (line.substr(0, 4) == "SIP/") {
        // Status-Line: SIP-Version SP Status-Code SP Reason-Phrase
        size_t sp1 = FindChar(line, ' ');
        if (sp1 == std::string_view::npos || line.substr(0, sp1) != "SIP/2.0") {
            return false;
        }
        std::string_view code = line.substr(sp1 + 1, 3);
        if (code.size() != 3 ||
            !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        if (line.size() > sp1 + 4 && line[sp1 + 4] != ' ') {
            return false;
        }
        msg.request = false;
        msg.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        if (msg.status < 100 || msg.status > 699) {
            return false;
        }
        msg.reason.assign(line.size() > sp1 + 5 ? line.substr(sp1 + 5) : std::string_view());
        for (char c : msg.reason) {
            if (c == '\0') {
                return false;
            }
        }
        return true;
    }
    // Request-Line: Method SP Request-URI SP SIP-Version, single spaces, nothing around.
    size_t sp1 = FindChar(line, ' ');
    if (sp1 == std::string_view::npos) {
        return false;
    }
    size_t sp2 = FindChar(line, ' ', sp1 + 1);
    if (sp2 == std::string_view::npos || FindChar(line, ' ', sp2 + 1) != std::string_view::npos) {
        return false;
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view uri = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!IsToken(method) || version != "SIP/2.0" || uri.empty()) {
        return false;
    }
    if (!ParseUri(uri, msg.requestUri, budget)) {
        return false;
    }
    // A Request-URI carries no headers part.
    if (msg.requestUri.hasHeaders) {
        return false;
    }
    msg.request = true;
    msg.method.assign(method);
    return true;
}

} // namespace sipkit::parse
