// Pieces of the message parser shared by its files: parameters, host and port, header names,
// list values, the table of header parsers and the start line.
#pragma once

#include "sipkit/msg/message.h"
#include "sipkit/msg/scan.h"

#include <string>
#include <string_view>

namespace sipkit::parse {

// Quoted string at the start of s: returns its length with both quotes, 0 when unterminated.
size_t QuotedLength(std::string_view s);

// Parameters ";a=b;c" of a URI (uriParams true) or of a header. `s` starts after the first ';'.
bool ParseParams(std::string_view s, Params& out, bool uriParams);

// host [":" port]; an IPv6 reference keeps its brackets, the port is 0 when absent.
bool ParseHostPort(std::string_view s, std::string& host, int& port);

// Back to the default value, keeping the storage the object already has.
inline void Reset(Params& p) {
    p.clear();
}
void Reset(Uri& u);
void Reset(NameAddr& a);

// Long form of a compact header name, known names in their usual case; the name otherwise.
std::string_view CanonicalView(std::string_view name);
// CanonicalView for a header name made of token characters only, without the table walk.
std::string_view CanonicalTokenView(std::string_view name);

// Calls fn with each element of a list value, split at commas outside quotes and angle brackets,
// trimmed; stops at the first element fn refuses.
template <typename Fn> bool VisitList(std::string_view value, Fn&& fn) {
    size_t start = 0;
    bool inQuote = false;
    int angle = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        i = inQuote ? FindAny(value, i, '\\', '"', '"', '"')
                    : FindAny(value, i, ',', '"', '<', '>');
        if (i == npos) {
            break;
        }
        char c = value[i];
        if (inQuote) {
            if (c == '\\' && i + 1 < value.size()) {
                ++i;
            } else if (c == '"') {
                inQuote = false;
            }
        } else if (c == '"') {
            inQuote = true;
        } else if (c == '<') {
            ++angle;
        } else if (c == '>') {
            --angle;
        } else if (c == ',' && angle == 0) {
            if (!fn(TrimView(Mid(value, start, i - start)))) {
                return false;
            }
            start = i + 1;
        }
    }
    return fn(TrimView(Tail(value, start)));
}

// What the header parsers fill: the message, and the Content-Length once one is seen.
struct HeaderSink {
    Message& msg;
    long contentLength = -1;
};

// Parses one header value (trimmed, unfolded) into the sink; false refuses the message.
using HeaderParser = bool (*)(HeaderSink& sink, std::string_view name, std::string_view value);

// The parser of a header by its name (a token, long or compact form): one per header the model
// holds as an object, and one keeping every other header as text.
HeaderParser ParserFor(std::string_view name);

// Request-Line or Status-Line.
bool ParseStartLine(std::string_view line, Message& msg);

} // namespace sipkit::parse
