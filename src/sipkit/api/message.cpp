// Message operations: kind, status, headers by type, body and its Content-Type. Each works on
// the message with its stack locked.
#include "sipkit/msg/message.h"
#include "sipkit/engine/handles.h"
#include "sipkit/sipkit.h"

#include <algorithm>

using namespace sipkit;

namespace {

// The result tests false when the handle gives no message, so callers check it before they touch
// part.
PartRef<Message> Msg(RvSipMsgHandle h) {
    return LockPart<Message>(h, PartKind::Msg);
}

// Meant for use after a failed lock: it only tells a null handle from one that did not resolve.
RvStatus Missing(const void* handle) {
    return handle == nullptr ? RV_ERROR_NULLPTR : RV_ERROR_INVALID_HANDLE;
}

} // namespace

extern "C" {

RvSipMsgType RvSipMsgGetMsgType(RvSipMsgHandle hMsg) {
    auto m = Msg(hMsg);
    if (!m) {
        return RVSIP_MSG_UNDEFINED;
    }
    return m.part->request ? RVSIP_MSG_REQUEST : RVSIP_MSG_RESPONSE;
}

RvInt16 RvSipMsgGetStatusCode(RvSipMsgHandle hMsg) {
    auto m = Msg(hMsg);
    // The test short-circuits, so part is not read for a bad handle. That case and a request both
    // give 0.
    return !m || m.part->request ? 0 : static_cast<RvInt16>(m.part->status);
}

RvSipPartyHeaderHandle RvSipMsgGetFromHeader(RvSipMsgHandle hMsg) {
    auto m = Msg(hMsg);
    return !m ? nullptr : m.Handle<RvSipPartyHeaderHandle>(m.part->from.get(), PartKind::Party);
}

RvSipPartyHeaderHandle RvSipMsgGetToHeader(RvSipMsgHandle hMsg) {
    auto m = Msg(hMsg);
    return !m ? nullptr : m.Handle<RvSipPartyHeaderHandle>(m.part->to.get(), PartKind::Party);
}

// To walk a type, call with RVSIP_FIRST_HEADER, then with RVSIP_NEXT_HEADER and the same
// phListElem until null comes back. With two Contacts the calls use index 0, 1 and 2 and store
// places 1, 2 and null.
void* RvSipMsgGetHeaderByType(RvSipMsgHandle hMsg, RvSipHeaderType eType,
                              RvSipHeadersLocation eLocation,
                              RvSipHeaderListElemHandle* phListElem) {
    auto ref = Msg(hMsg);
    if (!ref || phListElem == nullptr) {
        return nullptr;
    }
    Message* m = ref.part;
    // The place of a header is its index + 1 in the list of its type.
    size_t index = 0;
    if (eLocation == RVSIP_NEXT_HEADER) {
        // The stored place is a number cast to a pointer type and must not be dereferenced. Being
        // index + 1, it is already the index of the next header. A null place reads as 0 and
        // starts again at the first. An Allow inserted at the head between two steps shifts the
        // list, so the next step returns the same header again.
        index = reinterpret_cast<uintptr_t>(*phListElem);
    } else if (eLocation != RVSIP_FIRST_HEADER) {
        // An unknown location returns without touching *phListElem, unlike a search that finds
        // nothing, which clears it.
        return nullptr;
    }
    void* found = nullptr;
    switch (eType) {
    case RVSIP_HEADERTYPE_CONTACT:
        found = index < m->contacts.size()
                    ? ref.Handle<void*>(m->contacts[index].get(), PartKind::Contact)
                    : nullptr;
        break;
    case RVSIP_HEADERTYPE_VIA:
        // Vias are stored by value, so the handle refers to the list's own element; contacts and
        // allows are reached through pointers.
        found =
            index < m->vias.size() ? ref.Handle<void*>(&m->vias[index], PartKind::Via) : nullptr;
        break;
    case RVSIP_HEADERTYPE_EXPIRES:
        // A message holds one Expires, so a next step arrives with index 1 and ends the walk.
        found = index == 0 ? ref.Handle<void*>(m->expires.get(), PartKind::Expires) : nullptr;
        break;
    case RVSIP_HEADERTYPE_ALLOW:
        found = index < m->allows.size()
                    ? ref.Handle<void*>(m->allows[index].get(), PartKind::Allow)
                    : nullptr;
        break;
    case RVSIP_HEADERTYPE_SUBSCRIPTION_STATE:
        found = index == 0 ? ref.Handle<void*>(m->subsState.get(), PartKind::SubsState) : nullptr;
        break;
    default:
        break;
    }
    *phListElem = found ? reinterpret_cast<RvSipHeaderListElemHandle>(index + 1) : nullptr;
    return found;
}

RvStatus RvSipMsgGetHeaderValueByName(RvSipMsgHandle hMsg, const RvChar* strName, RvChar* buffer,
                                      RvUint bufferLen) {
    auto ref = Msg(hMsg);
    if (!ref) {
        return Missing(hMsg);
    }
    // A null buffer is an error here and not a size query, as there is no parameter to return the
    // length.
    if (strName == nullptr || buffer == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    const OtherHeader* h = ref.part->Find(strName);
    if (h == nullptr) {
        return RV_ERROR_NOT_FOUND;
    }
    // Equality is refused to leave room for the NUL: a 5-character value needs a bufferLen of 6,
    // and a bufferLen of 0 fails even for an empty value.
    if (h->value.size() >= bufferLen) {
        return RV_ERROR_INSUFFICIENT_BUFFER;
    }
    std::copy(h->value.begin(), h->value.end(), buffer);
    buffer[h->value.size()] = '\0';
    return RV_OK;
}

RvSipBodyHandle RvSipMsgGetBodyObject(RvSipMsgHandle hMsg) {
    auto m = Msg(hMsg);
    return !m ? nullptr : m.Handle<RvSipBodyHandle>(m.part->body.get(), PartKind::Body);
}

RvStatus RvSipMsgSetContentTypeHeader(RvSipMsgHandle hMsg, const RvChar* strContentType) {
    if (strContentType == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    auto ref = Msg(hMsg);
    if (!ref) {
        return Missing(hMsg);
    }
    Message* m = ref.part;
    ContentTypeHeader ct;
    // Parsing goes into a local before the body is created, so a refused text neither adds an
    // empty body nor alters the present Content-Type.
    if (!IsSafeHeaderText(strContentType) || !ParseContentType(strContentType, ct)) {
        return RV_ERROR_BADPARAM;
    }
    // A message given just a Content-Type thus has a body with empty text, and
    // RvSipMsgGetBodyObject finds it.
    if (!m->body) {
        m->body = std::make_unique<Body>();
    }
    // In place: a handle to the Content-Type stays valid.
    if (!m->body->contentType) {
        m->body->contentType = std::make_unique<ContentTypeHeader>();
    }
    *m->body->contentType = std::move(ct);
    return RV_OK;
}

RvStatus RvSipMsgSetBody(RvSipMsgHandle hMsg, const RvChar* strBody) {
    if (strBody == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    auto ref = Msg(hMsg);
    if (!ref) {
        return Missing(hMsg);
    }
    Message* m = ref.part;
    if (!m->body) {
        m->body = std::make_unique<Body>();
    }
    // Only the text is replaced; a Content-Type set earlier stays, so the two setters can be
    // called in either order. The text ends at the first NUL of strBody.
    m->body->text = strBody;
    return RV_OK;
}

RvStatus RvSipSubscriptionStateHeaderConstructInMsg(RvSipMsgHandle hMsg, RvBool pushHeaderAtHead,
                                                    RvSipSubscriptionStateHeaderHandle* phHeader) {
    (void)pushHeaderAtHead; // a message holds one Subscription-State header
    if (phHeader == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    auto ref = Msg(hMsg);
    if (!ref) {
        return Missing(hMsg);
    }
    Message* m = ref.part;
    // A second call reuses the object and resets its content, so what was set through an earlier
    // handle is lost.
    if (!m->subsState) {
        m->subsState = std::make_unique<SubsStateHeader>();
    }
    *m->subsState = SubsStateHeader();
    // The header starts with a usable substate; RvSipSubscriptionStateHeaderSetSubstate changes
    // it.
    m->subsState->substate = "active";
    *phHeader =
        ref.Handle<RvSipSubscriptionStateHeaderHandle>(m->subsState.get(), PartKind::SubsState);
    return RV_OK;
}

RvStatus RvSipAllowHeaderConstructInMsg(RvSipMsgHandle hMsg, RvBool pushHeaderAtHead,
                                        RvSipAllowHeaderHandle* phHeader) {
    if (phHeader == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    auto ref = Msg(hMsg);
    if (!ref) {
        return Missing(hMsg);
    }
    Message* m = ref.part;
    auto h = std::make_unique<AllowHeader>();
    // A starting value, which RvSipAllowHeaderParseValue replaces through the returned handle.
    h->method = "INVITE";
    // Taken before the move, which leaves h empty. The list owns the header through a pointer, so
    // inserting others shifts pointers and not the headers themselves.
    AllowHeader* raw = h.get();
    if (pushHeaderAtHead) {
        m->allows.insert(m->allows.begin(), std::move(h));
    } else {
        m->allows.push_back(std::move(h));
    }
    *phHeader = ref.Handle<RvSipAllowHeaderHandle>(raw, PartKind::Allow);
    return RV_OK;
}

RvSipContentTypeHeaderHandle RvSipBodyGetContentType(RvSipBodyHandle hBody) {
    auto b = LockPart<Body>(hBody, PartKind::Body);
    return !b ? nullptr
              : b.Handle<RvSipContentTypeHeaderHandle>(b.part->contentType.get(),
                                                       PartKind::ContentType);
}

RvSipMediaSubType RvSipContentTypeHeaderGetMediaSubType(RvSipContentTypeHeaderHandle hHeader) {
    auto ct = LockPart<ContentTypeHeader>(hHeader, PartKind::ContentType);
    // An empty subtype means no media type has been set, which is kept apart from one that is set
    // but not SDP.
    if (!ct || ct.part->subtype.empty()) {
        return RVSIP_MEDIASUBTYPE_UNDEFINED;
    }
    // The main type is not looked at; the subtype alone decides.
    return ct.part->subtype == "sdp" ? RVSIP_MEDIASUBTYPE_SDP : RVSIP_MEDIASUBTYPE_OTHER;
}

RvStatus RvSipBodyGetBodyStr(RvSipBodyHandle hBody, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen) {
    auto ref = LockPart<Body>(hBody, PartKind::Body);
    if (!ref) {
        return Missing(hBody);
    }
    Body* b = ref.part;
    RvUint len = static_cast<RvUint>(b->text.size());
    if (actualLen != nullptr) {
        *actualLen = len;
    }
    // No NUL is counted, so a text of exactly bufferLen bytes fits. A null buffer is accepted for
    // an empty body; otherwise it serves to ask for the length, which was stored above.
    if (len > bufferLen || (buffer == nullptr && len > 0)) {
        return RV_ERROR_INSUFFICIENT_BUFFER;
    }
    // With len 0 nothing is written, so the null buffer let through above is not touched. A caller
    // that wants a C string must keep one more byte and add the NUL itself.
    std::copy_n(b->text.data(), len, buffer); // the text without NUL, as documented
    return RV_OK;
}

} // extern "C"
