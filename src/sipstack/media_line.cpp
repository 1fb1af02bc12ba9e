// Media steering for the active line: the SIP handlers' steps on the one media session.
#include "sipstack/media_line.h"

#include "media/media.h"
#include "sipstack/lines.h"

bool ZEK_SIPSTACK_IsActive(int line) {
    return line >= 0 && line == g_callLines.activeLine;
}

void ZEK_SIPSTACK_MediaRingOut() {
    g_mediaSession.OpenAudio();
    g_mediaSession.ResetJitterAndPlay();
    g_mediaSession.DisableSend();
}

void ZEK_SIPSTACK_MediaTarget(int line) {
    const CallLine& l = g_callLines.lines[line];
    g_mediaSession.SetRemoteAddressAndCodec(l.remoteIp, l.remoteRtpPort, l.codec);
}

void ZEK_SIPSTACK_MediaOpenAndSend() {
    g_mediaSession.OpenAudio();
    g_mediaSession.ResetJitterAndPlay();
    g_mediaSession.EnableSend();
}

void ZEK_SIPSTACK_MediaPlay(bool send) {
    g_mediaSession.ResetJitterAndPlay();
    if (send)
        g_mediaSession.EnableSend();
    else
        g_mediaSession.DisableSend();
}

void ZEK_SIPSTACK_MediaStop() {
    g_mediaSession.DisablePlay();
    g_mediaSession.DisableSend();
}

void ZEK_SIPSTACK_MediaClose() {
    g_mediaSession.CloseAudio();
}
