// Message operations: kind, status, headers by type, body and its Content-Type.
#include "sipkit/msg/message.h"
#include "sipkit/sipkit.h"

#include <algorithm>

using namespace sipkit;

namespace {

Message* Msg(RvSipMsgHandle h) {
    return reinterpret_cast<Message*>(h);
}

} // namespace

extern "C" {

RvSipMsgType RvSipMsgGetMsgType(RvSipMsgHandle hMsg) {
    Message* m = Msg(hMsg);
    if (m == nullptr) {
        return RVSIP_MSG_UNDEFINED;
    }
    return m->request ? RVSIP_MSG_REQUEST : RVSIP_MSG_RESPONSE;
}

RvInt16 RvSipMsgGetStatusCode(RvSipMsgHandle hMsg) {
    Message* m = Msg(hMsg);
    return m == nullptr || m->request ? 0 : static_cast<RvInt16>(m->status);
}

RvSipPartyHeaderHandle RvSipMsgGetFromHeader(RvSipMsgHandle hMsg) {
    Message* m = Msg(hMsg);
    return m == nullptr ? nullptr : reinterpret_cast<RvSipPartyHeaderHandle>(m->from.get());
}

RvSipPartyHeaderHandle RvSipMsgGetToHeader(RvSipMsgHandle hMsg) {
    Message* m = Msg(hMsg);
    return m == nullptr ? nullptr : reinterpret_cast<RvSipPartyHeaderHandle>(m->to.get());
}

void* RvSipMsgGetHeaderByType(RvSipMsgHandle hMsg, RvSipHeaderType eType,
                              RvSipHeadersLocation eLocation,
                              RvSipHeaderListElemHandle* phListElem) {
    Message* m = Msg(hMsg);
    if (m == nullptr || phListElem == nullptr) {
        return nullptr;
    }
    // The place of a header is its index + 1 in the list of its type.
    size_t index = 0;
    if (eLocation == RVSIP_NEXT_HEADER) {
        index = reinterpret_cast<uintptr_t>(*phListElem);
    } else if (eLocation != RVSIP_FIRST_HEADER) {
        return nullptr;
    }
    void* found = nullptr;
    switch (eType) {
    case RVSIP_HEADERTYPE_CONTACT:
        found = index < m->contacts.size() ? m->contacts[index].get() : nullptr;
        break;
    case RVSIP_HEADERTYPE_VIA:
        found = index < m->vias.size() ? &m->vias[index] : nullptr;
        break;
    case RVSIP_HEADERTYPE_EXPIRES:
        found = index == 0 ? m->expires.get() : nullptr;
        break;
    case RVSIP_HEADERTYPE_ALLOW:
        found = index < m->allows.size() ? m->allows[index].get() : nullptr;
        break;
    case RVSIP_HEADERTYPE_SUBSCRIPTION_STATE:
        found = index == 0 ? m->subsState.get() : nullptr;
        break;
    default:
        break;
    }
    *phListElem = found ? reinterpret_cast<RvSipHeaderListElemHandle>(index + 1) : nullptr;
    return found;
}

RvStatus RvSipMsgGetHeaderValueByName(RvSipMsgHandle hMsg, const RvChar* strName, RvChar* buffer,
                                      RvUint bufferLen) {
    Message* m = Msg(hMsg);
    if (m == nullptr || strName == nullptr || buffer == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    const OtherHeader* h = m->Find(strName);
    if (h == nullptr) {
        return RV_ERROR_NOT_FOUND;
    }
    if (h->value.size() >= bufferLen) {
        return RV_ERROR_INSUFFICIENT_BUFFER;
    }
    std::copy(h->value.begin(), h->value.end(), buffer);
    buffer[h->value.size()] = '\0';
    return RV_OK;
}

RvSipBodyHandle RvSipMsgGetBodyObject(RvSipMsgHandle hMsg) {
    Message* m = Msg(hMsg);
    return m == nullptr ? nullptr : reinterpret_cast<RvSipBodyHandle>(m->body.get());
}

RvStatus RvSipMsgSetContentTypeHeader(RvSipMsgHandle hMsg, const RvChar* strContentType) {
    Message* m = Msg(hMsg);
    if (m == nullptr || strContentType == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    auto ct = std::make_unique<ContentTypeHeader>();
    if (!IsSafeHeaderText(strContentType) || !ParseContentType(strContentType, *ct)) {
        return RV_ERROR_BADPARAM;
    }
    if (!m->body) {
        m->body = std::make_unique<Body>();
    }
    m->body->contentType = std::move(ct);
    return RV_OK;
}

RvStatus RvSipMsgSetBody(RvSipMsgHandle hMsg, const RvChar* strBody) {
    Message* m = Msg(hMsg);
    if (m == nullptr || strBody == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    if (!m->body) {
        m->body = std::make_unique<Body>();
    }
    m->body->text = strBody;
    return RV_OK;
}

RvStatus RvSipSubscriptionStateHeaderConstructInMsg(RvSipMsgHandle hMsg, RvBool pushHeaderAtHead,
                                                    RvSipSubscriptionStateHeaderHandle* phHeader) {
    (void)pushHeaderAtHead; // a message holds one Subscription-State header
    Message* m = Msg(hMsg);
    if (m == nullptr || phHeader == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    m->subsState = std::make_unique<SubsStateHeader>();
    m->subsState->substate = "active";
    *phHeader = reinterpret_cast<RvSipSubscriptionStateHeaderHandle>(m->subsState.get());
    return RV_OK;
}

RvStatus RvSipAllowHeaderConstructInMsg(RvSipMsgHandle hMsg, RvBool pushHeaderAtHead,
                                        RvSipAllowHeaderHandle* phHeader) {
    Message* m = Msg(hMsg);
    if (m == nullptr || phHeader == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    auto h = std::make_unique<AllowHeader>();
    h->method = "INVITE";
    AllowHeader* raw = h.get();
    if (pushHeaderAtHead) {
        m->allows.insert(m->allows.begin(), std::move(h));
    } else {
        m->allows.push_back(std::move(h));
    }
    *phHeader = reinterpret_cast<RvSipAllowHeaderHandle>(raw);
    return RV_OK;
}

RvSipContentTypeHeaderHandle RvSipBodyGetContentType(RvSipBodyHandle hBody) {
    auto* b = reinterpret_cast<Body*>(hBody);
    return b == nullptr ? nullptr
                        : reinterpret_cast<RvSipContentTypeHeaderHandle>(b->contentType.get());
}

RvSipMediaSubType RvSipContentTypeHeaderGetMediaSubType(RvSipContentTypeHeaderHandle hHeader) {
    auto* ct = reinterpret_cast<ContentTypeHeader*>(hHeader);
    if (ct == nullptr || ct->subtype.empty()) {
        return RVSIP_MEDIASUBTYPE_UNDEFINED;
    }
    return ct->subtype == "sdp" ? RVSIP_MEDIASUBTYPE_SDP : RVSIP_MEDIASUBTYPE_OTHER;
}

RvStatus RvSipBodyGetBodyStr(RvSipBodyHandle hBody, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen) {
    auto* b = reinterpret_cast<Body*>(hBody);
    if (b == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    RvUint len = static_cast<RvUint>(b->text.size());
    if (actualLen != nullptr) {
        *actualLen = len;
    }
    if (len > bufferLen || (buffer == nullptr && len > 0)) {
        return RV_ERROR_INSUFFICIENT_BUFFER;
    }
    std::copy_n(b->text.data(), len, buffer); // the text without NUL, as documented
    return RV_OK;
}

} // extern "C"
