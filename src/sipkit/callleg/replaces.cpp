// Call legs: Replaces (RFC 3891), its text and the call an INVITE with Replaces names.
#include "sipkit/callleg/callleg.h"

#include <cstring>

using namespace sipkit;

namespace sipkit {

// Splits the value at each ';' into trimmed pieces, takes the first as the Call-ID and looks for
// the two tags in the rest: "a@h;to-tag=1;from-tag=2" gives three pieces. Parameter names match in
// any case, other parameters are skipped, and a repeated tag keeps its last value. out is written
// only on success.
bool ParseReplaces(std::string_view value, ReplacesId& out) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The test is <= so that an empty value still yields one empty piece, which parts.front()
    // below relies on. After the last piece start is size + 1, which ends the loop.
    while (start <= value.size()) {
        size_t semi = value.find(';', start);
        if (semi == std::string_view::npos) {
            semi = value.size();
        }
        parts.push_back(Trim(value.substr(start, semi - start)));
        start = semi + 1;
    }
    ReplacesId r;
    r.callId.assign(parts.front());
    bool to = false;
    bool from = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string_view p = parts[i];
        size_t eq = p.find('=');
        std::string_view name = Trim(p.substr(0, eq));
        std::string_view v =
            eq == std::string_view::npos ? std::string_view() : Trim(p.substr(eq + 1));
        if (IEquals(name, "to-tag")) {
            r.toTag.assign(v);
            to = true;
        } else if (IEquals(name, "from-tag")) {
            r.fromTag.assign(v);
            from = true;
        }
    }
    if (r.callId.empty() || !to || !from || r.toTag.empty() || r.fromTag.empty()) {
        return false;
    }
    out = std::move(r);
    return true;
}

std::string EscapeHeaderValue(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Made unsigned so that bytes from 0x80 up give a table index of 0 to 15 in the shifts
        // below, not a negative one.
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr("-_.!~*'()[]/?:+$", c) != nullptr;
        // strchr also finds the NUL that ends its string, so a zero byte would count as kept
        // without the second test; it is written as %00.
        if (keep && c != '\0') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

} // namespace sipkit

extern "C" {

// RV_OK says only that the leg was found; the outcome is in the reason. It stays UNDEFINED when
// the leg received no Replaces, and is DIALOG_NOT_FOUND when the text does not parse or no other
// live call leg owns the dialog.
RvStatus RvSipCallLegReplacesGetMatchedCall(RvSipCallLegHandle hCallLeg,
                                            RvSipCallLegReplacesReason* peReason,
                                            RvSipCallLegHandle* phMatchedCallLeg) {
    if (phMatchedCallLeg == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phMatchedCallLeg = nullptr;
    RvSipCallLegReplacesReason reason = RVSIP_CALL_LEG_REPLACES_REASON_UNDEFINED;
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const CallLeg& leg = *r.obj;
    ReplacesId id;
    if (!leg.replacesReceived.empty()) {
        reason = RVSIP_CALL_LEG_REPLACES_REASON_DIALOG_NOT_FOUND;
        // to-tag names this side's tag and from-tag the peer's, whoever made the dialog;
        // early dialogs are matched as confirmed ones are.
        Dialog* d = ParseReplaces(leg.replacesReceived, id)
                        ? leg.stack->dialogs.Find(id.callId, id.toTag, id.fromTag)
                        : nullptr;
        auto owner = d ? d->owner.lock() : nullptr;
        // The table also holds dialogs of other kinds of object, such as subscriptions, so the
        // owner's kind is checked before its handle is given out as a call leg.
        if (owner && owner->kind == Kind::CallLeg && owner.get() != &leg && !owner->dead) {
            reason = RVSIP_CALL_LEG_REPLACES_REASON_DIALOG_FOUND;
            *phMatchedCallLeg = reinterpret_cast<RvSipCallLegHandle>(owner->handle);
        }
    }
    if (peReason != nullptr) {
        *peReason = reason;
    }
    return RV_OK;
}

} // extern "C"
