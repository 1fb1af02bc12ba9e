// Dialogs: the requests this side sends inside a dialog and where they go.
#include "sipkit/dialog/dialog.h"
#include "sipkit/stack/stack.h"

namespace sipkit {

namespace {

// Request-URI and Route headers (RFC 3261 12.2.1.1), From, To and Call-ID of the dialog.
void Address(const Dialog& d, Message& m) {
    m.Remove("Route");
    auto route = [&m](NameAddr a) {
        a.angle = true;
        m.others.push_back(OtherHeader{"Route", EncodeNameAddr(a)});
    };
    if (d.routeSet.empty() || FindParam(d.routeSet.front().uri.params, "lr") != nullptr) {
        m.requestUri = d.remoteTarget;
        for (const auto& r : d.routeSet) {
            route(r);
        }
    } else {
        // A strict router: it stands in the Request-URI, the remote target goes last.
        m.requestUri = d.routeSet.front().uri;
        m.requestUri.headers.clear();
        m.requestUri.hasHeaders = false;
        for (size_t i = 1; i < d.routeSet.size(); ++i) {
            route(d.routeSet[i]);
        }
        NameAddr last;
        last.uri = d.remoteTarget;
        route(last);
    }
    m.from = std::make_unique<PartyHeader>(d.localParty);
    m.to = std::make_unique<PartyHeader>(d.remoteParty);
    m.callId = d.callId;
}

// A numeric IPv4 host and port, without any name lookup.
bool NumericAddress(const Uri& uri, sockaddr_in& out) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    int port = uri.port > 0 ? uri.port : (uri.scheme == "sips" ? 5061 : 5060);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, uri.host.c_str(), &a.sin_addr) != 1) {
        return false;
    }
    out = a;
    return true;
}

void Stamp(Stack& s, const Dialog& d, Message& m) {
    Address(d, m);
    m.request = true;
    m.maxForwards = 70;
    m.vias.clear();
    m.vias.push_back(s.NewVia());
    if (m.Find("Supported") == nullptr) {
        s.AddSupported(m);
    }
}

} // namespace

std::unique_ptr<Message> DialogNewRequest(const Dialog& d, std::string_view method) {
    auto m = std::make_unique<Message>();
    m->request = true;
    m->method.assign(method);
    m->cseqMethod.assign(method);
    m->maxForwards = 70;
    Address(d, *m);
    return m;
}

std::unique_ptr<Message> DialogNewAck(const Dialog& d, uint32_t inviteCseq) {
    auto m = DialogNewRequest(d, "ACK");
    m->cseq = inviteCseq;
    return m;
}

bool DialogNextHop(const Dialog& d, sockaddr_in& out) {
    const Uri& next = d.routeSet.empty() ? d.remoteTarget : d.routeSet.front().uri;
    if (NumericAddress(next, out)) {
        return true;
    }
    // A host name is not looked up on the SIP thread: the peer's own address serves.
    if (d.peerAddr.sin_family == AF_INET) {
        out = d.peerAddr;
        return true;
    }
    return false;
}

TransactionLayer::Id DialogSend(Stack& s, Dialog& d, Message& request, ClientCallbacks cb,
                                bool* full) {
    if (full != nullptr) {
        *full = false;
    }
    Stamp(s, d, request);
    request.cseqMethod = request.method;
    request.cseq = ++d.localCseq;
    sockaddr_in dest{};
    if (!DialogNextHop(d, dest)) {
        return 0;
    }
    TransactionLayer::Id id = s.txns->SendRequest(request, dest, std::move(cb));
    if (id == 0 && full != nullptr) {
        *full = s.txns->Full();
    }
    return id;
}

bool DialogSendAck(Stack& s, const Dialog& d, Message& ack) {
    Stamp(s, d, ack);
    sockaddr_in dest{};
    return DialogNextHop(d, dest) && s.Send(EncodeMessage(ack), dest);
}

void CopyRecordRoute(const Message& request, Message& response) {
    for (const auto& h : request.others) {
        if (IEquals(h.name, "Record-Route")) {
            response.others.push_back(h);
        }
    }
}

} // namespace sipkit
