// Register client: sending REGISTER (first, refresh, after a redirect) and its responses.
#include "sipkit/regclient/regclient.h"

using namespace sipkit;

namespace sipkit {

namespace {

constexpr int kMaxStaleRenewals = 2;

void OnResponse(Stack& s, const std::shared_ptr<RegClient>& rc, const Message& msg) {
    if (rc->dead) {
        return;
    }
    rc->prevReceived = std::move(rc->received);
    rc->received = msg.Clone();
    if (msg.status < 200) {
        return;
    }
    rc->txn = 0;
    if (msg.status < 300) {
        RegClientReport(s, rc, RVSIP_REG_CLIENT_STATE_REGISTERED,
                        RVSIP_REG_CLIENT_REASON_RESPONSE_SUCCESSFUL_RECVD);
        return;
    }
    if (msg.status == 401 || msg.status == 407) {
        Challenge ch;
        bool answerable = FindChallenge(msg, ch);
        if (answerable && rc->credentialsSent) {
            // One challenge per request: a second one is accepted only as a stale nonce.
            answerable =
                ch.stale && ch.nonce != rc->lastNonce && rc->staleRenewals < kMaxStaleRenewals;
            if (answerable) {
                ++rc->staleRenewals;
            }
        }
        if (answerable) {
            RegClientReport(s, rc, RVSIP_REG_CLIENT_STATE_UNAUTHENTICATED,
                            RVSIP_REG_CLIENT_REASON_AUTH_NEEDED);
        } else {
            RegClientReport(s, rc, RVSIP_REG_CLIENT_STATE_FAILED,
                            RVSIP_REG_CLIENT_REASON_RESPONSE_REQUEST_FAILURE_RECVD);
        }
        return;
    }
    if (msg.status < 400) {
        rc->redirectTarget.reset();
        for (const auto& c : msg.contacts) {
            if (!c->star && (c->addr.uri.scheme == "sip" || c->addr.uri.scheme == "sips")) {
                rc->redirectTarget = std::make_unique<Uri>(c->addr.uri);
                break;
            }
        }
        RegClientReport(s, rc, RVSIP_REG_CLIENT_STATE_REDIRECTED,
                        RVSIP_REG_CLIENT_REASON_RESPONSE_REDIRECTION_RECVD);
        return;
    }
    RegClientReport(s, rc, RVSIP_REG_CLIENT_STATE_FAILED,
                    msg.status < 500   ? RVSIP_REG_CLIENT_REASON_RESPONSE_REQUEST_FAILURE_RECVD
                    : msg.status < 600 ? RVSIP_REG_CLIENT_REASON_RESPONSE_SERVER_FAILURE_RECVD
                                       : RVSIP_REG_CLIENT_REASON_RESPONSE_GLOBAL_FAILURE_RECVD);
}

} // namespace

bool FindChallenge(const Message& msg, Challenge& ch) {
    const char* name = msg.status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate";
    for (const auto& h : msg.others) {
        if (IEquals(h.name, name) && ParseChallenge(h.value, ch)) {
            return true;
        }
    }
    return false;
}

RvStatus RegClientSend(Stack& s, const std::shared_ptr<RegClient>& rc,
                       const std::string* credentialsName, const std::string* credentials) {
    if (!rc->from || !rc->to || !rc->registrar) {
        return RV_ERROR_BADPARAM;
    }
    Message m;
    m.request = true;
    m.method = "REGISTER";
    m.requestUri = rc->redirectTarget ? *rc->redirectTarget : *rc->registrar;
    m.vias.push_back(s.NewVia());
    m.maxForwards = 70;
    m.from = std::make_unique<PartyHeader>(*rc->from);
    SetParam(m.from->addr.params, "tag", rc->fromTag);
    m.to = std::make_unique<PartyHeader>(*rc->to);
    RemoveParam(m.to->addr.params, "tag");
    m.callId = rc->callId;
    m.cseq = ++rc->cseq;
    m.cseqMethod = "REGISTER";
    for (const auto& c : rc->contacts) {
        m.contacts.push_back(std::make_unique<ContactHeader>(*c));
        m.contacts.back()->expiresView.reset();
    }
    if (credentials != nullptr) {
        m.others.push_back(OtherHeader{*credentialsName, *credentials});
    }
    s.AddSupported(m);
    sockaddr_in dest{};
    const Uri& target = m.requestUri;
    int port = target.port > 0 ? target.port : (target.scheme == "sips" ? 5061 : 5060);
    std::weak_ptr<RegClient> weak = rc;
    Stack* sp = &s;
    ClientCallbacks cb;
    cb.onResponse = [sp, weak](const Message& msg) {
        if (auto r = weak.lock()) {
            OnResponse(*sp, r, msg);
        }
    };
    cb.onTimeout = [sp, weak] {
        if (auto r = weak.lock(); r && !r->dead) {
            r->txn = 0;
            RegClientReport(*sp, r, RVSIP_REG_CLIENT_STATE_FAILED,
                            RVSIP_REG_CLIENT_REASON_TRANSACTION_TIMEOUT);
        }
    };
    TransactionLayer::Id id = 0;
    if (ResolveAddress(target.host, port, dest)) {
        id = s.txns->SendRequest(m, dest, cb);
    }
    if (id == 0) {
        bool full = s.txns->Full();
        RegClientReport(s, rc, RVSIP_REG_CLIENT_STATE_MSG_SEND_FAILURE,
                        full ? RVSIP_REG_CLIENT_REASON_LOCAL_FAILURE
                             : RVSIP_REG_CLIENT_REASON_NETWORK_ERROR);
        return full ? RV_ERROR_OUTOFRESOURCES : RV_ERROR_NETWORK_PROBLEM;
    }
    rc->txn = id;
    RegClientReport(s, rc, RVSIP_REG_CLIENT_STATE_REGISTERING,
                    RVSIP_REG_CLIENT_REASON_USER_REQUEST);
    return RV_OK;
}

} // namespace sipkit

extern "C" {

RvStatus RvSipRegClientRegister(RvSipRegClientHandle hRegClient) {
    ClientRef c = LockClient(hRegClient);
    if (!c.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    RegClient& rc = *c.obj;
    if (!RegClientSettable(rc)) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    if (rc.state != RVSIP_REG_CLIENT_STATE_REDIRECTED) {
        rc.redirectTarget.reset();
    }
    rc.credentialsSent = false;
    rc.staleRenewals = 0;
    return RegClientSend(*rc.stack, c.obj, nullptr, nullptr);
}

} // extern "C"
