// The media engine: the audio RTP session, jitter buffer, G.711 and the codec switch.
#pragma once

#include "media/g711.h"
#include "media/g729.h"
#include "media/rtp_audio_session.h"
