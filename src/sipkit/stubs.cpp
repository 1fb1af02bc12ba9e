// Operations not built yet: each refuses with a status.
#include "sipkit/sipkit.h"

extern "C" {

RvStatus RvSipStackInitCfg(RvInt32 /*cfgSize*/, RvSipStackCfg* /*pCfg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipStackConstruct(RvInt32 /*cfgSize*/, RvSipStackCfg* /*pCfg*/,
                             RvSipStackHandle* /*phStack*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipStackDestruct(RvSipStackHandle /*hStack*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipStackGetCallLegMgrHandle(RvSipStackHandle /*hStack*/,
                                       RvSipCallLegMgrHandle* /*phMgr*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipStackGetRegClientMgrHandle(RvSipStackHandle /*hStack*/,
                                         RvSipRegClientMgrHandle* /*phMgr*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipStackGetAuthenticatorHandle(RvSipStackHandle /*hStack*/,
                                          RvSipAuthenticatorHandle* /*phAuth*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipStackGetSubsMgrHandle(RvSipStackHandle /*hStack*/, RvSipSubsMgrHandle* /*phMgr*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipStackGetLogHandle(RvSipStackHandle /*hStack*/, RV_LOG_Handle* /*phLog*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipStackGetSeliHandle(RvSipStackHandle /*hStack*/, SELI_Handle* /*phSeli*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientMgrSetEvHandlers(RvSipRegClientMgrHandle /*hMgr*/,
                                        const RvSipRegClientEvHandlers* /*pHandlers*/,
                                        RvInt32 /*size*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipCallLegMgrSetEvHandlers(RvSipCallLegMgrHandle /*hMgr*/,
                                      const RvSipCallLegEvHandlers* /*pHandlers*/,
                                      RvInt32 /*size*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipAuthenticationSetEventHandlers(RvSipAuthenticatorHandle /*hAuth*/,
                                             const RvSipAuthenticatorEvHandlers* /*pHandlers*/,
                                             RvInt32 /*size*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipSubsMgrSetEvHandlers(RvSipSubsMgrHandle /*hMgr*/,
                                   const RvSipSubsEvHandlers* /*pHandlers*/, RvInt32 /*size*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus SELI_Select(void) {
    return RV_ERROR_NOTSUPPORTED;
}
RvThreadId RvThreadCurrentId(void) {
    return 0;
}
TIMER_Handle TIMER_Construct(RV_LOG_Handle /*hLog*/) {
    return nullptr;
}
RvStatus TIMER_AttachToSeli(TIMER_Handle /*hTimer*/, SELI_Handle /*hSeli*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus TIMER_SetConfig(TIMER_Handle /*hTimer*/, RvInt32 /*maxTimers*/, RvInt32 /*numThreads*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus TIMER_Init(TIMER_Handle /*hTimer*/) {
    return RV_ERROR_NOTSUPPORTED;
}
TIMER_NodeHandle TIMER_SetOnThread(TIMER_Handle /*hTimer*/, TIMER_Callback /*callback*/,
                                   RvUint32 /*context*/, RvInt32 /*delayMs*/,
                                   RvThreadId /*thread*/) {
    return nullptr;
}
void TIMER_Release(TIMER_NodeHandle /*hNode*/) {}
void TIMER_Destruct(TIMER_Handle /*hTimer*/) {}
RvStatus RPOOL_CopyToExternal(HRPOOL /*hPool*/, HPAGE /*hPage*/, RvInt32 /*offset*/, void* /*dest*/,
                              RvInt32 /*size*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RPOOL_AppendFromExternal(HRPOOL /*hPool*/, HPAGE /*hPage*/, const void* /*src*/,
                                  RvInt32 /*size*/, RvInt32* /*pOffset*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientMgrCreateRegClient(RvSipRegClientMgrHandle /*hMgr*/,
                                          RvSipAppRegClientHandle /*hAppRegClient*/,
                                          RvSipRegClientHandle* /*phRegClient*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientGetNewPartyHeaderHandle(RvSipRegClientHandle /*hRegClient*/,
                                               RvSipPartyHeaderHandle* /*phParty*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientGetNewContactHeaderHandle(RvSipRegClientHandle /*hRegClient*/,
                                                 RvSipContactHeaderHandle* /*phContact*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientGetNewAddressHandle(RvSipRegClientHandle /*hRegClient*/,
                                           RvSipAddressType /*eAddrType*/,
                                           RvSipAddressHandle* /*phAddress*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientSetFromHeader(RvSipRegClientHandle /*hRegClient*/,
                                     RvSipPartyHeaderHandle /*hFrom*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientSetToHeader(RvSipRegClientHandle /*hRegClient*/,
                                   RvSipPartyHeaderHandle /*hTo*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientSetContactHeader(RvSipRegClientHandle /*hRegClient*/,
                                        RvSipContactHeaderHandle /*hContact*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientSetRegistrar(RvSipRegClientHandle /*hRegClient*/,
                                    RvSipAddressHandle /*hRequestUri*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientRegister(RvSipRegClientHandle /*hRegClient*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientAuthenticate(RvSipRegClientHandle /*hRegClient*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipRegClientTerminate(RvSipRegClientHandle /*hRegClient*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvSipContactHeaderHandle RvSipRegClientGetFirstContactHeader(RvSipRegClientHandle /*hRegClient*/) {
    return nullptr;
}
RvStatus RvSipRegClientGetReceivedMsg(RvSipRegClientHandle /*hRegClient*/,
                                      RvSipMsgHandle* /*phMsg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipPartyHeaderParse(RvSipPartyHeaderHandle /*hHeader*/, RvBool /*bToHeader*/,
                               const RvChar* /*strHeader*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvSipAddressHandle RvSipPartyHeaderGetAddrSpec(RvSipPartyHeaderHandle /*hHeader*/) {
    return nullptr;
}
RvStatus RvSipPartyHeaderGetTag(RvSipPartyHeaderHandle /*hHeader*/, RvChar* /*buffer*/,
                                RvUint /*bufferLen*/, RvUint* /*actualLen*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipContactHeaderParse(RvSipContactHeaderHandle /*hHeader*/,
                                 const RvChar* /*strHeader*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvSipAddressHandle RvSipContactHeaderGetAddrSpec(RvSipContactHeaderHandle /*hHeader*/) {
    return nullptr;
}
RvSipExpiresHeaderHandle RvSipContactHeaderGetExpires(RvSipContactHeaderHandle /*hHeader*/) {
    return nullptr;
}
RvStatus RvSipExpiresHeaderGetDeltaSeconds(RvSipExpiresHeaderHandle /*hHeader*/,
                                           RvUint32* /*pDeltaSeconds*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipAddrParse(RvSipAddressHandle /*hAddress*/, const RvChar* /*strAddress*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipAddrUrlGetUser(RvSipAddressHandle /*hAddress*/, RvChar* /*buffer*/,
                             RvUint /*bufferLen*/, RvUint* /*actualLen*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipSubscriptionStateHeaderSetSubstate(RvSipSubscriptionStateHeaderHandle /*hHeader*/,
                                                 RvSipSubscriptionSubstate /*eSubstate*/,
                                                 const RvChar* /*strSubstate*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipAllowHeaderParseValue(RvSipAllowHeaderHandle /*hHeader*/,
                                    const RvChar* /*strMethod*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvSipMsgType RvSipMsgGetMsgType(RvSipMsgHandle /*hMsg*/) {
    return RVSIP_MSG_UNDEFINED;
}
RvInt16 RvSipMsgGetStatusCode(RvSipMsgHandle /*hMsg*/) {
    return 0;
}
RvSipPartyHeaderHandle RvSipMsgGetFromHeader(RvSipMsgHandle /*hMsg*/) {
    return nullptr;
}
RvSipPartyHeaderHandle RvSipMsgGetToHeader(RvSipMsgHandle /*hMsg*/) {
    return nullptr;
}
void* RvSipMsgGetHeaderByType(RvSipMsgHandle /*hMsg*/, RvSipHeaderType /*eType*/,
                              RvSipHeadersLocation /*eLocation*/,
                              RvSipHeaderListElemHandle* /*phListElem*/) {
    return nullptr;
}
RvSipBodyHandle RvSipMsgGetBodyObject(RvSipMsgHandle /*hMsg*/) {
    return nullptr;
}
RvStatus RvSipMsgSetContentTypeHeader(RvSipMsgHandle /*hMsg*/, const RvChar* /*strContentType*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipMsgSetBody(RvSipMsgHandle /*hMsg*/, const RvChar* /*strBody*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus
RvSipSubscriptionStateHeaderConstructInMsg(RvSipMsgHandle /*hMsg*/, RvBool /*pushHeaderAtHead*/,
                                           RvSipSubscriptionStateHeaderHandle* /*phHeader*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipAllowHeaderConstructInMsg(RvSipMsgHandle /*hMsg*/, RvBool /*pushHeaderAtHead*/,
                                        RvSipAllowHeaderHandle* /*phHeader*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvSipContentTypeHeaderHandle RvSipBodyGetContentType(RvSipBodyHandle /*hBody*/) {
    return nullptr;
}
RvSipMediaSubType RvSipContentTypeHeaderGetMediaSubType(RvSipContentTypeHeaderHandle /*hHeader*/) {
    return RVSIP_MEDIASUBTYPE_UNDEFINED;
}
RvStatus RvSipBodyGetBodyStr(RvSipBodyHandle /*hBody*/, RvChar* /*buffer*/, RvUint /*bufferLen*/,
                             RvUint* /*actualLen*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipSubsRespondAccept(RvSipSubsHandle /*hSubs*/, RvInt32 /*expires*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipSubsUnsubscribe(RvSipSubsHandle /*hSubs*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipSubsCreateNotify(RvSipSubsHandle /*hSubs*/, RvSipAppNotifyHandle /*hAppNotify*/,
                               RvSipNotifyHandle* /*phNotify*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipNotifyGetOutboundMsg(RvSipNotifyHandle /*hNotify*/, RvSipMsgHandle* /*phMsg*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipNotifySend(RvSipNotifyHandle /*hNotify*/) {
    return RV_ERROR_NOTSUPPORTED;
}
RvStatus RvSipNotifyAccept(RvSipNotifyHandle /*hNotify*/) {
    return RV_ERROR_NOTSUPPORTED;
}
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
