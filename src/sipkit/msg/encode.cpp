// SIP message serialiser and the message model's helpers.
#include "sipkit/msg/message.h"

#include <algorithm>

namespace sipkit {

std::string EncodeParams(const Params& params) {
    std::string out;
    for (const auto& p : params) {
        out.push_back(';');
        out.append(p.name);
        if (p.hasValue) {
            out.push_back('=');
            out.append(p.value);
        }
    }
    return out;
}

std::string EncodeUri(const Uri& uri) {
    std::string out = uri.scheme;
    out.push_back(':');
    if (uri.scheme != "sip" && uri.scheme != "sips") {
        out.append(uri.opaque);
        return out;
    }
    if (uri.hasUser) {
        out.append(uri.user);
        if (uri.hasPassword) {
            out.push_back(':');
            out.append(uri.password);
        }
        out.push_back('@');
    }
    out.append(uri.host);
    if (uri.port > 0) {
        out.push_back(':');
        out.append(std::to_string(uri.port));
    }
    out.append(EncodeParams(uri.params));
    if (uri.hasHeaders) {
        out.push_back('?');
        out.append(uri.headers);
    }
    return out;
}

std::string EncodeNameAddr(const NameAddr& addr) {
    std::string out;
    if (!addr.display.empty()) {
        out.append(addr.display);
        out.push_back(' ');
    }
    // Angle brackets always: the URI may carry parameters of its own.
    out.push_back('<');
    out.append(EncodeUri(addr.uri));
    out.push_back('>');
    out.append(EncodeParams(addr.params));
    return out;
}

std::string EncodeVia(const ViaHeader& via) {
    std::string out = via.protocol;
    out.push_back(' ');
    out.append(via.host);
    if (via.port > 0) {
        out.push_back(':');
        out.append(std::to_string(via.port));
    }
    out.append(EncodeParams(via.params));
    return out;
}

std::string EncodeMessage(const Message& msg) {
    std::string out;
    out.reserve(512 + (msg.body ? msg.body->text.size() : 0));
    if (msg.request) {
        out.append(msg.method).append(" ").append(EncodeUri(msg.requestUri)).append(" SIP/2.0\r\n");
    } else {
        out.append("SIP/2.0 ").append(std::to_string(msg.status)).append(" ");
        out.append(msg.reason.empty() ? DefaultReason(msg.status) : msg.reason).append("\r\n");
    }
    for (const auto& v : msg.vias) {
        out.append("Via: ").append(EncodeVia(v)).append("\r\n");
    }
    if (msg.maxForwards >= 0) {
        out.append("Max-Forwards: ").append(std::to_string(msg.maxForwards)).append("\r\n");
    }
    if (msg.from) {
        out.append("From: ").append(EncodeNameAddr(msg.from->addr)).append("\r\n");
    }
    if (msg.to) {
        out.append("To: ").append(EncodeNameAddr(msg.to->addr)).append("\r\n");
    }
    if (!msg.callId.empty()) {
        out.append("Call-ID: ").append(msg.callId).append("\r\n");
    }
    if (!msg.cseqMethod.empty()) {
        out.append("CSeq: ").append(std::to_string(msg.cseq)).append(" ").append(msg.cseqMethod);
        out.append("\r\n");
    }
    for (const auto& c : msg.contacts) {
        out.append("Contact: ").append(c->star ? std::string("*") : EncodeNameAddr(c->addr));
        out.append("\r\n");
    }
    if (msg.expires && msg.expires->valid) {
        out.append("Expires: ").append(std::to_string(msg.expires->delta)).append("\r\n");
    }
    for (const auto& h : msg.others) {
        out.append(h.name).append(": ").append(h.value).append("\r\n");
    }
    for (const auto& a : msg.allows) {
        out.append("Allow: ").append(a->method).append("\r\n");
    }
    if (msg.subsState) {
        out.append("Subscription-State: ").append(msg.subsState->substate);
        out.append(EncodeParams(msg.subsState->params)).append("\r\n");
    }
    size_t bodyLen = 0;
    if (msg.body) {
        if (msg.body->contentType) {
            const auto& ct = *msg.body->contentType;
            out.append("Content-Type: ").append(ct.type).append("/").append(ct.subtype);
            out.append(EncodeParams(ct.params)).append("\r\n");
        }
        bodyLen = msg.body->text.size();
    }
    out.append("Content-Length: ").append(std::to_string(bodyLen)).append("\r\n\r\n");
    if (msg.body) {
        out.append(msg.body->text);
    }
    return out;
}

const OtherHeader* Message::Find(std::string_view name) const {
    for (const auto& h : others) {
        if (IEquals(h.name, name)) {
            return &h;
        }
    }
    return nullptr;
}

void Message::Remove(std::string_view name) {
    others.erase(std::remove_if(others.begin(), others.end(),
                                [&](const OtherHeader& h) { return IEquals(h.name, name); }),
                 others.end());
}

std::unique_ptr<Message> Message::Clone() const {
    auto m = std::make_unique<Message>();
    m->request = request;
    m->method = method;
    m->requestUri = requestUri;
    m->status = status;
    m->reason = reason;
    m->vias = vias;
    if (from) {
        m->from = std::make_unique<PartyHeader>(*from);
    }
    if (to) {
        m->to = std::make_unique<PartyHeader>(*to);
    }
    m->callId = callId;
    m->cseq = cseq;
    m->cseqMethod = cseqMethod;
    m->maxForwards = maxForwards;
    for (const auto& c : contacts) {
        m->contacts.push_back(std::make_unique<ContactHeader>(*c));
    }
    if (expires) {
        m->expires = std::make_unique<ExpiresHeader>(*expires);
    }
    for (const auto& a : allows) {
        m->allows.push_back(std::make_unique<AllowHeader>(*a));
    }
    if (subsState) {
        m->subsState = std::make_unique<SubsStateHeader>(*subsState);
    }
    m->others = others;
    if (body) {
        m->body = std::make_unique<Body>();
        m->body->text = body->text;
        if (body->contentType) {
            m->body->contentType = std::make_unique<ContentTypeHeader>(*body->contentType);
        }
    }
    return m;
}

std::string DefaultReason(int code) {
    switch (code) {
    case 100:
        return "Trying";
    case 180:
        return "Ringing";
    case 181:
        return "Call Is Being Forwarded";
    case 182:
        return "Queued";
    case 183:
        return "Session Progress";
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Moved Temporarily";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 420:
        return "Bad Extension";
    case 423:
        return "Interval Too Brief";
    case 480:
        return "Temporarily Unavailable";
    case 481:
        return "Call/Transaction Does Not Exist";
    case 486:
        return "Busy Here";
    case 487:
        return "Request Terminated";
    case 489:
        return "Bad Event";
    case 500:
        return "Server Internal Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 603:
        return "Decline";
    default:
        break;
    }
    if (code < 200) {
        return "Provisional";
    }
    if (code < 300) {
        return "Success";
    }
    if (code < 400) {
        return "Redirection";
    }
    if (code < 500) {
        return "Client Error";
    }
    if (code < 600) {
        return "Server Error";
    }
    return "Global Failure";
}

} // namespace sipkit
