// Header and address operations: parse from text, read parts out.
#include "sipkit/msg/message.h"
#include "sipkit/sipkit.h"

#include <cstdint>
#include <cstring>

using namespace sipkit;

namespace {

// Copies text with its NUL when it fits; the length counts the NUL.
RvStatus CopyOut(const std::string& text, RvChar* buffer, RvUint bufferLen, RvUint* actualLen) {
    RvUint need = static_cast<RvUint>(text.size() + 1);
    if (actualLen != nullptr) {
        *actualLen = need;
    }
    if (buffer == nullptr || need > bufferLen) {
        return RV_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, text.c_str(), need);
    return RV_OK;
}

// A whole header text of the expected name: its value.
bool HeaderValue(const RvChar* text, const char* expected, std::string& value) {
    if (text == nullptr || !IsSafeHeaderText(text)) {
        return false;
    }
    std::string name;
    return SplitHeader(text, name, value) && IEquals(name, expected);
}

} // namespace

extern "C" {

RvStatus RvSipPartyHeaderParse(RvSipPartyHeaderHandle hHeader, RvBool bToHeader,
                               const RvChar* strHeader) {
    auto* h = reinterpret_cast<PartyHeader*>(hHeader);
    if (h == nullptr || strHeader == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    std::string value;
    NameAddr addr;
    if (!HeaderValue(strHeader, bToHeader ? "To" : "From", value) || !ParseNameAddr(value, addr)) {
        return RV_ERROR_BADPARAM;
    }
    h->addr = std::move(addr);
    h->valid = true;
    return RV_OK;
}

RvSipAddressHandle RvSipPartyHeaderGetAddrSpec(RvSipPartyHeaderHandle hHeader) {
    auto* h = reinterpret_cast<PartyHeader*>(hHeader);
    if (h == nullptr || !h->valid) {
        return nullptr;
    }
    return reinterpret_cast<RvSipAddressHandle>(&h->addr.uri);
}

RvStatus RvSipPartyHeaderGetTag(RvSipPartyHeaderHandle hHeader, RvChar* buffer, RvUint bufferLen,
                                RvUint* actualLen) {
    auto* h = reinterpret_cast<PartyHeader*>(hHeader);
    if (h == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    const Param* tag = FindParam(h->addr.params, "tag");
    if (tag == nullptr || !tag->hasValue) {
        return RV_ERROR_NOT_FOUND;
    }
    return CopyOut(tag->value, buffer, bufferLen, actualLen);
}

RvStatus RvSipContactHeaderParse(RvSipContactHeaderHandle hHeader, const RvChar* strHeader) {
    auto* h = reinterpret_cast<ContactHeader*>(hHeader);
    if (h == nullptr || strHeader == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    std::string value;
    if (!HeaderValue(strHeader, "Contact", value) || SplitList(value).size() != 1) {
        return RV_ERROR_BADPARAM;
    }
    ContactHeader c;
    if (value == "*") {
        c.star = true;
    } else if (!ParseNameAddr(value, c.addr)) {
        return RV_ERROR_BADPARAM;
    }
    *h = std::move(c);
    return RV_OK;
}

RvSipAddressHandle RvSipContactHeaderGetAddrSpec(RvSipContactHeaderHandle hHeader) {
    auto* h = reinterpret_cast<ContactHeader*>(hHeader);
    if (h == nullptr || h->star || h->addr.uri.scheme.empty()) {
        return nullptr;
    }
    return reinterpret_cast<RvSipAddressHandle>(&h->addr.uri);
}

RvSipExpiresHeaderHandle RvSipContactHeaderGetExpires(RvSipContactHeaderHandle hHeader) {
    auto* h = reinterpret_cast<ContactHeader*>(hHeader);
    if (h == nullptr) {
        return nullptr;
    }
    const Param* p = FindParam(h->addr.params, "expires");
    if (p == nullptr || !p->hasValue) {
        return nullptr;
    }
    auto view = std::make_shared<ExpiresHeader>();
    const std::string& v = p->value;
    if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) {
        // Delta seconds beyond 32 bits (more than ten digits surely are) are held at the top.
        uint64_t n = v.size() <= 10 ? std::stoull(v) : UINT64_MAX;
        view->delta = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
        view->valid = true;
    }
    h->expiresView = view;
    return reinterpret_cast<RvSipExpiresHeaderHandle>(view.get());
}

RvStatus RvSipExpiresHeaderGetDeltaSeconds(RvSipExpiresHeaderHandle hHeader,
                                           RvUint32* pDeltaSeconds) {
    auto* h = reinterpret_cast<ExpiresHeader*>(hHeader);
    if (h == nullptr || pDeltaSeconds == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    if (!h->valid) {
        return RV_ERROR_NOT_FOUND;
    }
    *pDeltaSeconds = h->delta;
    return RV_OK;
}

RvStatus RvSipAddrParse(RvSipAddressHandle hAddress, const RvChar* strAddress) {
    auto* u = reinterpret_cast<Uri*>(hAddress);
    if (u == nullptr || strAddress == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    std::string_view text = Trim(strAddress);
    if (!IsSafeHeaderText(strAddress) || text.find_first_of(" \t<>\"") != std::string_view::npos) {
        return RV_ERROR_BADPARAM;
    }
    Uri parsed;
    if (!ParseUri(text, parsed)) {
        return RV_ERROR_BADPARAM;
    }
    bool wantUrl = u->scheme == "sip";
    if (wantUrl && parsed.scheme != "sip" && parsed.scheme != "sips") {
        return RV_ERROR_BADPARAM;
    }
    *u = std::move(parsed);
    return RV_OK;
}

RvStatus RvSipAddrUrlGetUser(RvSipAddressHandle hAddress, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen) {
    auto* u = reinterpret_cast<Uri*>(hAddress);
    if (u == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    if (!u->hasUser) {
        return RV_ERROR_NOT_FOUND;
    }
    return CopyOut(Unescape(u->user), buffer, bufferLen, actualLen);
}

RvStatus RvSipAddrUrlGetHost(RvSipAddressHandle hAddress, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen) {
    auto* u = reinterpret_cast<Uri*>(hAddress);
    if (u == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    return CopyOut(u->host, buffer, bufferLen, actualLen);
}

RvInt32 RvSipAddrUrlGetPortNum(RvSipAddressHandle hAddress) {
    auto* u = reinterpret_cast<Uri*>(hAddress);
    return (u == nullptr || u->port == 0) ? -1 : u->port;
}

RvStatus RvSipSubscriptionStateHeaderSetSubstate(RvSipSubscriptionStateHeaderHandle hHeader,
                                                 RvSipSubscriptionSubstate eSubstate,
                                                 const RvChar* strSubstate) {
    auto* h = reinterpret_cast<SubsStateHeader*>(hHeader);
    if (h == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    switch (eSubstate) {
    case RVSIP_SUBSCRIPTION_SUBSTATE_ACTIVE:
        h->substate = "active";
        break;
    case RVSIP_SUBSCRIPTION_SUBSTATE_PENDING:
        h->substate = "pending";
        break;
    case RVSIP_SUBSCRIPTION_SUBSTATE_TERMINATED:
        h->substate = "terminated";
        break;
    case RVSIP_SUBSCRIPTION_SUBSTATE_OTHER: {
        if (strSubstate == nullptr || !IsSafeHeaderText(strSubstate)) {
            return RV_ERROR_BADPARAM;
        }
        std::string_view v = strSubstate;
        if (v.empty() || v.find_first_of(" \t;,\"<>") != std::string_view::npos) {
            return RV_ERROR_BADPARAM;
        }
        h->substate.assign(v);
        break;
    }
    default:
        return RV_ERROR_BADPARAM;
    }
    return RV_OK;
}

RvStatus RvSipAllowHeaderParseValue(RvSipAllowHeaderHandle hHeader, const RvChar* strMethod) {
    auto* h = reinterpret_cast<AllowHeader*>(hHeader);
    if (h == nullptr || strMethod == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    std::string_view v = Trim(strMethod);
    if (v.empty() || !IsSafeHeaderText(strMethod) ||
        v.find_first_of(" \t;,\"<>:") != std::string_view::npos) {
        return RV_ERROR_BADPARAM;
    }
    h->method.assign(v);
    return RV_OK;
}

} // extern "C"
