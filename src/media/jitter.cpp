// Jitter buffer and playout: received payloads in 16 slots, taken in sequence order by the
// playout thread, decoded and written to the output ring.
#include "media/guard.h"
#include "media/rtp_audio_session.h"

#include <chrono>
#include <cstring>

namespace {

constexpr int32_t kPrefill = kJitterPrefill;
constexpr int32_t kSkipWindow = 15;   // how far ahead a skip looks for the next packet
constexpr int32_t kLowestMinimum = 4; // more than this many buffered allow a jump to the lowest
constexpr int32_t kMaxSilence = 16;   // gaps up to this many frames are filled with silence
constexpr int32_t kStaleWindow = 100; // packets further ahead than this are discarded
constexpr int32_t kGapQueue = 2;      // fill a gap only with this many or fewer frames queued
constexpr int32_t kIdleQueue = 1;     // back to prefill with this many or fewer queued
constexpr int kDrainSleepUs = 5000;

int64_t PerformanceCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Distance of a to b in 32-bit arithmetic, as a signed number.
int32_t Distance(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b);
}

using media::Guard;

} // namespace

int32_t CRtpAudioSession::JitterNextSeqSlot() {
    const JitterBuffer& j = m_jitter;
    if (j.count == 0)
        return -1;
    for (int32_t i = 0; i < kJitterSlots; i++)
        if (j.len[i] != 0 && j.seq[i] == j.lastSeq + 1)
            return i;
    return -1;
}

int32_t CRtpAudioSession::JitterLowestSeqSlot() {
    const JitterBuffer& j = m_jitter;
    if (j.count <= kLowestMinimum)
        return -1;
    int32_t best = -1;
    for (int32_t i = 0; i < kJitterSlots; i++)
        if (j.len[i] != 0 && (best < 0 || j.seq[i] < j.seq[best]))
            best = i;
    return best;
}

int32_t CRtpAudioSession::JitterOldestSlot() {
    const JitterBuffer& j = m_jitter;
    if (j.count == 0)
        return -1;
    int32_t best = -1;
    for (int32_t i = 0; i < kJitterSlots; i++)
        if (j.len[i] != 0 && (best < 0 || j.arrivalQpc[i] < j.arrivalQpc[best]))
            best = i;
    return best;
}

int32_t CRtpAudioSession::JitterPut(const uint8_t* data, int32_t pt, int32_t len, uint32_t seq) {
    if (len > kMediaFrameBytes || len <= 0 || !data)
        return -1;
    Guard g(m_sessionMutex);
    JitterBuffer& j = m_jitter;
    int32_t slot = -1;
    if (j.count < kJitterSlots) {
        for (int32_t i = 0; i < kJitterSlots && slot < 0; i++)
            if (j.len[i] == 0)
                slot = i;
        if (slot >= 0)
            j.count += 1;
    } else {
        // Full: the newest packet replaces the one that has waited longest.
        slot = JitterOldestSlot();
    }
    if (slot < 0)
        return 0;
    j.arrivalQpc[slot] = PerformanceCounter();
    std::memcpy(j.data[slot], data, static_cast<size_t>(len));
    j.seq[slot] = seq;
    j.pt[slot] = pt;
    j.len[slot] = len;
    return 0;
}

int32_t CRtpAudioSession::JitterGet(uint8_t* out, int32_t* pt, int32_t* len, uint32_t* seq,
                                    int32_t allowSkip) {
    Guard g(m_sessionMutex);
    JitterBuffer& j = m_jitter;
    if (j.count <= 0)
        return -1;
    int32_t slot = JitterNextSeqSlot();
    if (slot < 0) {
        if (allowSkip != 1)
            return -2;
        for (int32_t i = 0; i < kJitterSlots; i++) {
            if (j.len[i] == 0)
                continue;
            const int32_t d = Distance(j.seq[i], j.lastSeq);
            if (d >= 1 && d <= kSkipWindow && (slot < 0 || j.seq[i] < j.seq[slot]))
                slot = i;
        }
        if (slot < 0)
            slot = JitterLowestSeqSlot();
        if (slot < 0)
            return -1;
    }
    *seq = j.seq[slot];
    *pt = j.pt[slot];
    *len = j.len[slot];
    std::memcpy(out, j.data[slot], static_cast<size_t>(j.len[slot]));
    j.lastSeq = j.seq[slot];
    j.len[slot] = 0;
    j.count -= 1;
    return 0;
}

void CRtpAudioSession::PlayFrame(const int16_t* pcm, int32_t len, uint32_t /*seq*/) {
    if (len != kMediaFrameBytes)
        return;
    Guard g(m_outLock);
    if (!m_bAudioOpen || !m_hWaveOut)
        return;
    platform::WaveHeader& h = m_outHdr[m_outIndex];
    if (!(h.flags & platform::kWaveHdrDone))
        return; // every buffer is queued in the device: the frame is dropped
    std::memcpy(m_outBuf[m_outIndex], pcm, kMediaFrameBytes);
    h.bufferLength = kMediaFrameBytes;
    if (m_bPlay) {
        platform::WaveOutWrite(m_hWaveOut, &h);
        m_outIndex = (m_outIndex + 1) % kWaveRing;
    }
}

void CRtpAudioSession::PlayoutStep() {
    uint8_t payload[kMediaFrameBytes];
    int16_t pcm[kMediaFrameBytes / 2];
    int32_t pt = 0, len = 0, pcmBytes = 0;
    uint32_t seq = 0;
    auto playTaken = [&] {
        Decode(payload, len, pcm, &pcmBytes, pt);
        PlayFrame(pcm, pcmBytes, seq);
    };
    bool played = false;
    // Plays what follows in sequence; the result of the JitterGet that stopped it.
    auto drain = [&] {
        int32_t r;
        while ((r = JitterGet(payload, &pt, &len, &seq, 0)) == 0) {
            playTaken();
            played = true;
            sys_sleep_us(kDrainSleepUs);
        }
        return r;
    };

    int32_t count, playing;
    {
        Guard g(m_sessionMutex);
        count = m_jitter.count;
        playing = m_jitter.playing;
    }
    if (playing == 0 && count < kPrefill)
        return;

    if (count >= kPrefill) {
        {
            Guard g(m_sessionMutex);
            m_jitter.playing = 1;
        }
        if (JitterGet(payload, &pt, &len, &seq, 1) == 0) {
            playTaken();
            played = true;
        }
    }
    const int32_t r = drain();
    if (r == -2) {
        if (played) {
            // Drop what can no longer play: late or repeated, or too far ahead.
            Guard g(m_sessionMutex);
            JitterBuffer& j = m_jitter;
            for (int32_t i = 0; i < kJitterSlots; i++) {
                if (j.len[i] == 0)
                    continue;
                const int32_t d = Distance(j.seq[i], j.lastSeq);
                if (d > kStaleWindow || d <= 0) {
                    j.len[i] = 0;
                    if (j.count > 0)
                        j.count -= 1;
                }
            }
            return;
        }
        if (CountQueuedPlayBuffers() <= kGapQueue) {
            uint32_t before;
            {
                Guard g(m_sessionMutex);
                before = m_jitter.lastSeq;
            }
            if (JitterGet(payload, &pt, &len, &seq, 1) == 0) {
                const int32_t gap = Distance(seq, before) - 1;
                if (gap >= 1 && gap <= kMaxSilence) {
                    static const int16_t silence[kMediaFrameBytes / 2] = {};
                    for (int32_t k = 0; k < gap; k++)
                        PlayFrame(silence, kMediaFrameBytes, 0);
                }
                playTaken();
                sys_sleep_us(kDrainSleepUs);
                drain();
            }
        }
        return;
    }
    if (r == -1) {
        Guard g(m_sessionMutex);
        if (m_jitter.count == 0 && CountQueuedPlayBuffers() <= kIdleQueue)
            m_jitter.playing = 0;
    }
}

unsigned CRtpAudioSession::PlayoutThread(void* arg) {
    auto* s = static_cast<CRtpAudioSession*>(arg);
    {
        Guard g(s->m_outLock);
        s->m_outIndex = 0;
    }
    while (s->m_bRunning) {
        if (s->m_bAudioOpen) {
            s->PlayoutStep();
            sys_sleep_us(20 * 1000);
        } else {
            sys_sleep_us(100 * 1000);
        }
    }
    s->m_playoutDone->Set();
    return 0;
}
