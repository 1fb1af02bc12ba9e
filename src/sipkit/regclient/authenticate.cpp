// Register client: answering a digest challenge with credentials.
#include "sipkit/auth/authenticator.h"
#include "sipkit/regclient/regclient.h"

using namespace sipkit;

extern "C" {

RvStatus RvSipRegClientAuthenticate(RvSipRegClientHandle hRegClient) {
    Challenge ch;
    std::string method = "REGISTER";
    std::string uri;
    std::string headerName;
    RvSipAuthenticatorEvHandlers handlers{};
    Stack* stack = nullptr;
    uint32_t cseqSeen = 0;
    {
        ClientRef c = LockClient(hRegClient);
        if (!c.obj) {
            return RV_ERROR_INVALID_HANDLE;
        }
        RegClient& rc = *c.obj;
        if (rc.dead || rc.state != RVSIP_REG_CLIENT_STATE_UNAUTHENTICATED || !rc.received) {
            return RV_ERROR_ILLEGAL_ACTION;
        }
        const Message& msg = *rc.received;
        headerName = msg.status == 407 ? "Proxy-Authorization" : "Authorization";
        if (!FindChallenge(msg, ch)) {
            return RV_ERROR_ILLEGAL_ACTION;
        }
        uri = EncodeUri(rc.redirectTarget ? *rc.redirectTarget : *rc.registrar);
        handlers = rc.stack->authHandlers;
        stack = rc.stack;
        cseqSeen = rc.cseq;
    }
    // The application's handlers run without the stack's lock.
    std::optional<std::string> credentials = Authorize(stack, handlers, ch, method, uri);
    ClientRef c = LockClient(hRegClient);
    if (!c.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    RegClient& rc = *c.obj;
    if (rc.dead || rc.state != RVSIP_REG_CLIENT_STATE_UNAUTHENTICATED || rc.cseq != cseqSeen) {
        return RV_ERROR_ILLEGAL_ACTION; // another thread acted on the client meanwhile
    }
    if (!credentials) {
        RegClientReport(*rc.stack, c.obj, RVSIP_REG_CLIENT_STATE_FAILED,
                        RVSIP_REG_CLIENT_REASON_LOCAL_FAILURE);
        return RV_ERROR_UNKNOWN;
    }
    rc.credentialsSent = true;
    rc.lastNonce = ch.nonce;
    return RegClientSend(*rc.stack, c.obj, &headerName, &*credentials);
}

} // extern "C"
