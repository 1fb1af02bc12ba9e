// The 13 properties: the engine's settings, read and written on the container's thread.
#include <cstring>

#include "control/control.h"
#include "control/sdp_setup.h"
#include "media/media.h"
#include "server/server.h"
#include "sipstack/sipstack.h"

namespace {

// Copies at most the field's size less one character, then the NUL.
template <size_t N> void CopyText(char (&field)[N], const char* text) {
    // Null counts as empty text and clears the field. With N = 16, a text of 20 characters gives n
    // = 15 and one zero after it.
    size_t n = text != nullptr ? strnlen(text, N - 1) : 0;
    if (n > 0)
        std::memcpy(field, text, n);
    // Zeroes the whole rest of the field, not just one byte, so nothing of a longer earlier value
    // stays behind the new one.
    std::memset(field + n, 0, N - n);
}

// The text as a BSTR; out of memory goes to the caller as the framework's exception.
BSTR TextBstr(const char* text) {
    // The caller owns the returned BSTR and frees it.
    BSTR b = automation::AllocBstr(text);
    if (b == nullptr)
        throw std::bad_alloc();
    return b;
}

} // namespace

LONG Czek_rowanCtrl::GetiTag() {
    return 0;
}

// The value is dropped, and GetiTag answers 0 whatever was set. The control is still marked as
// changed.
void Czek_rowanCtrl::SetiTag(LONG) {
    SetModifiedFlag(true);
}

ULONG Czek_rowanCtrl::GetiLocalRtpPort() {
    return static_cast<ULONG>(g_callLines.localRtpPort);
}

void Czek_rowanCtrl::SetiLocalRtpPort(ULONG value) {
    // The port is stored before the offer texts are rebuilt, the same order as in Open. The
    // payload list already in sdpNormal is kept. A later Open replaces this port with the media
    // session's own.
    g_callLines.localRtpPort = static_cast<int32_t>(value);
    RebuildSdpKeepingPayloads();
    SetModifiedFlag(true);
}

ULONG Czek_rowanCtrl::GetiLocalSipPort() {
    return static_cast<ULONG>(g_localSipPort);
}

void Czek_rowanCtrl::SetiLocalSipPort(ULONG value) {
    // Only stores the number; nothing here restarts or rebinds the SIP side.
    g_localSipPort = static_cast<int32_t>(value);
    SetModifiedFlag(true);
}

BSTR Czek_rowanCtrl::GetiB2buaIp() {
    // One zeroed byte longer than the field, so the text ends even if the field is filled to its
    // last byte.
    char copy[sizeof g_b2buaIp + 1] = {};
    std::memcpy(copy, g_b2buaIp, sizeof g_b2buaIp);
    return TextBstr(copy);
}

void Czek_rowanCtrl::SetiB2buaIp(const char* value) {
    CopyText(g_b2buaIp, value);
    SetModifiedFlag(true);
}

ULONG Czek_rowanCtrl::GetiB2buaPort() {
    return static_cast<ULONG>(g_b2buaPort.load());
}

void Czek_rowanCtrl::SetiB2buaPort(ULONG value) {
    g_b2buaPort = static_cast<int32_t>(value);
    SetModifiedFlag(true);
}

BSTR Czek_rowanCtrl::GetRegUserId() {
    char copy[sizeof g_callLines.regUserId + 1] = {};
    std::memcpy(copy, g_callLines.regUserId, sizeof g_callLines.regUserId);
    return TextBstr(copy);
}

void Czek_rowanCtrl::SetRegUserId(const char* value) {
    CopyText(g_callLines.regUserId, value);
    SetModifiedFlag(true);
}

BSTR Czek_rowanCtrl::GetRegPassword() {
    return TextBstr(""); // the password is never read back
}

void Czek_rowanCtrl::SetRegPassword(const char* value) {
    // Null or empty text clears the stored password, and GetRegPassword answers with empty text in
    // either case.
    CopyText(g_callLines.regPassword, value);
    SetModifiedFlag(true);
}

LONG Czek_rowanCtrl::GetiAsynFlag() {
    return g_kwelClient.iAsynFlag.load();
}

void Czek_rowanCtrl::SetiAsynFlag(LONG value) {
    g_kwelClient.iAsynFlag = value;
    SetModifiedFlag(true);
}

LONG Czek_rowanCtrl::GetiTimeOut() {
    return g_kwelClient.iTimeOut.load();
}

void Czek_rowanCtrl::SetiTimeOut(LONG value) {
    g_kwelClient.iTimeOut = value;
    SetModifiedFlag(true);
}

LONG Czek_rowanCtrl::GetiEncrypt() {
    return g_kwelEncrypt;
}

void Czek_rowanCtrl::SetiEncrypt(LONG value) {
    g_kwelEncrypt = value;
    SetModifiedFlag(true);
}

LONG Czek_rowanCtrl::GetiSpeakerDeviceId() {
    return g_speakerDeviceId;
}

void Czek_rowanCtrl::SetiSpeakerDeviceId(LONG value) {
    // Only the id is stored; this setter does not touch a media session that is already open.
    g_speakerDeviceId = value;
    SetModifiedFlag(true);
}

LONG Czek_rowanCtrl::GetiMicDeviceId() {
    return g_micDeviceId;
}

void Czek_rowanCtrl::SetiMicDeviceId(LONG value) {
    g_micDeviceId = value;
    SetModifiedFlag(true);
}

LONG Czek_rowanCtrl::GetiBindDeviceType() {
    return m_iBindDeviceType.load();
}

void Czek_rowanCtrl::SetiBindDeviceType(LONG value) {
    // Kept in the control itself, unlike the engine settings above, which are globals. It is
    // stored before the change handler runs, so the handler sees the new value.
    m_iBindDeviceType = value;
    OniBindDeviceTypeChanged();
}

void Czek_rowanCtrl::OniBindDeviceTypeChanged() {
    SetModifiedFlag(true);
}
