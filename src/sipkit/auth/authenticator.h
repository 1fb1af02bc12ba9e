// The authenticator: answers a digest challenge with the application's secret and MD5
// handlers. Called without the stack's lock (the handlers are the application's code).
#pragma once

#include "sipkit/auth/digest.h"
#include "sipkit/sipkit.h"

#include <optional>
#include <string>

namespace sipkit {

struct Stack;

// The credentials header value for a request, or nothing when the handlers are missing or
// fail, or the challenge cannot be answered.
std::optional<std::string> Authorize(Stack* stack, const RvSipAuthenticatorEvHandlers& handlers,
                                     const Challenge& ch, const std::string& method,
                                     const std::string& uri);

} // namespace sipkit
