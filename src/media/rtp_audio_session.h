// The soft phone's one audio channel: an RTP session with the capture-and-send thread, the
// jitter buffer with the playout thread, the two wave devices and the codec switch.
#pragma once

#include "platform/event.h"
#include "platform/wave.h"
#include "rtp/rtp.h"
#include "system/system.h"

#include <atomic>
#include <cstdint>

// Payload types of the audio.
constexpr int32_t PT_PCMU = 0;
constexpr int32_t PT_PCMA = 8;
constexpr int32_t PT_G729 = 18;
constexpr int32_t PT_RAW_PCM = 98;

constexpr int32_t kMediaFrameBytes = 320; // 20 ms of 8 kHz 16-bit mono
constexpr int32_t kWaveRing = 24;         // buffers per direction
constexpr int32_t kJitterSlots = 16;
constexpr int32_t kJitterPrefill = 8; // packets buffered before playout starts (160 ms)

// Wave device ids (-1 the default device), set by the control.
extern int32_t g_micDeviceId;
extern int32_t g_speakerDeviceId;

// Telephone-event state shared by the control's thread and the capture thread.
extern std::atomic<char> g_dtmfDigit;
extern std::atomic<int32_t> g_dtmfCount;
extern std::atomic<int32_t> g_dtmfPt;
extern std::atomic<int32_t> g_dtmfSending;

// The 4-byte RFC 4733 payload of a digit with the duration g_dtmfCount x 160 (capped at
// 0xFFFF); byte 1 is 0x0A, or 0x8A for the end. -1, with *length 0, for a character that is
// not a telephone event.
int32_t RTP_MakeDtmfEvent(char digit, uint8_t payload[4], int32_t* length);
int32_t RTP_MakeDtmfEventEnd(char digit, uint8_t payload[4], int32_t* length);

// Sequence-ordered store of received payloads (16 slots).
struct JitterBuffer {
    uint32_t lastSeq;
    int32_t playing;
    int32_t count;
    uint32_t seq[kJitterSlots];
    uint8_t data[kJitterSlots][kMediaFrameBytes];
    int32_t pt[kJitterSlots];
    int32_t len[kJitterSlots];
    int64_t arrivalQpc[kJitterSlots];
};

class CRtpAudioSession : public RTPSession {
  public:
    CRtpAudioSession();
    ~CRtpAudioSession() override;

    int32_t StartSession();
    int32_t StopSession();
    int32_t Close();
    int32_t GetLocalRtpPort() const { return m_rtpPort; }
    int32_t SetRemoteAddress(const char* ip, int32_t port);
    int32_t SetCodec(int32_t payloadType);
    // Both in one step: no captured frame goes out between the two changes (to the new peer in
    // the old codec).
    int32_t SetRemoteAddressAndCodec(const char* ip, int32_t port, int32_t payloadType);
    int32_t OpenAudio();
    int32_t CloseAudio();
    void EnableSend() { m_bSend = 1; }
    void DisableSend() { m_bSend = 0; }
    void DisablePlay() { m_bPlay = 0; }
    void ResetJitterAndPlay();
    int32_t CountQueuedPlayBuffers();
    void OnPollThreadStep() override;

    // Telephone events: the three start packets, then the capture thread's continuations in
    // place of audio; the end sends the three end packets. -1 when the digit is not a
    // telephone event or the payload type is unusable (nothing is sent).
    int32_t StartTelephoneEvent(char digit, int32_t pt);
    int32_t EndTelephoneEvent();

    // Codecs.
    void Encode(const int16_t* pcm, int32_t pcmBytes, uint8_t* payload, int32_t* payloadBytes,
                int32_t payloadType);
    void Decode(const uint8_t* payload, int32_t payloadBytes, int16_t* pcm, int32_t* pcmBytes,
                int32_t payloadType);

    // Capture (the capture thread's procedure and one pass of its inner loop).
    static unsigned CaptureThread(void* session);
    void CaptureStep();

    // Jitter buffer and playout.
    int32_t JitterPut(const uint8_t* data, int32_t pt, int32_t len, uint32_t seq);
    int32_t JitterGet(uint8_t* out, int32_t* pt, int32_t* len, uint32_t* seq, int32_t allowSkip);
    int32_t JitterNextSeqSlot();
    int32_t JitterLowestSeqSlot();
    int32_t JitterOldestSlot();
    void PlayoutStep();
    static unsigned PlayoutThread(void* session);
    void PlayFrame(const int16_t* pcm, int32_t len, uint32_t seq);
    void ClearJitter();

    // Members (flags hold 0 or 1; they are read by the media threads without a lock).
    char m_remoteIp[20] = "";
    int32_t m_remotePort = 0;
    int32_t m_rtpPort = 30300;
    std::atomic<int32_t> m_bSend{0};
    std::atomic<int32_t> m_bPlay{0};
    std::atomic<int32_t> m_bRunning{0};
    std::atomic<int32_t> m_bAudioOpen{0};
    platform::WaveFormat m_waveFormat;
    platform::WaveHandle m_hWaveIn = 0;
    platform::WaveHandle m_hWaveOut = 0;
    platform::WaveHeader m_outHdr[kWaveRing];
    uint8_t m_outBuf[kWaveRing][kMediaFrameBytes] = {};
    int32_t m_outIndex = 0;
    platform::WaveHeader m_inHdr[kWaveRing];
    uint8_t m_inBuf[kWaveRing][kMediaFrameBytes] = {};
    int32_t m_inIndex = 0;
    platform::Event* m_hWaveInEvent = nullptr;
    platform::Event* m_hWaveOutEvent = nullptr;
    SysThread* m_hCaptureThread = nullptr;
    SysThread* m_hPlayoutThread = nullptr;
    std::atomic<int32_t> m_payloadType{PT_PCMA};
    int16_t m_dcOffset = 0;
    SysMutex* m_sessionMutex = nullptr;
    JitterBuffer m_jitter = {};

    // Device work per direction is serialised, so closing a device never races a thread
    // that queues a buffer on it; the event lock orders start, continuation and end packets.
    SysMutex* m_inLock = nullptr;
    SysMutex* m_outLock = nullptr;
    SysMutex* m_dtmfLock = nullptr;
    // Set by each media thread as it returns, for the bounded join.
    platform::Event* m_captureDone = nullptr;
    platform::Event* m_playoutDone = nullptr;

  private:
    void ApplyDestination();
    void JoinThread(SysThread** t, platform::Event* done, uint32_t ms);
    int32_t SendEventPackets(const uint8_t payload[4], bool marker);

    RTPSessionParams m_sessParams;
    RTPUDPv4TransmissionParams m_transParams;
};

// The module's one media session.
extern CRtpAudioSession g_mediaSession;
