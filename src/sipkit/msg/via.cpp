// Via values: sent-protocol, sent-by and parameters, with the white space the grammar allows.
#include "sipkit/msg/parse.h"

namespace sipkit {

namespace parse {

bool ParseVia(std::string_view text, ViaHeader& out, Budget& budget) {
    out.protocol.clear();
    out.host.clear();
    out.port = 0;
    Reset(out.params);
    text = TrimView(text);
    // sent-protocol: name / version / transport, with optional white space around the slashes.
    std::string proto;
    size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        while (i < text.size() && IsWs(text[i])) {
            ++i;
        }
        size_t s = i;
        while (i < text.size() && IsTokenChar(text[i])) {
            ++i;
        }
        if (i == s) {
            return false;
        }
        proto.append(text.substr(s, i - s));
        while (i < text.size() && IsWs(text[i])) {
            ++i;
        }
        if (part < 2) {
            if (i >= text.size() || text[i] != '/') {
                return false;
            }
            proto.push_back('/');
            ++i;
        }
    }
    out.protocol = proto;
    std::string_view rest = TrimView(text.substr(i));
    size_t semi = FindChar(rest, ';');
    std::string_view hp = TrimView(rest.substr(0, semi));
    // White space is allowed around the colon of sent-by, never inside the host.
    if (FindWs(hp) == std::string_view::npos) {
        if (!ParseHostPort(hp, out.host, out.port)) {
            return false;
        }
    } else {
        size_t colon = FindChar(hp, ':');
        if (colon == std::string_view::npos ||
            FindWs(TrimView(hp.substr(0, colon))) != std::string_view::npos) {
            return false;
        }
        std::string compact;
        for (char c : hp) {
            if (!IsWs(c)) {
                compact.push_back(c);
            }
        }
        if (!ParseHostPort(compact, out.host, out.port)) {
            return false;
        }
    }
    if (semi != std::string_view::npos &&
        !ParseParams(rest.substr(semi + 1), out.params, false, budget)) {
        return false;
    }
    return true;
}

} // namespace parse

bool ParseVia(std::string_view text, ViaHeader& out) {
    parse::Budget budget(text.size());
    return parse::ParseVia(text, out, budget);
}

} // namespace sipkit
