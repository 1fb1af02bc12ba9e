// Call-leg and dialog transaction operations: not built yet, each refuses with a status.
#include "sipkit/sipkit.h"

extern "C" {

RvStatus RvSipCallLegMgrCreateCallLeg(RvSipCallLegMgrHandle /*hMgr*/,
                                      RvSipAppCallLegHandle /*hAppCallLeg*/,
                                      RvSipCallLegHandle* /*phCallLeg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegGetNewPartyHeaderHandle(RvSipCallLegHandle /*hCallLeg*/,
                                             RvSipPartyHeaderHandle* /*phParty*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegGetNewAddressHandle(RvSipCallLegHandle /*hCallLeg*/,
                                         RvSipAddressType /*eAddrType*/,
                                         RvSipAddressHandle* /*phAddress*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegSetFromHeader(RvSipCallLegHandle /*hCallLeg*/,
                                   RvSipPartyHeaderHandle /*hFrom*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegSetToHeader(RvSipCallLegHandle /*hCallLeg*/, RvSipPartyHeaderHandle /*hTo*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegGetFromHeader(RvSipCallLegHandle /*hCallLeg*/,
                                   RvSipPartyHeaderHandle* /*phFrom*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegGetToHeader(RvSipCallLegHandle /*hCallLeg*/,
                                 RvSipPartyHeaderHandle* /*phTo*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegSetLocalContactAddress(RvSipCallLegHandle /*hCallLeg*/,
                                            RvSipAddressHandle /*hContact*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegGetRemoteContactAddress(RvSipCallLegHandle /*hCallLeg*/,
                                             RvSipAddressHandle* /*phContact*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegGetDirection(RvSipCallLegHandle /*hCallLeg*/,
                                  RvSipCallLegDirection* /*peDirection*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegGetCallId(RvSipCallLegHandle /*hCallLeg*/, RvInt32 /*bufSize*/,
                               RvChar* /*buffer*/, RvInt32* /*actualSize*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegGetOutboundMsg(RvSipCallLegHandle /*hCallLeg*/, RvSipMsgHandle* /*phMsg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegGetReceivedMsg(RvSipCallLegHandle /*hCallLeg*/, RvSipMsgHandle* /*phMsg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegConnect(RvSipCallLegHandle /*hCallLeg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegModify(RvSipCallLegHandle /*hCallLeg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegAccept(RvSipCallLegHandle /*hCallLeg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegReject(RvSipCallLegHandle /*hCallLeg*/, RvUint16 /*statusCode*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegProvisionalResponse(RvSipCallLegHandle /*hCallLeg*/, RvUint16 /*statusCode*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegDisconnect(RvSipCallLegHandle /*hCallLeg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegAuthenticate(RvSipCallLegHandle /*hCallLeg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegTranscCreate(RvSipCallLegHandle /*hCallLeg*/,
                                  RvSipAppTranscHandle /*hAppTransc*/,
                                  RvSipTranscHandle* /*phTransc*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegTranscRequest(RvSipCallLegHandle /*hCallLeg*/, const RvChar* /*strMethod*/,
                                   RvSipTranscHandle /*hTransc*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegReferStr(RvSipCallLegHandle /*hCallLeg*/, const RvChar* /*strReferTo*/,
                              const RvChar* /*strReferredBy*/, const RvChar* /*strReplaces*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegReferAccept(RvSipCallLegHandle /*hCallLeg*/,
                                 RvSipAppCallLegHandle /*hAppNewLeg*/,
                                 RvSipCallLegHandle* /*phNewCallLeg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegReferReject(RvSipCallLegHandle /*hCallLeg*/, RvUint16 /*statusCode*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegReferNotify(RvSipCallLegHandle /*hCallLeg*/, RvInt16 /*status*/,
                                 RvInt32 /*cseqStep*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegReplacesGetMatchedCall(RvSipCallLegHandle /*hCallLeg*/,
                                            RvSipCallLegReplacesReason* /*peReason*/,
                                            RvSipCallLegHandle* /*phMatchedCallLeg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipTransactionGetOutboundMsg(RvSipTranscHandle /*hTransc*/, RvSipMsgHandle* /*phMsg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipTransactionGetReceivedMsg(RvSipTranscHandle /*hTransc*/, RvSipMsgHandle* /*phMsg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipTransactionGetMethodStr(RvSipTranscHandle /*hTransc*/, RvUint32 /*size*/,
                                      RvChar* /*strMethod*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipTransactionRespond(RvSipTranscHandle /*hTransc*/, RvUint16 /*responseCode*/,
                                 const RvChar* /*strReasonPhrase*/) {
    return RV_ERROR_NOTSUPPORTED;
}

} // extern "C"
