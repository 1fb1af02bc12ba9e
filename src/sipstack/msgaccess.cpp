// Accessors over the stack's messages: each walks to one object and copies its text out.
#include "sipstack/msgaccess.h"

namespace {

int UserOf(RvSipPartyHeaderHandle header, char* buffer) {
    RvSipAddressHandle addr = RvSipPartyHeaderGetAddrSpec(header);
    if (addr == nullptr)
        return ZEK_SIPSTACK_ERR_ABSENT;
    RvUint len = 0;
    return RvSipAddrUrlGetUser(addr, buffer, ZEK_USER_TEXT_SIZE, &len);
}

int MsgUser(RvSipCallLegHandle leg, char* buffer, bool from) {
    RvSipMsgHandle msg = nullptr;
    RvStatus rc = RvSipCallLegGetReceivedMsg(leg, &msg);
    if (rc != 0)
        return rc;
    buffer[0] = '\0';
    RvSipPartyHeaderHandle h = from ? RvSipMsgGetFromHeader(msg) : RvSipMsgGetToHeader(msg);
    if (h == nullptr)
        return ZEK_SIPSTACK_ERR_ABSENT;
    return UserOf(h, buffer);
}

} // namespace

int ZEK_SIPSTACK_GetMsgSdpStr(RvSipMsgHandle msg, int size, char* buffer) {
    if (size <= 0)
        return RV_ERROR_INSUFFICIENT_BUFFER;
    buffer[0] = '\0';
    RvSipBodyHandle body = RvSipMsgGetBodyObject(msg);
    if (body == nullptr)
        return ZEK_SIPSTACK_ERR_ABSENT;
    RvSipContentTypeHeaderHandle type = RvSipBodyGetContentType(body);
    if (type == nullptr || RvSipContentTypeHeaderGetMediaSubType(type) != RVSIP_MEDIASUBTYPE_SDP)
        return ZEK_SIPSTACK_ERR_ABSENT;
    RvUint len = 0;
    RvStatus rc = RvSipBodyGetBodyStr(body, buffer, static_cast<RvUint>(size - 1), &len);
    if (rc != 0 || len > static_cast<RvUint>(size - 1)) {
        buffer[0] = '\0';
        return rc != 0 ? rc : RV_ERROR_INSUFFICIENT_BUFFER;
    }
    buffer[len] = '\0';
    return 0;
}

int ZEK_SIPSTACK_GetSdpStr(RvSipCallLegHandle leg, int size, char* buffer) {
    if (size > 0)
        buffer[0] = '\0';
    RvSipMsgHandle msg = nullptr;
    RvStatus rc = RvSipCallLegGetReceivedMsg(leg, &msg);
    if (rc != 0)
        return rc;
    return ZEK_SIPSTACK_GetMsgSdpStr(msg, size, buffer);
}

int ZEK_SIPSTACK_GetToUserIDStr(RvSipCallLegHandle leg, char* buffer) {
    buffer[0] = '\0';
    RvSipPartyHeaderHandle to = nullptr;
    if (RvSipCallLegGetToHeader(leg, &to) != 0 || to == nullptr)
        return -1;
    RvSipAddressHandle addr = RvSipPartyHeaderGetAddrSpec(to);
    if (addr == nullptr)
        return -1;
    RvUint len = 0;
    RvSipAddrUrlGetUser(addr, buffer, ZEK_USER_TEXT_SIZE, &len);
    return 0;
}

int ZEK_SIPSTACK_GetFromUserIDStr(RvSipCallLegHandle leg, char* buffer) {
    buffer[0] = '\0';
    RvSipPartyHeaderHandle from = nullptr;
    RvStatus rc = RvSipCallLegGetFromHeader(leg, &from);
    if (rc != 0)
        return rc;
    if (from == nullptr)
        return ZEK_SIPSTACK_ERR_ABSENT;
    return UserOf(from, buffer);
}

int ZEK_SIPSTACK_GetMsgFromUserIDStr(RvSipCallLegHandle leg, char* buffer) {
    return MsgUser(leg, buffer, true);
}

int ZEK_SIPSTACK_GetMsgToUserIDStr(RvSipCallLegHandle leg, char* buffer) {
    return MsgUser(leg, buffer, false);
}

int ZEK_SIPSTACK_SetSdpBodyWithSdpStr(RvSipCallLegHandle leg, const char* text) {
    RvSipMsgHandle msg = nullptr;
    RvStatus rc = RvSipCallLegGetOutboundMsg(leg, &msg);
    if (rc != 0)
        return rc;
    if (RvSipMsgSetContentTypeHeader(msg, "application/sdp") != 0)
        return -1;
    if (RvSipMsgSetBody(msg, text) != 0)
        return -1;
    return 0;
}
