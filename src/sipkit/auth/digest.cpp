// Digest challenge parsing and credential building.
#include "sipkit/auth/digest.h"

#include "sipkit/msg/message.h"

#include <cctype>

namespace sipkit {

namespace {

std::string Unquote(std::string_view v) {
    v = Trim(v);
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') {
        return std::string(v);
    }
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == '\\' && i + 2 < v.size()) {
            ++i;
        }
        out.push_back(v[i]);
    }
    return out;
}

std::optional<std::string> Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return std::nullopt;
        }
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool IsHexDigest(const std::string& s) {
    if (s.size() != 32) {
        return false;
    }
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseChallenge(std::string_view value, Challenge& out) {
    out = Challenge();
    value = Trim(value);
    if (value.size() < 7 || !IEquals(value.substr(0, 6), "Digest") ||
        (value[6] != ' ' && value[6] != '\t')) {
        return false;
    }
    bool haveNonce = false;
    bool haveRealm = false;
    for (auto item : SplitList(value.substr(7))) {
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        std::string_view name = Trim(item.substr(0, eq));
        std::string v = Unquote(item.substr(eq + 1));
        if (IEquals(name, "realm")) {
            out.realm = v;
            haveRealm = true;
        } else if (IEquals(name, "nonce")) {
            out.nonce = v;
            haveNonce = true;
        } else if (IEquals(name, "opaque")) {
            out.opaque = v;
            out.hasOpaque = true;
        } else if (IEquals(name, "stale")) {
            out.stale = IEquals(v, "true");
        } else if (IEquals(name, "algorithm")) {
            if (!IEquals(v, "MD5")) {
                return false;
            }
        } else if (IEquals(name, "qop")) {
            bool anyQop = false;
            for (auto q : SplitList(v)) {
                anyQop = true;
                if (IEquals(q, "auth")) {
                    out.qopAuth = true;
                }
            }
            if (anyQop && !out.qopAuth) {
                return false; // auth-int only
            }
        }
    }
    return haveNonce && haveRealm;
}

std::optional<std::string> BuildCredentials(const Challenge& ch, const std::string& method,
                                            const std::string& uri, const std::string& user,
                                            const std::string& password, const std::string& cnonce,
                                            const Md5Fn& md5) {
    auto ha1 = md5(user + ":" + ch.realm + ":" + password);
    auto ha2 = md5(method + ":" + uri);
    if (!ha1 || !ha2 || !IsHexDigest(*ha1) || !IsHexDigest(*ha2)) {
        return std::nullopt;
    }
    const std::string nc = "00000001";
    std::optional<std::string> response =
        ch.qopAuth ? md5(*ha1 + ":" + ch.nonce + ":" + nc + ":" + cnonce + ":auth:" + *ha2)
                   : md5(*ha1 + ":" + ch.nonce + ":" + *ha2);
    if (!response || !IsHexDigest(*response)) {
        return std::nullopt;
    }
    auto qUser = Quote(user);
    auto qRealm = Quote(ch.realm);
    auto qNonce = Quote(ch.nonce);
    auto qUri = Quote(uri);
    auto qOpaque = Quote(ch.opaque);
    if (!qUser || !qRealm || !qNonce || !qUri || !qOpaque) {
        return std::nullopt;
    }
    std::string out = "Digest username=" + *qUser + ",realm=" + *qRealm + ",nonce=" + *qNonce +
                      ",uri=" + *qUri + ",response=\"" + *response + "\",algorithm=MD5";
    if (ch.qopAuth) {
        out += ",cnonce=\"" + cnonce + "\",qop=auth,nc=" + nc;
    }
    if (ch.hasOpaque) {
        out += ",opaque=" + *qOpaque;
    }
    return out;
}

} // namespace sipkit
