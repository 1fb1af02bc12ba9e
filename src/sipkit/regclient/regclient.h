// Register client internals shared by its verbs.
#pragma once

#include "sipkit/auth/digest.h"
#include "sipkit/stack/stack.h"

#include <mutex>

namespace sipkit {

struct RegClient : Object {
    RvSipAppRegClientHandle app = nullptr;
    RvSipRegClientState state = RVSIP_REG_CLIENT_STATE_IDLE;
    // Objects handed out by the GetNew... operations, owned by the client.
    std::deque<std::unique_ptr<PartyHeader>> newParties;
    std::deque<std::unique_ptr<ContactHeader>> newContacts;
    std::deque<std::unique_ptr<Uri>> newAddresses;

    std::unique_ptr<PartyHeader> from;
    std::unique_ptr<PartyHeader> to;
    std::vector<std::unique_ptr<ContactHeader>> contacts;
    std::unique_ptr<Uri> registrar;
    std::unique_ptr<Uri> redirectTarget; // Contact of the last 3xx

    std::string callId;
    std::string fromTag;
    uint32_t cseq = 0;
    TransactionLayer::Id txn = 0;
    std::shared_ptr<Message> received;     // last response
    std::shared_ptr<Message> prevReceived; // the one before, kept while a report may read it

    bool credentialsSent = false; // the outstanding REGISTER carries credentials
    std::string lastNonce;
    int staleRenewals = 0;
};

// Reports a register client's new state (mu held).
void RegClientReport(Stack& s, const std::shared_ptr<RegClient>& rc, RvSipRegClientState state,
                     RvSipRegClientStateChangeReason reason);

// A register client with its stack locked; obj is null for an unknown handle.
using ClientRef = LockedRef<RegClient>;
inline ClientRef LockClient(RvSipRegClientHandle h) {
    return LockObject<RegClient>(h, Kind::RegClient);
}

// A client that may be given new headers or sent a REGISTER: not ended, and idle, redirected
// or registered.
bool RegClientSettable(const RegClient& rc);

// The first digest challenge of a 401 (WWW-Authenticate) or 407 (Proxy-Authenticate) that can
// be answered.
bool FindChallenge(const Message& msg, Challenge& ch);

// Builds and sends the next REGISTER of the client (CSeq + 1), with a credentials header
// when given (mu held). RV_OK, or the failure with the client in MSG_SEND_FAILURE.
RvStatus RegClientSend(Stack& s, const std::shared_ptr<RegClient>& rc,
                       const std::string* credentialsName, const std::string* credentials);

} // namespace sipkit
