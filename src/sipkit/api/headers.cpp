// Header and address operations: parse from text, read parts out. Each works on the part with
// its stack locked.
#include "sipkit/engine/handles.h"
#include "sipkit/msg/message.h"
#include "sipkit/sipkit.h"

#include <cstdint>
#include <cstring>

using namespace sipkit;

namespace {

// Copies text with its NUL when it fits; the length counts the NUL.
RvStatus CopyOut(const std::string& text, RvChar* buffer, RvUint bufferLen, RvUint* actualLen) {
    // An empty text still needs 1 byte, and "alice" needs 6.
    RvUint need = static_cast<RvUint>(text.size() + 1);
    // The length is stored before the fit test, so a caller can pass a null buffer, read the size
    // from the failed call and call again with enough room.
    if (actualLen != nullptr) {
        *actualLen = need;
    }
    // A buffer of exactly the needed size passes: 6 bytes hold "alice" and its NUL.
    if (buffer == nullptr || need > bufferLen) {
        return RV_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, text.c_str(), need);
    return RV_OK;
}

// A whole header text of the expected name: its value.
bool HeaderValue(const RvChar* text, const char* expected, std::string& value) {
    // The null test must come first, as the text is read from here on.
    if (text == nullptr || !IsSafeHeaderText(text)) {
        return false;
    }
    std::string name;
    // The split runs before the name is compared, so value may already be written when the result
    // is false. Callers use it after a true result.
    return SplitHeader(text, name, value) && IEquals(name, expected);
}

// RV_ERROR_NULLPTR for a null handle, RV_ERROR_INVALID_HANDLE for one that is unknown or gone.
RvStatus Missing(const void* handle) {
    return handle == nullptr ? RV_ERROR_NULLPTR : RV_ERROR_INVALID_HANDLE;
}

} // namespace

extern "C" {

RvStatus RvSipPartyHeaderParse(RvSipPartyHeaderHandle hHeader, RvBool bToHeader,
                               const RvChar* strHeader) {
    if (strHeader == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    auto ref = LockPart<PartyHeader>(hHeader, PartKind::Party);
    if (!ref) {
        return Missing(hHeader);
    }
    PartyHeader* h = ref.part;
    std::string value;
    NameAddr addr;
    // The name must match the side asked for: "To:<sip:bob@host>" with bToHeader 0 is refused.
    // Both steps fill locals, so a refused text leaves the header's earlier content as it was.
    if (!HeaderValue(strHeader, bToHeader ? "To" : "From", value) || !ParseNameAddr(value, addr)) {
        return RV_ERROR_BADPARAM;
    }
    h->addr = std::move(addr);
    // RvSipPartyHeaderGetAddrSpec gives out no address until this flag is set.
    h->valid = true;
    return RV_OK;
}

RvSipAddressHandle RvSipPartyHeaderGetAddrSpec(RvSipPartyHeaderHandle hHeader) {
    auto ref = LockPart<PartyHeader>(hHeader, PartKind::Party);
    if (!ref || !ref.part->valid) {
        return nullptr;
    }
    // The handle refers to the Uri inside the header, not to a copy, so RvSipAddrParse on it
    // changes this header's address.
    return ref.Handle<RvSipAddressHandle>(&ref.part->addr.uri, PartKind::Address);
}

RvStatus RvSipPartyHeaderGetTag(RvSipPartyHeaderHandle hHeader, RvChar* buffer, RvUint bufferLen,
                                RvUint* actualLen) {
    auto ref = LockPart<PartyHeader>(hHeader, PartKind::Party);
    if (!ref) {
        return Missing(hHeader);
    }
    const Param* tag = FindParam(ref.part->addr.params, "tag");
    // A bare ";tag" without a value counts as no tag. actualLen is left unwritten on this path.
    if (tag == nullptr || !tag->hasValue) {
        return RV_ERROR_NOT_FOUND;
    }
    return CopyOut(tag->value, buffer, bufferLen, actualLen);
}

RvStatus RvSipContactHeaderParse(RvSipContactHeaderHandle hHeader, const RvChar* strHeader) {
    if (strHeader == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    auto ref = LockPart<ContactHeader>(hHeader, PartKind::Contact);
    if (!ref) {
        return Missing(hHeader);
    }
    ContactHeader* h = ref.part;
    std::string value;
    // One Contact object holds one value, so "Contact:<sip:a@h>,<sip:b@h>" is refused rather than
    // cut to its first entry.
    if (!HeaderValue(strHeader, "Contact", value) || SplitList(value).size() != 1) {
        return RV_ERROR_BADPARAM;
    }
    // Building a fresh object keeps the old star mark and parameters from leaking into the new
    // content, and leaves the header unchanged if parsing fails.
    ContactHeader c;
    // The wildcard has no address to parse. It sets the star mark alone, which makes
    // RvSipContactHeaderGetAddrSpec return null.
    if (value == "*") {
        c.star = true;
    } else if (!ParseNameAddr(value, c.addr)) {
        return RV_ERROR_BADPARAM;
    }
    *h = std::move(c);
    return RV_OK;
}

RvSipAddressHandle RvSipContactHeaderGetAddrSpec(RvSipContactHeaderHandle hHeader) {
    auto ref = LockPart<ContactHeader>(hHeader, PartKind::Contact);
    // There is no valid flag as in the party header: an empty scheme shows that no address has
    // been parsed yet.
    if (!ref || ref.part->star || ref.part->addr.uri.scheme.empty()) {
        return nullptr;
    }
    return ref.Handle<RvSipAddressHandle>(&ref.part->addr.uri, PartKind::Address);
}

RvSipExpiresHeaderHandle RvSipContactHeaderGetExpires(RvSipContactHeaderHandle hHeader) {
    auto ref = LockPart<ContactHeader>(hHeader, PartKind::Contact);
    if (!ref) {
        return nullptr;
    }
    ContactHeader* h = ref.part;
    const Param* p = FindParam(h->addr.params, "expires");
    if (p == nullptr || !p->hasValue) {
        return nullptr;
    }
    // One view per Contact, brought up to date in place; its handle lives as long as the view
    // (a new parse of the Contact drops it).
    if (!h->expiresView) {
        h->expiresView = std::make_shared<ExpiresHeader>();
    }
    ExpiresHeader* view = h->expiresView.get();
    *view = ExpiresHeader();
    const std::string& v = p->value;
    // The view was just reset to not valid, so "expires=abc" still gives a handle, but
    // RvSipExpiresHeaderGetDeltaSeconds then answers RV_ERROR_NOT_FOUND. The digit test also keeps
    // std::stoull from throwing on text it cannot read.
    if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) {
        // Delta seconds beyond 32 bits (more than ten digits surely are) are held at the top.
        uint64_t n = v.size() <= 10 ? std::stoull(v) : UINT64_MAX;
        // Ten digits reach at most 9999999999, which fits 64 bits, so the limit is applied after
        // conversion: 4294967296 is stored as 4294967295.
        view->delta = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
        view->valid = true;
    }
    return HandleOfPart<RvSipExpiresHeaderHandle>(ref.stack, h->expiresView, view,
                                                  PartKind::Expires);
}

RvStatus RvSipExpiresHeaderGetDeltaSeconds(RvSipExpiresHeaderHandle hHeader,
                                           RvUint32* pDeltaSeconds) {
    if (pDeltaSeconds == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    auto ref = LockPart<ExpiresHeader>(hHeader, PartKind::Expires);
    if (!ref) {
        return Missing(hHeader);
    }
    // The caller's variable keeps its old value here.
    if (!ref.part->valid) {
        return RV_ERROR_NOT_FOUND;
    }
    *pDeltaSeconds = ref.part->delta;
    return RV_OK;
}

RvStatus RvSipAddrParse(RvSipAddressHandle hAddress, const RvChar* strAddress) {
    if (strAddress == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    auto ref = LockPart<Uri>(hAddress, PartKind::Address);
    if (!ref) {
        return Missing(hAddress);
    }
    Uri* u = ref.part;
    std::string_view text = Trim(strAddress);
    // This takes a bare URI: "<sip:u@host>" is refused, while blanks around the URI are trimmed.
    // The first check gets the untrimmed text, so characters that Trim drops are examined too.
    if (!IsSafeHeaderText(strAddress) || text.find_first_of(" \t<>\"") != std::string_view::npos) {
        return RV_ERROR_BADPARAM;
    }
    Uri parsed;
    if (!ParseUri(text, parsed)) {
        return RV_ERROR_BADPARAM;
    }
    // The scheme held before this call sets the rule: an address that holds "sip" accepts sip or
    // sips, and any other scheme is refused even though it parsed. The test therefore has to run
    // before *u is overwritten.
    bool wantUrl = u->scheme == "sip";
    if (wantUrl && parsed.scheme != "sip" && parsed.scheme != "sips") {
        return RV_ERROR_BADPARAM;
    }
    *u = std::move(parsed);
    return RV_OK;
}

RvStatus RvSipAddrUrlGetUser(RvSipAddressHandle hAddress, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen) {
    auto ref = LockPart<Uri>(hAddress, PartKind::Address);
    if (!ref) {
        return Missing(hAddress);
    }
    if (!ref.part->hasUser) {
        return RV_ERROR_NOT_FOUND;
    }
    // The size is that of the unescaped text: a user part "a%40b" becomes "a@b" and needs 4 bytes.
    return CopyOut(Unescape(ref.part->user), buffer, bufferLen, actualLen);
}

RvStatus RvSipAddrUrlGetHost(RvSipAddressHandle hAddress, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen) {
    auto ref = LockPart<Uri>(hAddress, PartKind::Address);
    if (!ref) {
        return Missing(hAddress);
    }
    // An empty host is no error: the caller gets RV_OK, a lone NUL and length 1.
    return CopyOut(ref.part->host, buffer, bufferLen, actualLen);
}

RvInt32 RvSipAddrUrlGetPortNum(RvSipAddressHandle hAddress) {
    auto ref = LockPart<Uri>(hAddress, PartKind::Address);
    // Port 0 stands for "none named", so "sip:host" gives -1 and not the default SIP port; the
    // caller has to supply that.
    return (!ref || ref.part->port == 0) ? -1 : ref.part->port;
}

RvStatus RvSipSubscriptionStateHeaderSetSubstate(RvSipSubscriptionStateHeaderHandle hHeader,
                                                 RvSipSubscriptionSubstate eSubstate,
                                                 const RvChar* strSubstate) {
    auto ref = LockPart<SubsStateHeader>(hHeader, PartKind::SubsState);
    if (!ref) {
        return Missing(hHeader);
    }
    SubsStateHeader* h = ref.part;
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
        // A null text is reported as RV_ERROR_BADPARAM here, since the pointer matters for this
        // one substate and is ignored for the named ones.
        if (strSubstate == nullptr || !IsSafeHeaderText(strSubstate)) {
            return RV_ERROR_BADPARAM;
        }
        std::string_view v = strSubstate;
        // The substate is a single token. A separator would start a parameter or another value
        // when the header is read back, so "active;expires=60" is refused.
        if (v.empty() || v.find_first_of(" \t;,\"<>") != std::string_view::npos) {
            return RV_ERROR_BADPARAM;
        }
        h->substate.assign(v);
        break;
    }
    default:
        // An unknown enum value leaves the stored substate unchanged.
        return RV_ERROR_BADPARAM;
    }
    return RV_OK;
}

RvStatus RvSipAllowHeaderParseValue(RvSipAllowHeaderHandle hHeader, const RvChar* strMethod) {
    if (strMethod == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    auto ref = LockPart<AllowHeader>(hHeader, PartKind::Allow);
    if (!ref) {
        return Missing(hHeader);
    }
    AllowHeader* h = ref.part;
    std::string_view v = Trim(strMethod);
    // The colon is barred so that a whole header such as "Allow: INVITE" is not taken for a
    // method, and the comma so that "INVITE,BYE" is not: one Allow object holds one method. "
    // INVITE " is stored as "INVITE".
    if (v.empty() || !IsSafeHeaderText(strMethod) ||
        v.find_first_of(" \t;,\"<>:") != std::string_view::npos) {
        return RV_ERROR_BADPARAM;
    }
    h->method.assign(v);
    return RV_OK;
}

} // extern "C"
