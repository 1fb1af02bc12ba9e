// Capture and send: the capture thread, and RFC 4733 telephone events in place of audio.
#include "media/guard.h"
#include "media/rtp_audio_session.h"

#include <cstring>

std::atomic<char> g_dtmfDigit{0};
std::atomic<int32_t> g_dtmfCount{0};
std::atomic<int32_t> g_dtmfPt{0};
std::atomic<int32_t> g_dtmfSending{0};

namespace {

// RFC 4733 event codes of the DTMF keys; -1 for anything else.
int EventCode(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c == '*')
        return 10;
    if (c == '#')
        return 11;
    if (c >= 'A' && c <= 'D')
        return 12 + (c - 'A');
    if (c >= 'a' && c <= 'd')
        return 12 + (c - 'a');
    return -1;
}

int32_t MakeEvent(char digit, uint8_t flags, uint8_t payload[4], int32_t* length) {
    const int code = EventCode(digit);
    if (code < 0) {
        if (length)
            *length = 0;
        return -1;
    }
    // The duration field is 16 bits; a longer event stays at the largest value.
    int64_t d = static_cast<int64_t>(g_dtmfCount.load()) * 160;
    if (d > 0xFFFF)
        d = 0xFFFF;
    if (d < 0)
        d = 0;
    payload[0] = static_cast<uint8_t>(code);
    payload[1] = flags;
    payload[2] = static_cast<uint8_t>(d >> 8);
    payload[3] = static_cast<uint8_t>(d);
    if (length)
        *length = 4;
    return 0;
}

bool UsablePt(int32_t pt) {
    return pt >= 0 && pt <= 127 && pt != 72 && pt != 73;
}

using media::Guard;

} // namespace

int32_t RTP_MakeDtmfEvent(char digit, uint8_t payload[4], int32_t* length) {
    return MakeEvent(digit, 0x0A, payload, length);
}

int32_t RTP_MakeDtmfEventEnd(char digit, uint8_t payload[4], int32_t* length) {
    return MakeEvent(digit, 0x8A, payload, length);
}

int32_t CRtpAudioSession::SendEventPackets(const uint8_t payload[4], bool marker) {
    for (int i = 0; i < 3; i++)
        SendPacket(payload, 4, static_cast<uint8_t>(g_dtmfPt.load()), marker, 0);
    return 0;
}

int32_t CRtpAudioSession::StartTelephoneEvent(char digit, int32_t pt) {
    if (!UsablePt(pt) || EventCode(digit) < 0)
        return -1;
    // A previous event that was never stopped ends first.
    EndTelephoneEvent();
    Guard g(m_dtmfLock);
    g_dtmfPt = pt;
    g_dtmfCount = 0;
    g_dtmfDigit = digit;
    uint8_t payload[4];
    int32_t len = 0;
    RTP_MakeDtmfEvent(digit, payload, &len);
    SendEventPackets(payload, true);
    g_dtmfSending = 1;
    return 0;
}

int32_t CRtpAudioSession::EndTelephoneEvent() {
    Guard g(m_dtmfLock);
    if (g_dtmfSending != 1)
        return 0;
    g_dtmfCount += 1;
    g_dtmfSending = 0;
    uint8_t payload[4];
    int32_t len = 0;
    const int32_t r = RTP_MakeDtmfEventEnd(g_dtmfDigit, payload, &len);
    g_dtmfCount = 1;
    if (r == 0 && UsablePt(g_dtmfPt))
        SendEventPackets(payload, false);
    return 0;
}

void CRtpAudioSession::CaptureStep() {
    Guard gi(m_inLock);
    while (m_bAudioOpen && (m_inHdr[m_inIndex].flags & platform::kWaveHdrDone)) {
        if (m_bSend) {
            // The event lock spans the choice and the send, so a start or an end of an event
            // never falls between them: every packet of one event keeps its timestamp.
            Guard g(m_dtmfLock);
            if (g_dtmfSending == 1) {
                g_dtmfCount += 1;
                uint8_t payload[4];
                int32_t len = 0;
                if (RTP_MakeDtmfEvent(g_dtmfDigit, payload, &len) == 0 && UsablePt(g_dtmfPt))
                    SendPacket(payload, 4, static_cast<uint8_t>(g_dtmfPt.load()), false, 0);
            } else {
                uint8_t payload[kMediaFrameBytes];
                int32_t n = 0;
                Encode(reinterpret_cast<const int16_t*>(m_inBuf[m_inIndex]), kMediaFrameBytes,
                       payload, &n, m_payloadType);
                SendPacket(payload, static_cast<size_t>(n));
            }
        }
        platform::WaveInAddBuffer(m_hWaveIn, &m_inHdr[m_inIndex]);
        m_inIndex = (m_inIndex + 1) % kWaveRing;
    }
}

unsigned CRtpAudioSession::CaptureThread(void* arg) {
    auto* s = static_cast<CRtpAudioSession*>(arg);
    {
        Guard g(s->m_inLock);
        s->m_inIndex = 0;
    }
    while (s->m_bRunning) {
        if (!s->m_bAudioOpen) {
            sys_sleep_us(100 * 1000);
            continue;
        }
        s->CaptureStep();
        s->m_hWaveInEvent->Wait(100);
    }
    s->m_captureDone->Set();
    return 0;
}
