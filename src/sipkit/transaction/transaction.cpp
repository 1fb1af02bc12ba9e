// Transaction state machines of RFC 3261 section 17 for UDP.
#include "sipkit/transaction/transaction.h"

#include "sipkit/transport/udp.h"

#include <random>

namespace sipkit {

namespace {

constexpr int kTimerD = 32000; // ms; at least 32 s over UDP
constexpr std::string_view kCookie = "z9hG4bK";

std::mt19937_64& Rng() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng;
}

std::string BranchOf(const Message& msg) {
    if (msg.vias.empty()) {
        return {};
    }
    const Param* p = FindParam(msg.vias.front().params, "branch");
    return p ? p->value : std::string();
}

std::string SentBy(const Message& msg) {
    if (msg.vias.empty()) {
        return {};
    }
    return msg.vias.front().host + ":" + std::to_string(msg.vias.front().port);
}

} // namespace

std::string RandomHex(size_t chars) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(chars);
    uint64_t bits = 0;
    for (size_t i = 0; i < chars; ++i) {
        if (i % 16 == 0) {
            bits = Rng()();
        }
        out.push_back(kHex[bits & 15]);
        bits >>= 4;
    }
    return out;
}

std::string NewBranch() {
    return "z9hG4bK" + RandomHex(16);
}

std::unique_ptr<Message> MakeResponse(const Message& request, int code, const std::string& toTag) {
    auto r = std::make_unique<Message>();
    r->request = false;
    r->status = code;
    r->reason = DefaultReason(code);
    r->vias = request.vias;
    if (request.from) {
        r->from = std::make_unique<PartyHeader>(*request.from);
    }
    if (request.to) {
        r->to = std::make_unique<PartyHeader>(*request.to);
        if (code > 100 && !toTag.empty() && !FindParam(r->to->addr.params, "tag")) {
            SetParam(r->to->addr.params, "tag", toTag);
        }
    }
    r->callId = request.callId;
    r->cseq = request.cseq;
    r->cseqMethod = request.cseqMethod;
    return r;
}

std::string StatelessTag(const Message& request) {
    std::string seed =
        request.callId + "|" + BranchOf(request) + "|" + std::to_string(request.cseq);
    if (request.from) {
        const Param* tag = FindParam(request.from->addr.params, "tag");
        seed.append("|").append(tag ? tag->value : "");
    }
    static const char kHex[] = "0123456789abcdef";
    uint64_t h = std::hash<std::string>{}(seed);
    std::string out;
    for (int i = 0; i < 10; ++i, h >>= 4) {
        out.push_back(kHex[h & 15]);
    }
    return out;
}

namespace {

// What the ACK of a non-2xx final response copies from the INVITE: Request-URI, top Via,
// From, Call-ID, CSeq and the Route headers.
std::unique_ptr<Message> AckHead(const Message& invite) {
    auto h = std::make_unique<Message>();
    h->requestUri = invite.requestUri;
    if (!invite.vias.empty()) {
        h->vias.push_back(invite.vias.front());
    }
    if (invite.from) {
        h->from = std::make_unique<PartyHeader>(*invite.from);
    }
    h->callId = invite.callId;
    h->cseq = invite.cseq;
    for (const auto& o : invite.others) {
        if (o.name == "Route") {
            h->others.push_back(o);
        }
    }
    return h;
}

} // namespace

TransactionLayer::~TransactionLayer() {
    for (auto& [id, t] : txns_) {
        StopTimers(*t);
    }
}

std::string TransactionLayer::ClientKey(std::string_view branch, std::string_view method) {
    std::string k("c|");
    k.append(branch).append("|").append(method == "ACK" ? std::string_view("INVITE") : method);
    return k;
}

std::string TransactionLayer::ServerKey(const Message& request) {
    std::string branch = BranchOf(request);
    std::string_view method = request.method == "ACK" ? std::string_view("INVITE") : request.method;
    std::string k;
    if (branch.rfind(kCookie, 0) == 0) {
        // Branch, method and the Via's sent-by (RFC 3261 17.2.3).
        k.append("s|").append(branch).append("|").append(method).append("|");
        k.append(SentBy(request));
        return k;
    }
    // Without the cookie: Request-URI, To tag (except INVITE and its ACK, whose To tag is the
    // response's), From tag, Call-ID, CSeq and the whole top Via.
    auto tag = [](const std::unique_ptr<PartyHeader>& p) -> std::string_view {
        const Param* t = p ? FindParam(p->addr.params, "tag") : nullptr;
        return t ? std::string_view(t->value) : std::string_view();
    };
    k.append("o|").append(EncodeUri(request.requestUri)).append("|");
    if (method != "INVITE") {
        k.append(tag(request.to));
    }
    k.append("|").append(tag(request.from)).append("|").append(request.callId).append("|");
    k.append(std::to_string(request.cseq)).append("|").append(method).append("|");
    if (!request.vias.empty()) {
        k.append(EncodeVia(request.vias.front()));
    }
    return k;
}

std::unique_ptr<TransactionLayer::Txn> TransactionLayer::NewTxn(const Message& request,
                                                                bool client) {
    auto t = std::make_unique<Txn>();
    t->id = ++lastId_;
    t->client = client;
    t->invite = request.method == "INVITE";
    t->key = client ? ClientKey(BranchOf(request), request.method) : ServerKey(request);
    return t;
}

void TransactionLayer::Arm(Txn& t, TimerQueue::Id& slot, int ms, void (TransactionLayer::*fn)(Id)) {
    if (slot != 0) {
        timers_.Cancel(slot);
    }
    Id id = t.id;
    slot = timers_.Add(now_() + ms, [this, id, fn] { (this->*fn)(id); });
}

void TransactionLayer::StopTimers(Txn& t) {
    for (TimerQueue::Id* s : {&t.retransmitTimer, &t.timeoutTimer, &t.endTimer}) {
        if (*s != 0) {
            timers_.Cancel(*s);
            *s = 0;
        }
    }
}

void TransactionLayer::Terminate(Id id) {
    auto it = txns_.find(id);
    if (it == txns_.end()) {
        return;
    }
    Txn& t = *it->second;
    StopTimers(t);
    auto k = byKey_.find(t.key);
    if (k != byKey_.end() && k->second == id) {
        byKey_.erase(k);
    }
    if (!t.client) {
        --servers_;
        auto src = perSource_.find(t.source);
        if (src != perSource_.end() && --src->second == 0) {
            perSource_.erase(src);
        }
    }
    txns_.erase(it);
}

TransactionLayer::Id TransactionLayer::SendRequest(const Message& request, const sockaddr_in& dest,
                                                   ClientCallbacks cb) {
    if (txns_.size() >= max_) {
        Id old = OldestAnswered(nullptr);
        if (old == 0) {
            return 0;
        }
        Terminate(old);
    }
    auto t = NewTxn(request, true);
    t->state = t->invite ? TxnState::Calling : TxnState::Trying;
    t->bytes = EncodeMessage(request);
    t->dest = dest;
    t->cb = std::move(cb);
    if (t->invite) {
        t->head = AckHead(request);
    }
    if (!send_(t->bytes, dest)) {
        return 0;
    }
    Txn& ref = *t;
    Id id = t->id;
    byKey_[t->key] = id;
    txns_[id] = std::move(t);
    ref.interval = times_.t1;
    Arm(ref, ref.retransmitTimer, ref.interval, &TransactionLayer::OnRetransmit);
    Arm(ref, ref.timeoutTimer, 64 * times_.t1, &TransactionLayer::OnTimeout);
    return id;
}

void TransactionLayer::Detach(Id id) {
    auto it = txns_.find(id);
    if (it != txns_.end()) {
        it->second->cb = ClientCallbacks();
    }
}

void TransactionLayer::OnRetransmit(Id id) {
    auto it = txns_.find(id);
    if (it == txns_.end()) {
        return;
    }
    Txn& t = *it->second;
    t.retransmitTimer = 0;
    send_(t.bytes, t.dest);
    if (t.client && t.invite) {
        t.interval *= 2; // Timer A doubles without a cap
    } else if (t.client && t.state == TxnState::Proceeding) {
        t.interval = times_.t2;
    } else {
        t.interval = std::min(2 * t.interval, times_.t2); // Timer E, or G on the server side
    }
    Arm(t, t.retransmitTimer, t.interval, &TransactionLayer::OnRetransmit);
}

void TransactionLayer::OnTimeout(Id id) {
    auto it = txns_.find(id);
    if (it == txns_.end()) {
        return;
    }
    it->second->timeoutTimer = 0;
    auto cb = it->second->cb.onTimeout;
    Terminate(id);
    if (cb) {
        cb();
    }
}

void TransactionLayer::OnEnd(Id id) {
    auto it = txns_.find(id);
    if (it != txns_.end()) {
        it->second->endTimer = 0;
        Terminate(id);
    }
}

std::string TransactionLayer::BuildAck(const Txn& t, const Message& response) const {
    Message ack;
    ack.request = true;
    ack.method = "ACK";
    ack.requestUri = t.head->requestUri;
    ack.vias = t.head->vias;
    ack.maxForwards = 70;
    if (t.head->from) {
        ack.from = std::make_unique<PartyHeader>(*t.head->from);
    }
    if (response.to) {
        ack.to = std::make_unique<PartyHeader>(*response.to);
    }
    ack.callId = t.head->callId;
    ack.cseq = t.head->cseq;
    ack.cseqMethod = "ACK";
    ack.others = t.head->others;
    return EncodeMessage(ack);
}

void TransactionLayer::ClientResponse(Txn& t, const Message& msg) {
    Id id = t.id;
    bool provisional = msg.status < 200;
    if (t.state == TxnState::Completed) {
        if (t.invite && !provisional && msg.status >= 300) {
            send_(t.ackBytes, t.dest); // the final response came again: so does the ACK
        }
        return;
    }
    if (provisional) {
        if (t.invite) {
            StopTimers(t); // Timers A and B; D runs only once Completed
        }
        t.state = TxnState::Proceeding;
        if (t.cb.onResponse) {
            auto cb = t.cb.onResponse;
            cb(msg);
        }
        return;
    }
    auto cb = t.cb.onResponse;
    StopTimers(t);
    if (t.invite && msg.status < 300) {
        Terminate(id); // the 2xx and its ACK belong to the dialog
    } else if (t.invite) {
        t.state = TxnState::Completed;
        t.ackBytes = BuildAck(t, msg);
        send_(t.ackBytes, t.dest);
        Arm(t, t.endTimer, kTimerD, &TransactionLayer::OnEnd);
    } else {
        t.state = TxnState::Completed;
        Arm(t, t.endTimer, times_.t4, &TransactionLayer::OnEnd); // Timer K
    }
    if (cb) {
        cb(msg);
    }
}

bool TransactionLayer::OnMessage(const Message& msg, const sockaddr_in& src) {
    (void)src;
    std::string branch = BranchOf(msg);
    if (!msg.request) {
        auto k = byKey_.find(ClientKey(branch, msg.cseqMethod));
        if (k == byKey_.end()) {
            return false;
        }
        auto it = txns_.find(k->second);
        if (it != txns_.end()) {
            ClientResponse(*it->second, msg);
        }
        return true;
    }
    auto k = byKey_.find(ServerKey(msg));
    if (k == byKey_.end()) {
        return false;
    }
    auto it = txns_.find(k->second);
    if (it == txns_.end()) {
        return false;
    }
    Txn& t = *it->second;
    if (msg.method == "ACK") {
        if (t.invite && t.state == TxnState::Completed) {
            StopTimers(t);
            t.state = TxnState::Confirmed;
            Arm(t, t.endTimer, times_.t4, &TransactionLayer::OnEnd); // Timer I
        }
        return true;
    }
    if (t.invite != (msg.method == "INVITE")) {
        return false;
    }
    if ((t.state == TxnState::Proceeding || t.state == TxnState::Completed) && !t.bytes.empty()) {
        send_(t.bytes, t.dest);
    }
    return true;
}

sockaddr_in TransactionLayer::ResponseAddress(Message& request, const sockaddr_in& src) {
    sockaddr_in dest = src;
    if (request.vias.empty()) {
        return dest;
    }
    ViaHeader& via = request.vias.front();
    std::string srcIp = AddressText(src);
    if (via.host != srcIp) {
        SetParam(via.params, "received", srcIp);
    }
    const Param* rport = FindParam(via.params, "rport");
    if (rport != nullptr) {
        SetParam(via.params, "rport", std::to_string(ntohs(src.sin_port)));
        return dest; // RFC 3581: back to the source address and port
    }
    const Param* received = FindParam(via.params, "received");
    std::string host = received ? received->value : via.host;
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(via.port > 0 ? via.port : 5060));
    if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) != 1) {
        return dest;
    }
    return out;
}

TransactionLayer::Id TransactionLayer::OldestAnswered(const uint32_t* source) const {
    for (const auto& [id, t] : txns_) {
        bool answered = t->state == TxnState::Completed || t->state == TxnState::Confirmed;
        if (!t->client && answered && (source == nullptr || t->source == *source)) {
            return id;
        }
    }
    return 0;
}

bool TransactionLayer::MakeServerRoom(const sockaddr_in& src) {
    uint32_t source = src.sin_addr.s_addr;
    auto mine = perSource_.find(source);
    if (mine != perSource_.end() && mine->second >= SourceLimit()) {
        Id old = OldestAnswered(&source);
        if (old == 0) {
            return false;
        }
        Terminate(old);
    }
    if (servers_ >= ServerLimit() || txns_.size() >= max_) {
        Id old = OldestAnswered(nullptr);
        if (old == 0) {
            return false;
        }
        Terminate(old);
    }
    return true;
}

TransactionLayer::Id TransactionLayer::CreateServer(const Message& request,
                                                    const sockaddr_in& src) {
    if (request.method == "ACK" || !MakeServerRoom(src)) {
        return 0;
    }
    auto t = NewTxn(request, false);
    t->state = t->invite ? TxnState::Proceeding : TxnState::Trying;
    t->head = MakeResponse(request, 0, {});
    t->dest = ResponseAddress(*t->head, src);
    t->source = src.sin_addr.s_addr;
    Txn& ref = *t;
    Id id = t->id;
    byKey_[t->key] = id;
    txns_[id] = std::move(t);
    ++servers_;
    ++perSource_[ref.source];
    Arm(ref, ref.timeoutTimer, 64 * times_.t1, &TransactionLayer::OnGuard);
    return id;
}

void TransactionLayer::OnGuard(Id id) {
    auto it = txns_.find(id);
    if (it == txns_.end()) {
        return;
    }
    Txn& t = *it->second;
    t.timeoutTimer = 0;
    auto resp = MakeResponse(*t.head, 500, StatelessTag(*t.head));
    if (!Respond(id, *resp)) {
        Terminate(id);
    }
}

bool TransactionLayer::Respond(Id id, const Message& response) {
    auto it = txns_.find(id);
    if (it == txns_.end() || it->second->client) {
        return false;
    }
    Txn& t = *it->second;
    if (t.state == TxnState::Completed || t.state == TxnState::Confirmed) {
        return false;
    }
    // The response carries the Via list as it was received, received/rport included.
    const Message* out = &response;
    std::unique_ptr<Message> patched;
    if (!t.head->vias.empty() && !response.vias.empty()) {
        patched = response.Clone();
        patched->vias.front() = t.head->vias.front();
        out = patched.get();
    }
    t.bytes = EncodeMessage(*out);
    t.answered = true;
    bool sent = send_(t.bytes, t.dest);
    if (response.status < 200) {
        t.state = TxnState::Proceeding;
        if (t.invite && t.timeoutTimer != 0) {
            timers_.Cancel(t.timeoutTimer); // the call's own timers take over
            t.timeoutTimer = 0;
        }
    } else if (t.invite && response.status < 300) {
        Terminate(id);
    } else {
        t.state = TxnState::Completed;
        if (t.invite) {
            t.interval = times_.t1;
            Arm(t, t.retransmitTimer, t.interval, &TransactionLayer::OnRetransmit); // Timer G
            Arm(t, t.timeoutTimer, 64 * times_.t1, &TransactionLayer::OnTimeout);   // Timer H
        } else {
            if (t.timeoutTimer != 0) {
                timers_.Cancel(t.timeoutTimer);
                t.timeoutTimer = 0;
            }
            Arm(t, t.endTimer, 64 * times_.t1, &TransactionLayer::OnEnd); // Timer J
        }
    }
    return sent;
}

bool TransactionLayer::RespondStateless(const Message& request, const sockaddr_in& src,
                                        Message& response) {
    Message head;
    head.vias = request.vias;
    sockaddr_in dest = ResponseAddress(head, src);
    response.vias = std::move(head.vias);
    return send_(EncodeMessage(response), dest);
}

} // namespace sipkit
