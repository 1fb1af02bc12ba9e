// SIP stack kit: messages, headers and addresses.
#pragma once

#include "sipkit/api/types.h"

extern "C" {

// ---------------------------------------------------------------------------------------------
// Headers and addresses

// Parses a full From (bToHeader 0) or To (1) header, e.g. "From:\"Name\"<sip:u@host>", into
// the header, replacing its content. RV_OK; RV_ERROR_BADPARAM for an invalid text.
RvStatus RvSipPartyHeaderParse(RvSipPartyHeaderHandle hHeader, RvBool bToHeader,
                               const RvChar* strHeader);
// The address of a To/From header; NULL when none.
RvSipAddressHandle RvSipPartyHeaderGetAddrSpec(RvSipPartyHeaderHandle hHeader);
// Copies the tag with its NUL. RV_OK; -1006 when it does not fit; -1003 when there is none.
RvStatus RvSipPartyHeaderGetTag(RvSipPartyHeaderHandle hHeader, RvChar* buffer, RvUint bufferLen,
                                RvUint* actualLen);

// Parses a full Contact header, e.g. "Contact:sip:u@host:5060;expires=3600", replacing the
// header's content. RV_OK; RV_ERROR_BADPARAM for an invalid text.
RvStatus RvSipContactHeaderParse(RvSipContactHeaderHandle hHeader, const RvChar* strHeader);
// The address of a Contact; NULL when none.
RvSipAddressHandle RvSipContactHeaderGetAddrSpec(RvSipContactHeaderHandle hHeader);
// The expires parameter of a Contact as an Expires header; NULL when it has none.
RvSipExpiresHeaderHandle RvSipContactHeaderGetExpires(RvSipContactHeaderHandle hHeader);
// Delta seconds of an Expires. RV_OK; -1003 when it holds no number.
RvStatus RvSipExpiresHeaderGetDeltaSeconds(RvSipExpiresHeaderHandle hHeader,
                                           RvUint32* pDeltaSeconds);

// Parses a URI ("sip:host:port", "sip:user@host") into the address, replacing its content.
// RV_OK; RV_ERROR_BADPARAM for an invalid text.
RvStatus RvSipAddrParse(RvSipAddressHandle hAddress, const RvChar* strAddress);
// Copies the URI's user part (unescaped) with its NUL; *actualLen counts the NUL. RV_OK;
// -1006 when it does not fit; -1003 when the URI has no user part. Nothing is copied on failure.
RvStatus RvSipAddrUrlGetUser(RvSipAddressHandle hAddress, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen);
// Copies the URI's host with its NUL, as RvSipAddrUrlGetUser does (-1006 when it does not fit).
RvStatus RvSipAddrUrlGetHost(RvSipAddressHandle hAddress, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen);
// The URI's port; -1 when it names none (or for a null address).
RvInt32 RvSipAddrUrlGetPortNum(RvSipAddressHandle hAddress);

// Sets the substate of a Subscription-State header; strSubstate is used with
// RVSIP_SUBSCRIPTION_SUBSTATE_OTHER only (NULL otherwise).
RvStatus RvSipSubscriptionStateHeaderSetSubstate(RvSipSubscriptionStateHeaderHandle hHeader,
                                                 RvSipSubscriptionSubstate eSubstate,
                                                 const RvChar* strSubstate);
// Parses one method name into an Allow header (its only value).
RvStatus RvSipAllowHeaderParseValue(RvSipAllowHeaderHandle hHeader, const RvChar* strMethod);

// ---------------------------------------------------------------------------------------------
// Messages

RvSipMsgType RvSipMsgGetMsgType(RvSipMsgHandle hMsg);
// Status code of a response; 0 for a request.
RvInt16 RvSipMsgGetStatusCode(RvSipMsgHandle hMsg);
// The From/To header of the message; NULL when none.
RvSipPartyHeaderHandle RvSipMsgGetFromHeader(RvSipMsgHandle hMsg);
RvSipPartyHeaderHandle RvSipMsgGetToHeader(RvSipMsgHandle hMsg);
// The first (RVSIP_FIRST_HEADER) or the one after *phListElem (RVSIP_NEXT_HEADER) header of the
// type; cast the result to the type's handle (RvSipContactHeaderHandle, RvSipExpiresHeaderHandle,
// ...). *phListElem receives its place; NULL when there is none.
void* RvSipMsgGetHeaderByType(RvSipMsgHandle hMsg, RvSipHeaderType eType,
                              RvSipHeadersLocation eLocation,
                              RvSipHeaderListElemHandle* phListElem);
// Copies the value of the first header of that name (case-insensitive, compact forms as their
// long names) with its NUL. RV_OK; -1003 when there is none; -1006 when it does not fit.
RvStatus RvSipMsgGetHeaderValueByName(RvSipMsgHandle hMsg, const RvChar* strName, RvChar* buffer,
                                      RvUint bufferLen);
// The message body; NULL when it has none.
RvSipBodyHandle RvSipMsgGetBodyObject(RvSipMsgHandle hMsg);
// Sets the Content-Type from its text (e.g. "application/sdp"), creating the body when needed.
// RV_OK; RV_ERROR_BADPARAM for an invalid text.
RvStatus RvSipMsgSetContentTypeHeader(RvSipMsgHandle hMsg, const RvChar* strContentType);
// Sets the body text (its Content-Length follows it). RV_OK.
RvStatus RvSipMsgSetBody(RvSipMsgHandle hMsg, const RvChar* strBody);
// Constructs a Subscription-State / Allow header in the message (at the head or at the end).
RvStatus RvSipSubscriptionStateHeaderConstructInMsg(RvSipMsgHandle hMsg, RvBool pushHeaderAtHead,
                                                    RvSipSubscriptionStateHeaderHandle* phHeader);
RvStatus RvSipAllowHeaderConstructInMsg(RvSipMsgHandle hMsg, RvBool pushHeaderAtHead,
                                        RvSipAllowHeaderHandle* phHeader);

// The Content-Type of a body; NULL when none.
RvSipContentTypeHeaderHandle RvSipBodyGetContentType(RvSipBodyHandle hBody);
RvSipMediaSubType RvSipContentTypeHeaderGetMediaSubType(RvSipContentTypeHeaderHandle hHeader);
// Copies the body text without NUL; *actualLen its length. RV_OK when the length is not above
// bufferLen; -1006 (nothing copied, *actualLen the length needed) when it is.
RvStatus RvSipBodyGetBodyStr(RvSipBodyHandle hBody, RvChar* buffer, RvUint bufferLen,
                             RvUint* actualLen);

} // extern "C"
