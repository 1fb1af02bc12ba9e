// Register client internals shared by its verbs.
#pragma once

#include "sipkit/auth/digest.h"
#include "sipkit/stack/stack.h"

#include <mutex>

namespace sipkit {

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
