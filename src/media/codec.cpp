// Codec switch: PCM frames to RTP payloads and back, by payload type.
#include "media/g711.h"
#include "media/g729.h"
#include "media/rtp_audio_session.h"

#include <cstring>

namespace {

constexpr int32_t kMaxEncodeBytes = 640;

} // namespace

void CRtpAudioSession::Encode(const int16_t* pcm, int32_t pcmBytes, uint8_t* payload,
                              int32_t* payloadBytes, int32_t payloadType) {
    if (!pcm || !payload || !payloadBytes || pcmBytes < 0 || pcmBytes > kMaxEncodeBytes) {
        if (payloadBytes)
            *payloadBytes = 0;
        return;
    }
    const int32_t n = pcmBytes / 2;
    switch (payloadType) {
    case PT_PCMU:
        for (int32_t i = 0; i < n; i++)
            payload[i] = G711_Linear2Ulaw(pcm[i]);
        *payloadBytes = n;
        break;
    case PT_PCMA:
        for (int32_t i = 0; i < n; i++)
            payload[i] = G711_Linear2Alaw(static_cast<int16_t>(pcm[i] - m_dcOffset));
        *payloadBytes = n;
        break;
    case PT_G729: {
        const int32_t frames = pcmBytes / 160;
        int16_t work[kMaxEncodeBytes / 2];
        const int16_t* src = pcm;
        if (m_dcOffset != 0) {
            for (int32_t i = 0; i < n; i++)
                work[i] = static_cast<int16_t>(pcm[i] - m_dcOffset);
            src = work;
        }
        for (int32_t k = 0; k < frames; k++)
            G729Encode(src + 80 * k, payload + 10 * k);
        *payloadBytes = pcmBytes / 16;
        break;
    }
    default:
        std::memcpy(payload, pcm, static_cast<size_t>(pcmBytes));
        *payloadBytes = pcmBytes;
        break;
    }
}

void CRtpAudioSession::Decode(const uint8_t* payload, int32_t payloadBytes, int16_t* pcm,
                              int32_t* pcmBytes, int32_t payloadType) {
    if (!payload || !pcm || !pcmBytes || payloadBytes < 0) {
        if (pcmBytes)
            *pcmBytes = 0;
        return;
    }
    int32_t size;
    switch (payloadType) {
    case PT_PCMU:
    case PT_PCMA:
        size = 2 * payloadBytes;
        break;
    case PT_G729:
        size = 16 * payloadBytes;
        break;
    default:
        size = payloadBytes;
        break;
    }
    *pcmBytes = size;
    // Only the size is reported for what would not fit one frame.
    if (size > kMediaFrameBytes)
        return;
    switch (payloadType) {
    case PT_PCMU:
        for (int32_t i = 0; i < payloadBytes; i++)
            pcm[i] = G711_Ulaw2Linear(payload[i]);
        break;
    case PT_PCMA:
        for (int32_t i = 0; i < payloadBytes; i++)
            pcm[i] = G711_Alaw2Linear(payload[i]);
        break;
    case PT_G729:
        for (int32_t k = 0; k < payloadBytes / 10; k++)
            G729Decode(payload + 10 * k, pcm + 80 * k, 0);
        break;
    default:
        std::memcpy(pcm, payload, static_cast<size_t>(payloadBytes));
        break;
    }
}
