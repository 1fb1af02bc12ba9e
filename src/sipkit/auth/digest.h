// Digest authentication (RFC 2617, MD5, qop "auth" or none): challenges in, credentials out.
// The hashing itself is the application's (its MD5 handler).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sipkit {

struct Challenge {
    std::string realm; // unquoted
    std::string nonce;
    std::string opaque;
    bool hasOpaque = false;
    bool qopAuth = false; // qop offered and "auth" among its values
    bool stale = false;
};

// Parses a WWW-Authenticate / Proxy-Authenticate value. false when it is no Digest challenge
// that can be answered (another scheme, an algorithm other than MD5, only qop auth-int).
bool ParseChallenge(std::string_view value, Challenge& out);

// MD5 of a text as 32 lower-case hex digits, or nothing when it cannot be computed.
using Md5Fn = std::function<std::optional<std::string>(const std::string&)>;

// The Authorization / Proxy-Authorization value for a request. Nothing when a hash fails or a
// text cannot be quoted (CR, LF or NUL in it).
std::optional<std::string> BuildCredentials(const Challenge& ch, const std::string& method,
                                            const std::string& uri, const std::string& user,
                                            const std::string& password, const std::string& cnonce,
                                            const Md5Fn& md5);

} // namespace sipkit
