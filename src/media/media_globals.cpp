// The module's one media session, built when the module loads.
#include "media/rtp_audio_session.h"

CRtpAudioSession g_mediaSession;
