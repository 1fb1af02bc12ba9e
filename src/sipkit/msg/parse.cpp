// SIP message parser: the walk over the lines of a datagram (start line, folded and compact
// headers, the empty line) and the body bounded by Content-Length and the datagram.
#include "sipkit/msg/parse.h"

#include <cstring>

namespace sipkit {

using namespace parse;

std::unique_ptr<Message> ParseMessage(std::string_view data) {
    // Leading CRLFs before the start line are ignored (RFC 3261 section 7.5).
    while (data.size() >= 2 && data[0] == '\r' && data[1] == '\n') {
        data.remove_prefix(2);
    }
    // One pass over the lines of the head, which ends at the first empty line; lines end in CRLF
    // (a bare LF is taken too). `pos` is where the next line starts, `lineEnd` where its LF is.
    const char* base = data.data();
    const size_t size = data.size();
    auto findLf = [base, size](size_t from) {
        const void* nl = std::memchr(base + from, '\n', size - from);
        return nl == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(nl) - base);
    };
    auto lineAt = [base](size_t from, size_t lf) {
        size_t end = lf;
        if (end > from && base[end - 1] == '\r') {
            --end;
        }
        return std::string_view(base + from, end - from);
    };
    auto isEmptyLine = [base](size_t from, size_t lf) {
        return lf == from || (lf == from + 1 && base[from] == '\r');
    };
    if (size == 0) {
        return nullptr;
    }
    size_t lf = findLf(0);
    if (lf == npos || isEmptyLine(0, lf)) {
        return nullptr; // no start line, or no line end at all
    }
    auto msg = std::make_unique<Message>();
    HeaderSink sink{*msg, Budget(size)};
    if (!ParseStartLine(lineAt(0, lf), *msg, sink.budget)) {
        return nullptr;
    }
    size_t pos = lf + 1;
    if (pos < size && IsWs(base[pos])) {
        return nullptr; // the start line is never folded
    }
    size_t count = 0;
    std::string folded;
    size_t bodyStart = npos;
    while (pos < size) {
        lf = findLf(pos);
        if (lf == npos) {
            return nullptr; // no end of the header section inside the datagram
        }
        if (isEmptyLine(pos, lf)) {
            bodyStart = lf + 1;
            break;
        }
        if (++count > kMaxHeaderLines) {
            return nullptr;
        }
        std::string_view text = lineAt(pos, lf);
        pos = lf + 1;
        if (pos < size && IsWs(base[pos])) {
            folded.assign(text);
            while (pos < size && IsWs(base[pos])) {
                lf = findLf(pos);
                if (lf == npos) {
                    return nullptr;
                }
                folded.push_back(' ');
                folded.append(TrimView(lineAt(pos, lf)));
                pos = lf + 1;
            }
            text = folded;
        }
        size_t colon = FindChar(text, ':');
        if (colon == npos) {
            return nullptr;
        }
        std::string_view name = TrimView(Head(text, colon));
        if (!IsToken(name) || !ParserFor(name)(sink, name, TrimView(Tail(text, colon + 1)))) {
            return nullptr;
        }
    }
    if (bodyStart == npos) {
        return nullptr; // no end of the header section inside the datagram
    }
    if (std::memchr(base, '\0', bodyStart) != nullptr) {
        return nullptr;
    }
    if (msg->vias.empty() || !msg->from || !msg->to || msg->callId.empty() ||
        msg->cseqMethod.empty()) {
        return nullptr;
    }
    if (msg->request && msg->cseqMethod != msg->method) {
        return nullptr;
    }
    std::string_view rest = data.substr(std::min(bodyStart, data.size()));
    if (sink.contentLength >= 0) {
        if (static_cast<size_t>(sink.contentLength) > rest.size()) {
            return nullptr; // the body claims more bytes than the datagram holds
        }
        rest = rest.substr(0, static_cast<size_t>(sink.contentLength));
    }
    if (!rest.empty() || msg->body) {
        if (!msg->body) {
            msg->body = std::make_unique<Body>();
        }
        msg->body->text.assign(rest);
    }
    return msg;
}

} // namespace sipkit
