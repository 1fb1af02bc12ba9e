// Media session: start and stop, devices, addressing and the packet hand-over of the poll
// thread.
#include "media/g729.h"
#include "media/guard.h"
#include "media/rtp_audio_session.h"

#include "port/net.h"
#include <cstring>

int32_t g_micDeviceId = -1;
int32_t g_speakerDeviceId = -1;

namespace {

constexpr int kStartAttempts = 3;
constexpr uint32_t kJoinMs = 1000;

// The stored text as a host-order address: INADDR_NONE when it does not parse, as inet_addr
// gives it.
uint32_t HostAddress(const char* text) {
    return ntohl(inet_addr(text));
}

// A destination we may send to: a parsed, non-zero address and a port of 1..65535.
bool Sendable(const char* text, int32_t port) {
    in_addr a{};
    return port >= 1 && port <= 65535 && inet_pton(AF_INET, text, &a) == 1 && a.s_addr != 0;
}

using media::Guard;

} // namespace

CRtpAudioSession::CRtpAudioSession() {
    m_remotePort = 0;
    m_rtpPort = 30300;
    m_bSend = 0;
    m_bPlay = 0;
    m_payloadType = PT_PCMA;
    sys_sock_init();
    G729EncoderInit();
    G729DecoderInit();
    m_sessionMutex = sys_mutex_create();
    m_inLock = sys_mutex_create();
    m_outLock = sys_mutex_create();
    m_dtmfLock = sys_mutex_create();
    m_hWaveInEvent = new platform::Event(false, false);
    m_hWaveOutEvent = new platform::Event(false, false);
    m_captureDone = new platform::Event(true, false);
    m_playoutDone = new platform::Event(true, false);
}

CRtpAudioSession::~CRtpAudioSession() {
    // A session still running at unload is closed, so no thread outlives the object.
    if (m_bRunning || m_bAudioOpen || m_hCaptureThread || m_hPlayoutThread)
        Close();
    delete m_hWaveInEvent;
    delete m_hWaveOutEvent;
    delete m_captureDone;
    delete m_playoutDone;
    sys_mutex_destroy(m_sessionMutex);
    sys_mutex_destroy(m_inLock);
    sys_mutex_destroy(m_outLock);
    sys_mutex_destroy(m_dtmfLock);
}

void CRtpAudioSession::ClearJitter() {
    Guard g(m_sessionMutex);
    std::memset(&m_jitter, 0, sizeof m_jitter);
}

void CRtpAudioSession::JoinThread(SysThread** t, platform::Event* done, uint32_t ms) {
    if (!*t)
        return;
    // A thread that does not end within the bound keeps its record, and is joined before
    // the next start makes a new one.
    if (done->Wait(ms) != platform::WaitResult::Signalled)
        return;
    sys_thread_join(*t);
    *t = nullptr;
}

int32_t CRtpAudioSession::StartSession() {
    if (m_bRunning)
        return 0;
    // Threads left over from a stop that timed out are waited for before new ones start.
    JoinThread(&m_hCaptureThread, m_captureDone, platform::kInfinite);
    JoinThread(&m_hPlayoutThread, m_playoutDone, platform::kInfinite);

    m_outIndex = 0;
    m_bRunning = 1;
    ClearJitter();
    m_bSend = 0;
    m_bPlay = 0;

    m_sessParams = RTPSessionParams();
    m_sessParams.SetOwnTimestampUnit(1.0 / 8000.0);
    m_sessParams.SetUsePollThread(true);
    m_transParams = RTPUDPv4TransmissionParams();
    m_transParams.SetPortbase(static_cast<uint16_t>(m_rtpPort));

    int status = -1;
    for (int attempt = 0; attempt < kStartAttempts; attempt++) {
        status = Create(m_sessParams, &m_transParams, RTPTransmitter::IPv4UDPProto);
        if (status >= 0)
            break;
        if (attempt + 1 < kStartAttempts) {
            m_rtpPort += 2;
            m_transParams.SetPortbase(static_cast<uint16_t>(m_rtpPort));
        }
    }
    if (status < 0) {
        // Nothing runs, so the session is not running either.
        m_bRunning = 0;
        return -1;
    }

    SetReceiveMode(RTPTransmitter::AcceptSome);
    SetDefaultPayloadType(static_cast<uint8_t>(m_payloadType));
    SetDefaultMark(false);
    SetDefaultTimestampIncrement(160);

    m_hWaveInEvent->Reset();
    m_hWaveOutEvent->Reset();
    m_captureDone->Reset();
    m_playoutDone->Reset();
    m_hCaptureThread = sys_thread_create(0, &CRtpAudioSession::CaptureThread, this);
    m_hPlayoutThread = sys_thread_create(0, &CRtpAudioSession::PlayoutThread, this);
    return 0;
}

int32_t CRtpAudioSession::StopSession() {
    m_bSend = 0;
    m_bPlay = 0;
    if (!m_bRunning)
        return 0;
    // A running telephone event ends here, so its end packets go out before the BYE.
    EndTelephoneEvent();
    m_bRunning = 0;
    // The threads stop before the session goes, so no send reaches a destroyed session.
    JoinThread(&m_hCaptureThread, m_captureDone, kJoinMs);
    JoinThread(&m_hPlayoutThread, m_playoutDone, kJoinMs);
    BYEDestroy(RTPTime(10, 0), nullptr, 0);
    return 0;
}

int32_t CRtpAudioSession::Close() {
    try {
        CloseAudio();
    } catch (...) {
    }
    try {
        StopSession();
    } catch (...) {
    }
    return 0;
}

void CRtpAudioSession::ApplyDestination() {
    BeginDataAccess();
    ClearDestinations();
    if (Sendable(m_remoteIp, m_remotePort))
        AddDestination(
            RTPIPv4Address(HostAddress(m_remoteIp), static_cast<uint16_t>(m_remotePort)));
    EndDataAccess();
}

int32_t CRtpAudioSession::SetRemoteAddress(const char* ip, int32_t port) {
    // A telephone event that is running belongs to the old peer; end it there.
    EndTelephoneEvent();
    char oldIp[sizeof m_remoteIp];
    std::memcpy(oldIp, m_remoteIp, sizeof oldIp);
    const int32_t oldPort = m_remotePort;
    if (!ip || !*ip) {
        std::strcpy(m_remoteIp, "0.0.0.0");
    } else {
        std::strncpy(m_remoteIp, ip, sizeof m_remoteIp - 1);
        m_remoteIp[sizeof m_remoteIp - 1] = '\0';
    }
    m_remotePort = port;
    // Media that moves to another peer leaves the old one with a BYE.
    if (oldPort != m_remotePort || std::strcmp(oldIp, m_remoteIp) != 0)
        LeaveDestinations(nullptr, 0);

    // One data access (the lock is re-entrant), so the poll thread sees both lists change
    // together.
    BeginDataAccess();
    ApplyDestination();
    ClearAcceptList();
    AddToAcceptList(RTPIPv4Address(HostAddress(m_remoteIp), static_cast<uint16_t>(m_remotePort)));
    EndDataAccess();

    ClearJitter();
    return 0;
}

int32_t CRtpAudioSession::SetCodec(int32_t pt) {
    // Under the capture lock: a frame is encoded and labelled with the same codec.
    Guard gi(m_inLock);
    m_payloadType = (pt == PT_PCMU || pt == PT_G729 || pt == PT_RAW_PCM) ? pt : PT_PCMA;
    SetDefaultPayloadType(static_cast<uint8_t>(m_payloadType));
    return 0;
}

int32_t CRtpAudioSession::SetRemoteAddressAndCodec(const char* ip, int32_t port, int32_t pt) {
    // The capture step holds this lock from its look at the flags to its send.
    Guard gi(m_inLock);
    SetCodec(pt);
    return SetRemoteAddress(ip, port);
}

int32_t CRtpAudioSession::OpenAudio() {
    ApplyDestination();
    Guard gi(m_inLock);
    Guard go(m_outLock);
    if (m_bAudioOpen)
        return 0;

    m_outIndex = 0;
    m_inIndex = 0;
    m_hWaveInEvent->Reset();
    m_hWaveOutEvent->Reset();
    m_waveFormat = platform::WaveFormat();
    ClearJitter();

    auto initHeader = [](platform::WaveHeader& h, uint8_t* buf, uintptr_t user) {
        std::memset(buf, 0, kMediaFrameBytes);
        h.data = buf;
        h.bufferLength = kMediaFrameBytes;
        h.bytesRecorded = 0;
        h.user = user;
        h.flags = 0;
    };
    for (int i = 0; i < kWaveRing; i++) {
        initHeader(m_inHdr[i], m_inBuf[i], 0);
        initHeader(m_outHdr[i], m_outBuf[i], static_cast<uintptr_t>(i));
    }

    if (platform::WaveInOpen(&m_hWaveIn, g_micDeviceId, m_waveFormat, m_hWaveInEvent) !=
        platform::kWaveOk) {
        m_hWaveIn = 0;
        return -1;
    }
    if (platform::WaveOutOpen(&m_hWaveOut, g_speakerDeviceId, m_waveFormat, m_hWaveOutEvent) !=
        platform::kWaveOk) {
        platform::WaveInClose(m_hWaveIn);
        m_hWaveIn = 0;
        m_hWaveOut = 0;
        return -1;
    }
    for (auto& h : m_inHdr)
        platform::WaveInPrepareHeader(m_hWaveIn, &h);
    for (auto& h : m_outHdr) {
        platform::WaveOutPrepareHeader(m_hWaveOut, &h);
        h.flags |= platform::kWaveHdrDone;
    }
    for (auto& h : m_inHdr)
        platform::WaveInAddBuffer(m_hWaveIn, &h);
    platform::WaveInStart(m_hWaveIn);
    m_bAudioOpen = 1;
    return 0;
}

int32_t CRtpAudioSession::CloseAudio() {
    if (!m_bAudioOpen)
        return 0;
    // End a running event while the peer is still the destination.
    EndTelephoneEvent();
    Guard gi(m_inLock);
    Guard go(m_outLock);
    if (!m_bAudioOpen)
        return 0;
    m_bAudioOpen = 0;
    m_bSend = 0;
    m_bPlay = 0;
    // The call's media ends here: the peer hears our BYE before the destination goes.
    LeaveDestinations(nullptr, 0);
    if (m_hWaveIn) {
        platform::WaveInReset(m_hWaveIn);
        for (auto& h : m_inHdr)
            platform::WaveInUnprepareHeader(m_hWaveIn, &h);
        platform::WaveInClose(m_hWaveIn);
        m_hWaveIn = 0;
    }
    if (m_hWaveOut) {
        platform::WaveOutReset(m_hWaveOut);
        for (auto& h : m_outHdr)
            platform::WaveOutUnprepareHeader(m_hWaveOut, &h);
        platform::WaveOutClose(m_hWaveOut);
        m_hWaveOut = 0;
    }
    return 0;
}

void CRtpAudioSession::ResetJitterAndPlay() {
    ClearJitter();
    m_bPlay = 1;
}

int32_t CRtpAudioSession::CountQueuedPlayBuffers() {
    int32_t n = 0;
    for (const auto& h : m_outHdr)
        if (!(h.flags & platform::kWaveHdrDone))
            n++;
    return n;
}

void CRtpAudioSession::OnPollThreadStep() {
    BeginDataAccess();
    if (GotoFirstSourceWithData()) {
        do {
            GetCurrentSourceInfo();
            while (RTPPacket* p = GetNextPacket()) {
                if (m_bPlay)
                    JitterPut(p->GetPayloadData(), p->GetPayloadType(),
                              static_cast<int32_t>(p->GetPayloadLength()),
                              p->GetExtendedSequenceNumber());
                DeletePacket(p);
            }
        } while (GotoNextSourceWithData());
    }
    EndDataAccess();
}
