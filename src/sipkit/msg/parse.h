// Pieces of the message parser shared by its files: parameters, host and port, header names,
// list values, the table of header parsers and the start line.
#pragma once

#include "sipkit/msg/message.h"
#include "sipkit/msg/scan.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace sipkit::parse {

// What the parser may allocate for the repeated parts of one message's model (list values,
// parameters, header lines, the vectors that hold them): a constant plus a few bytes per byte
// of the text. The objects a message holds once are within the constant; strings are copies of
// parts of the text and so bounded by it. A message that needs more is refused.
class Budget {
  public:
    static constexpr size_t kBase = 64 * 1024;
    static constexpr size_t kPerByte = 8;
    // What an allocation costs beyond the bytes asked for, about.
    static constexpr size_t kBlock = 16;

    explicit Budget(size_t textSize) : left_(kBase + kPerByte * textSize) {}

    // Takes a block of n bytes from what is left; false when there is not enough.
    bool Take(size_t n) {
        n += kBlock;
        if (n > left_) {
            left_ = 0;
            return false;
        }
        left_ -= n;
        return true;
    }

  private:
    size_t left_;
};

// Room for one more element of v: when v is full it grows to twice its size (`first` elements
// when empty), the block charged to the budget before it is allocated. What a message is charged
// thus depends on its model only, not on how its text was written.
template <typename T> bool MakeRoom(std::vector<T>& v, Budget& budget, size_t first = 4) {
    if (v.size() < v.capacity()) {
        return true;
    }
    size_t next = v.capacity() == 0 ? std::max<size_t>(first, 1) : 2 * v.capacity();
    if (!budget.Take(next * sizeof(T))) {
        return false;
    }
    v.reserve(next);
    return true;
}

// Quoted string at the start of s: returns its length with both quotes, 0 when unterminated.
size_t QuotedLength(std::string_view s);

// Parameters ";a=b;c" of a URI (uriParams true) or of a header. `s` starts after the first ';'.
bool ParseParams(std::string_view s, Params& out, bool uriParams, Budget& budget);

// The public parsers of message.h, charging what they add to the model to a budget.
bool ParseUri(std::string_view text, Uri& out, Budget& budget);
bool ParseNameAddr(std::string_view text, NameAddr& out, Budget& budget);
bool ParseVia(std::string_view text, ViaHeader& out, Budget& budget);
bool ParseContentType(std::string_view text, ContentTypeHeader& out, Budget& budget);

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

// Header lines of a message, and the values of the headers it holds more than once or as lists
// (each value of a list counts): fewer values than lines, so that the message serialised, with
// one value a line and the headers held once beside them, keeps within the lines.
constexpr size_t kMaxHeaderLines = 500;
constexpr size_t kMaxHeaderValues = kMaxHeaderLines - 16;

// What the header parsers fill: the message, and the Content-Length once one is seen; what they
// add to the model is charged to the budget, and each value of a repeated header counted.
struct HeaderSink {
    Message& msg;
    Budget budget;
    long contentLength = -1;
    size_t values = 0;

    // Room for one more value of a repeated header.
    bool AddValue() { return ++values <= kMaxHeaderValues; }
};

// Parses one header value (trimmed, unfolded) into the sink; false refuses the message.
using HeaderParser = bool (*)(HeaderSink& sink, std::string_view name, std::string_view value);

// The parser of a header by its name (a token, long or compact form): one per header the model
// holds as an object, and one keeping every other header as text.
HeaderParser ParserFor(std::string_view name);

// Request-Line or Status-Line.
bool ParseStartLine(std::string_view line, Message& msg, Budget& budget);

} // namespace sipkit::parse
