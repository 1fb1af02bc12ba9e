#include "rtp/rtpsession.h"

#include "rtp/rtcp.h"
#include "rtp/rtperrors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <sys/uio.h>
#endif

namespace {

constexpr size_t kMaxDatagram = 65536;
constexpr double kSourceTimeout = 60.0; // seconds without a packet before a source is dropped

sockaddr_in SockAddr(uint32_t ip, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ip);
    sa.sin_port = htons(port);
    return sa;
}

int BindUdp(uint32_t ip, uint16_t port) {
    int fd = port::OpenUdpSocket();
    if (fd < 0)
        return -1;
    const sockaddr_in sa = SockAddr(ip, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        port::CloseSocket(fd);
        return -2;
    }
    int rcv = 256 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcv), sizeof rcv);
    return fd;
}

// A send that fails is not reported: a datagram may be lost anyway.
void SendTo(int fd, const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
    const sockaddr_in sa = SockAddr(ip, port);
    ::sendto(fd, reinterpret_cast<const char*>(data), len, port::kSendFlags,
             reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

// Reads up to `slots` waiting datagrams into sl.data/from/len/cut without blocking; the number
// read, 0 when none waits. A datagram larger than a slot is marked cut.
template <typename Slots> int ReceiveBatch(int fd, Slots& sl, unsigned slots, size_t slotBytes) {
#ifdef _WIN32
    unsigned n = 0;
    while (n < slots) {
        int fromLen = sizeof sl.from[n];
        const int r =
            ::recvfrom(fd, reinterpret_cast<char*>(sl.data[n]), static_cast<int>(slotBytes), 0,
                       reinterpret_cast<sockaddr*>(&sl.from[n]), &fromLen);
        const bool cut = r < 0 && WSAGetLastError() == WSAEMSGSIZE;
        if (r < 0 && !cut)
            break;
        sl.len[n] = cut ? slotBytes : static_cast<size_t>(r);
        sl.cut[n] = cut;
        n++;
    }
    return static_cast<int>(n);
#else
    for (unsigned i = 0; i < slots; i++) {
        sl.iov[i] = {sl.data[i], slotBytes};
        sl.msg[i] = {};
        sl.msg[i].msg_hdr.msg_name = &sl.from[i];
        sl.msg[i].msg_hdr.msg_namelen = sizeof sl.from[i];
        sl.msg[i].msg_hdr.msg_iov = &sl.iov[i];
        sl.msg[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(fd, sl.msg, slots, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < n; i++) {
        sl.len[i] = sl.msg[i].msg_len;
        sl.cut[i] = (sl.msg[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    return n;
#endif
}

// With the marker set, 72 and 73 would make the second byte of an RTCP SR or RR (RFC 3550
// 5.1).
bool UsablePayloadType(uint8_t pt) {
    return pt <= 127 && pt != 72 && pt != 73;
}

// Adds a to the list unless it is there already.
void AddOnce(std::vector<RTPIPv4Address>& list, const RTPIPv4Address& a) {
    if (std::find(list.begin(), list.end(), a) == list.end())
        list.push_back(a);
}

int EraseOne(std::vector<RTPIPv4Address>& list, const RTPIPv4Address& a) {
    auto it = std::find(list.begin(), list.end(), a);
    if (it == list.end())
        return RTP_ERR_NOT_FOUND;
    list.erase(it);
    return RTP_OK;
}

bool Matches(const std::vector<RTPIPv4Address>& list, const RTPIPv4Address& a) {
    for (const auto& e : list)
        if (e.GetIP() == a.GetIP() && (e.GetPort() == 0 || e.GetPort() == a.GetPort()))
            return true;
    return false;
}

std::string MakeCname() {
    const char* user = std::getenv("USER");
    char host[256] = {0};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
        std::strcpy(host, "localhost");
    return std::string(user && *user ? user : "user") + "@" + host;
}

} // namespace

RTPSession::RTPSession() : sourceRng_(std::random_device{}()), rng_(std::random_device{}()) {}

RTPSession::~RTPSession() {
    Destroy();
}

double RTPSession::Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int RTPSession::Create(const RTPSessionParams& params, const RTPUDPv4TransmissionParams* trans,
                       RTPTransmitter::TransmissionProtocol proto) {
    if (created_)
        return RTP_ERR_ALREADY_CREATED;
    if (proto != RTPTransmitter::IPv4UDPProto)
        return RTP_ERR_BAD_MODE;
    RTPUDPv4TransmissionParams defaults;
    const RTPUDPv4TransmissionParams& tp = trans ? *trans : defaults;
    const uint16_t base = tp.GetPortbase();
    if (params.GetOwnTimestampUnit() <= 0 || base == 0 || (base & 1) || base == 65534 ||
        params.GetMaximumPacketSize() < 64 || params.GetMaximumPacketSize() > kMaxDatagram)
        return RTP_ERR_BAD_PARAMS;

    int rtp = BindUdp(tp.GetBindIP(), base);
    if (rtp < 0)
        return rtp == -1 ? RTP_ERR_SOCKET : RTP_ERR_BIND_RTP;
    int rtcp = BindUdp(tp.GetBindIP(), static_cast<uint16_t>(base + 1));
    if (rtcp < 0) {
        port::CloseSocket(rtp);
        return rtcp == -1 ? RTP_ERR_SOCKET : RTP_ERR_BIND_RTCP;
    }
    if (!wake_.Open()) {
        port::CloseSocket(rtp);
        port::CloseSocket(rtcp);
        return RTP_ERR_SOCKET;
    }

    params_ = params;
    rtpFd_ = rtp;
    rtcpFd_ = rtcp;
    {
        std::lock_guard<std::mutex> lk(sendMutex_);
        NewSource();
        defPtSet_ = false;
        defIncSet_ = false;
        defMark_ = false;
        sendBuf_.assign(params.GetMaximumPacketSize(), 0);
    }
    {
        std::lock_guard<std::recursive_mutex> lk(dataMutex_);
        mode_ = RTPTransmitter::AcceptAll;
        walkValid_ = false;
    }
    cname_ = MakeCname();
    avgRtcpSize_ = 28 + 8 + 8 + cname_.size(); // UDP/IP overhead, RR, SDES
    initialRtcp_ = true;
    tp_ = Now();
    ScheduleRTCP(true);
    stop_ = false;
    created_ = true;

    if (!params.IsUsingPollThread())
        rtcpWatch_.Open(rtcpFd_);
    if (params.IsUsingPollThread()) {
        try {
            poller_ = std::thread([this] { PollLoop(); });
        } catch (...) {
            CloseAll();
            return RTP_ERR_THREAD;
        }
    }
    return RTP_OK;
}

void RTPSession::NewSource() {
    ssrc_ = static_cast<uint32_t>(sourceRng_());
    seq_ = static_cast<uint16_t>(sourceRng_());
    timestamp_ = static_cast<uint32_t>(sourceRng_());
    packetsSent_ = 0;
    octetsSent_ = 0;
    sentSinceReport_ = sentPriorReport_ = false;
    rtcpSent_ = false;
    lastSendTime_ = Now();
    lastSendTs_ = timestamp_;
}

void RTPSession::ScheduleRTCP(bool initial) {
    int members = 1, senders = 0;
    {
        std::lock_guard<std::recursive_mutex> lk(dataMutex_);
        for (auto& [ssrc, s] : sources_) {
            if (!s->IsValidated() || s->byeReceived_)
                continue;
            members++;
            if (s->sentData_ || s->sentDataPrior_)
                senders++;
        }
    }
    bool weSent;
    {
        std::lock_guard<std::mutex> lk(sendMutex_);
        weSent = sentSinceReport_ || sentPriorReport_;
    }
    if (weSent)
        senders++;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double t = rtp::RtcpInterval(members, senders, params_.GetSessionBandwidth() * 0.05,
                                       weSent, avgRtcpSize_, initial,
                                       params_.GetMinimumRTCPTransmissionInterval(), u(rng_));
    tn_ = tp_ + t;
}

void RTPSession::PollLoop() {
    while (!stop_) {
        double wait = tn_ - Now();
        int ms = wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
        if (ms > 1000)
            ms = 1000;
        pollfd fds[3] = {port::PollIn(rtpFd_), port::PollIn(rtcpFd_), port::PollIn(wake_.Fd())};
        int n = port::Poll(fds, 3, ms);
        if (stop_)
            break;
        if (n > 0) {
            if (fds[0].revents & POLLIN)
                ReadSocket(rtpFd_, false);
            if (fds[1].revents & POLLIN)
                ReadSocket(rtcpFd_, true);
        }
        RTCPIfDue();
        OnPollThreadStep();
    }
}

void RTPSession::RTCPIfDue() {
    if (Now() < tn_)
        return;
    // Timer reconsideration (6.3.6): recompute with the current membership and send only if
    // the new time has passed too.
    ScheduleRTCP(initialRtcp_);
    if (Now() >= tn_) {
        SendRTCP(false, nullptr, 0);
        initialRtcp_ = false;
        tp_ = Now();
        ScheduleRTCP(false);
        TimeoutSources(RTPTime::CurrentTime());
    }
}

int RTPSession::Poll() {
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    if (params_.IsUsingPollThread())
        return RTP_ERR_BAD_MODE;
    std::lock_guard<std::mutex> lk(pollMutex_);
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    // RTP is read at once (a read finding nothing costs what a look would). RTCP comes a few
    // times a minute, so its socket is read only when the watch saw something arrive.
    ReadSocket(rtpFd_, false);
    if (rtcpWatch_.Waiting()) {
        ReadSocket(rtcpFd_, true);
        rtcpWatch_.Drained();
    }
    RTCPIfDue();
    return RTP_OK;
}

void RTPSession::ReadSocket(int fd, bool rtcp) {
    // Several datagrams per call: a read that returns fewer than it asked for has emptied the
    // socket, so a single waiting packet costs one call.
    constexpr unsigned kSlots = 8;
    constexpr size_t kSlotBytes = 16384;
    struct Slots {
        uint8_t data[kSlots][kSlotBytes];
        sockaddr_in from[kSlots];
        size_t len[kSlots];
        bool cut[kSlots];
#ifndef _WIN32
        iovec iov[kSlots];
        mmsghdr msg[kSlots];
#endif
    };
    static thread_local std::unique_ptr<Slots> slots(new Slots);
    Slots& sl = *slots;
    for (int round = 0; round < 32; round++) {
        const int n = ReceiveBatch(fd, sl, kSlots, kSlotBytes);
        if (n <= 0)
            return;
        const RTPTime now = RTPTime::CurrentTime();
        {
            std::lock_guard<std::recursive_mutex> lk(dataMutex_);
            for (int i = 0; i < n; i++) {
                // A datagram larger than a slot arrives cut short: not a packet of ours.
                if (sl.cut[i])
                    continue;
                const sockaddr_in& sa = sl.from[i];
                RTPIPv4Address from(ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port));
                // A peer's RTCP comes from the port above its RTP port (RFC 3550 11), so an
                // entry for its RTP port admits its reports too.
                const RTPIPv4Address rtpSide(from.GetIP(),
                                             static_cast<uint16_t>(from.GetPort() - 1));
                if (!SourceAllowed(from) && !(rtcp && from.GetPort() > 0 && SourceAllowed(rtpSide)))
                    continue;
                if (rtcp)
                    ProcessRTCP(sl.data[i], sl.len[i], from, now);
                else
                    ProcessRTP(sl.data[i], sl.len[i], from, now);
            }
        }
        if (static_cast<unsigned>(n) < kSlots)
            return;
    }
}

bool RTPSession::SourceAllowed(const RTPIPv4Address& from) const {
    switch (mode_) {
    case RTPTransmitter::AcceptAll:
        return true;
    case RTPTransmitter::AcceptSome:
        return Matches(acceptList_, from);
    case RTPTransmitter::IgnoreSome:
        return !Matches(ignoreList_, from);
    }
    return false;
}

RTPSourceData* RTPSession::GetOrMakeSource(uint32_t ssrc) {
    auto it = sources_.find(ssrc);
    if (it != sources_.end())
        return it->second.get();
    if (sources_.size() >= kMaxSources)
        return nullptr;
    auto* s = new RTPSourceData(ssrc);
    sources_.emplace(ssrc, std::unique_ptr<RTPSourceData>(s));
    return s;
}

void RTPSession::ProcessRTP(const uint8_t* data, size_t len, const RTPIPv4Address& from,
                            const RTPTime& now) {
    auto pkt = RTPPacket::Parse(data, len);
    if (!pkt || pkt->GetSSRC() == ssrc_)
        return;
    RTPSourceData* src = GetOrMakeSource(pkt->GetSSRC());
    if (!src || src->byeReceived_)
        return;
    src->lastHeard_ = now;
    src->rtpAddr_ = from;
    const uint16_t seq = pkt->GetSequenceNumber();
    if (!src->seqStarted_) {
        src->seq_.Start(seq);
        src->seqStarted_ = true;
    }
    const bool wasValid = src->seq_.Valid();
    uint32_t ext = 0;
    if (!src->seq_.Update(seq, &ext)) {
        if (!src->seq_.Valid()) {
            // On probation: keep only the latest packet, released if the next one follows.
            src->probationQueue_.clear();
            pkt->SetReceiveInfo(now, from);
            src->probationQueue_.push_back(std::move(pkt));
        }
        return;
    }
    src->sentData_ = true;
    if (!wasValid) {
        // The packet just before the one that validated the source is handed over too; the
        // base then starts at it, so it is both expected and received.
        for (auto& held : src->probationQueue_) {
            if (static_cast<uint16_t>(held->GetSequenceNumber() + 1) == seq && ext > 0) {
                held->SetExtendedSequenceNumber(ext - 1);
                src->queue_.push_back(std::move(held));
                src->seq_.received++;
                src->seq_.baseSeq = ext - 1;
            }
        }
        src->probationQueue_.clear();
    }

    // Interarrival jitter (A.8), in timestamp units.
    const double arrival = now.GetDouble() / params_.GetOwnTimestampUnit();
    const double transit = arrival - static_cast<double>(pkt->GetTimestamp());
    if (src->haveTransit_) {
        double d = transit - src->lastTransit_;
        if (d < 0)
            d = -d;
        // Timestamps wrap at 2^32; a step that large is not jitter.
        if (d < 4294967296.0 / 2)
            src->jitter_ += (d - src->jitter_) / 16.0;
    }
    src->lastTransit_ = transit;
    src->haveTransit_ = true;

    pkt->SetExtendedSequenceNumber(ext);
    pkt->SetReceiveInfo(now, from);
    auto& q = src->queue_;
    if (q.size() >= kMaxQueuedPerSource)
        q.pop_front();
    // Insert in ascending extended sequence number; usually at the end.
    auto pos = q.end();
    while (pos != q.begin() && (*(pos - 1))->GetExtendedSequenceNumber() > ext)
        --pos;
    q.insert(pos, std::move(pkt));
}

void RTPSession::ProcessRTCP(const uint8_t* data, size_t len, const RTPIPv4Address&,
                             const RTPTime& now) {
    // Reports about our own SSRC (a loop back to us) make no source.
    auto other = [&](uint32_t ssrc) { return ssrc == ssrc_ ? nullptr : GetOrMakeSource(ssrc); };
    rtp::RtcpHandler h;
    h.onSenderReport = [&](uint32_t ssrc, const rtp::SenderInfo& si) {
        if (RTPSourceData* s = other(ssrc)) {
            s->lastSrNtp_ = static_cast<uint32_t>(si.ntp >> 16);
            s->lastSrTime_ = now;
            s->lastHeard_ = now;
        }
    };
    h.onReceiverReport = [&](uint32_t ssrc) {
        if (RTPSourceData* s = other(ssrc))
            s->lastHeard_ = now;
    };
    h.onCname = [&](uint32_t ssrc, const std::string& cname) {
        if (RTPSourceData* s = other(ssrc))
            s->cname_ = cname;
    };
    h.onBye = [&](uint32_t ssrc) {
        auto it = sources_.find(ssrc);
        if (it != sources_.end())
            it->second->byeReceived_ = true;
    };
    // Compounds that fail validation are dropped whole.
    if (!rtp::ParseCompound(data, len, nullptr))
        return;
    rtp::ParseCompound(data, len, &h);
    avgRtcpSize_ = (len + 28) / 16.0 + avgRtcpSize_ * 15.0 / 16.0;
}

void RTPSession::TimeoutSources(const RTPTime& now) {
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    for (auto it = sources_.begin(); it != sources_.end();) {
        RTPSourceData* s = it->second.get();
        const bool idle = now.GetDouble() - s->lastHeard_.GetDouble() > kSourceTimeout;
        if ((idle || s->byeReceived_) && s->queue_.empty() && !(walkValid_ && walk_ == it)) {
            it = sources_.erase(it);
        } else {
            ++it;
        }
    }
}

void RTPSession::SendRTCP(bool bye, const void* reason, size_t reasonLen, bool leave) {
    if (bye) {
        // A source that never sent RTP or RTCP is a member no one knows of: it leaves
        // silently (RFC 3550 6.3.7).
        std::lock_guard<std::mutex> lk(sendMutex_);
        if (!Announced()) {
            std::lock_guard<std::mutex> dl(destMutex_);
            if (leave)
                dests_.clear();
            return;
        }
    }
    std::vector<rtp::ReportBlock> blocks;
    const RTPTime nowT = RTPTime::CurrentTime();
    {
        std::lock_guard<std::recursive_mutex> lk(dataMutex_);
        for (auto& [ssrc, sp] : sources_) {
            RTPSourceData& s = *sp;
            const bool sent = s.sentData_;
            s.sentDataPrior_ = sent;
            s.sentData_ = false;
            if (!s.IsValidated() || !sent || blocks.size() >= 31)
                continue;
            // Loss figures of appendix A.3.
            rtp::SeqState& st = s.seq_;
            const uint32_t extMax = st.ExtendedMax();
            const uint32_t expected = extMax - st.baseSeq + 1;
            const int64_t lost = static_cast<int64_t>(expected) - st.received;
            const uint32_t expInterval = expected - st.expectedPrior;
            const uint32_t recInterval = st.received - st.receivedPrior;
            st.expectedPrior = expected;
            st.receivedPrior = st.received;
            const int64_t lostInterval = static_cast<int64_t>(expInterval) - recInterval;
            rtp::ReportBlock rb;
            rb.ssrc = ssrc;
            rb.fractionLost = (expInterval == 0 || lostInterval <= 0)
                                  ? 0
                                  : static_cast<uint8_t>((lostInterval << 8) / expInterval);
            rb.cumulativeLost =
                static_cast<int32_t>(std::clamp<int64_t>(lost, -0x800000, 0x7FFFFF));
            rb.extHighestSeq = extMax;
            rb.jitter = static_cast<uint32_t>(s.jitter_);
            if (s.lastSrTime_.GetSeconds()) {
                rb.lsr = s.lastSrNtp_;
                const double delay = nowT.GetDouble() - s.lastSrTime_.GetDouble();
                rb.dlsr = static_cast<uint32_t>(delay * 65536.0);
            }
            blocks.push_back(rb);
        }
    }
    std::lock_guard<std::mutex> lk(sendMutex_);
    rtp::SenderInfo si;
    const bool sender = sentSinceReport_ || sentPriorReport_;
    if (sender) {
        si.ntp = nowT.ToNTP();
        const double elapsed = Now() - lastSendTime_;
        si.rtpTimestamp =
            lastSendTs_ + static_cast<uint32_t>(elapsed / params_.GetOwnTimestampUnit());
        si.packetCount = packetsSent_;
        si.octetCount = octetsSent_;
    }
    sentPriorReport_ = sentSinceReport_;
    sentSinceReport_ = false;
    auto pkt = rtp::BuildCompound(ssrc_, sender ? &si : nullptr, blocks, cname_, bye, reason,
                                  reasonLen, params_.GetMaximumPacketSize());
    // The average belongs to the poll thread's timing; a BYE ends this source's reports.
    if (!bye && !pkt.empty())
        avgRtcpSize_ = (pkt.size() + 28) / 16.0 + avgRtcpSize_ * 15.0 / 16.0;
    std::lock_guard<std::mutex> dl(destMutex_);
    if (!pkt.empty()) {
        for (const auto& d : dests_)
            SendTo(rtcpFd_, pkt.data(), pkt.size(), d.GetIP(),
                   static_cast<uint16_t>(d.GetPort() + 1));
        rtcpSent_ = rtcpSent_ || !dests_.empty();
    }
    if (leave) {
        if (bye && !dests_.empty())
            NewSource();
        dests_.clear();
    }
}

int RTPSession::LeaveDestinations(const void* reason, size_t reasonLength) {
    // Under the data lock the poll thread builds no report meanwhile, and it cannot send one
    // between the BYE and the clearing, which share the send lock.
    std::lock_guard<std::recursive_mutex> dl(dataMutex_);
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    {
        std::lock_guard<std::mutex> lk(destMutex_);
        if (dests_.empty())
            return RTP_OK;
    }
    SendRTCP(true, reason, reasonLength, true);
    return RTP_OK;
}

int RTPSession::SendPacket(const void* data, size_t len) {
    uint8_t pt;
    bool mark;
    uint32_t inc;
    {
        std::lock_guard<std::mutex> lk(sendMutex_);
        if (!created_)
            return RTP_ERR_NOT_CREATED;
        if (!defPtSet_ || !defIncSet_)
            return RTP_ERR_BAD_PARAMS;
        pt = defPt_;
        mark = defMark_;
        inc = defInc_;
    }
    return SendPacket(data, len, pt, mark, inc);
}

int RTPSession::SendPacket(const void* data, size_t len, uint8_t pt, bool mark,
                           uint32_t timestampInc) {
    if (!UsablePayloadType(pt))
        return RTP_ERR_BAD_PAYLOAD_TYPE;
    if (len && !data)
        return RTP_ERR_BAD_PARAMS;
    std::lock_guard<std::mutex> lk(sendMutex_);
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    const size_t n = rtp::BuildDataPacket(sendBuf_.data(), sendBuf_.size(), pt, mark, seq_,
                                          timestamp_, ssrc_, data, len);
    if (n == 0)
        return RTP_ERR_TOO_BIG;
    {
        std::lock_guard<std::mutex> dl(destMutex_);
        for (const auto& d : dests_)
            SendTo(rtpFd_, sendBuf_.data(), n, d.GetIP(), d.GetPort());
    }
    // The packet counts as sent whatever the network did with it.
    lastSendTs_ = timestamp_;
    lastSendTime_ = Now();
    seq_++;
    timestamp_ += timestampInc;
    packetsSent_++;
    octetsSent_ += static_cast<uint32_t>(len);
    sentSinceReport_ = true;
    return RTP_OK;
}

int RTPSession::SetDefaultPayloadType(uint8_t pt) {
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    if (!UsablePayloadType(pt))
        return RTP_ERR_BAD_PAYLOAD_TYPE;
    std::lock_guard<std::mutex> lk(sendMutex_);
    defPt_ = pt;
    defPtSet_ = true;
    return RTP_OK;
}

int RTPSession::SetDefaultMark(bool mark) {
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    std::lock_guard<std::mutex> lk(sendMutex_);
    defMark_ = mark;
    return RTP_OK;
}

int RTPSession::SetDefaultTimestampIncrement(uint32_t inc) {
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    std::lock_guard<std::mutex> lk(sendMutex_);
    defInc_ = inc;
    defIncSet_ = true;
    return RTP_OK;
}

int RTPSession::AddDestination(const RTPIPv4Address& addr) {
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    if (addr.GetPort() == 0 || addr.GetPort() == 65535)
        return RTP_ERR_BAD_ADDRESS; // no RTP port, or no room for RTCP above it
    std::lock_guard<std::recursive_mutex> dl(dataMutex_);
    std::lock_guard<std::mutex> lk(destMutex_);
    AddOnce(dests_, addr);
    return RTP_OK;
}

int RTPSession::DeleteDestination(const RTPIPv4Address& addr) {
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    std::lock_guard<std::recursive_mutex> dl(dataMutex_);
    std::lock_guard<std::mutex> lk(destMutex_);
    return EraseOne(dests_, addr);
}

void RTPSession::ClearDestinations() {
    std::lock_guard<std::recursive_mutex> dl(dataMutex_);
    std::lock_guard<std::mutex> lk(destMutex_);
    dests_.clear();
}

int RTPSession::SetReceiveMode(RTPTransmitter::ReceiveMode mode) {
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    if (mode != RTPTransmitter::AcceptAll && mode != RTPTransmitter::AcceptSome &&
        mode != RTPTransmitter::IgnoreSome)
        return RTP_ERR_BAD_MODE;
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    mode_ = mode;
    return RTP_OK;
}

int RTPSession::AddToAcceptList(const RTPIPv4Address& addr) {
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    if (acceptList_.size() >= 64)
        return RTP_ERR_TOO_BIG;
    AddOnce(acceptList_, addr);
    return RTP_OK;
}

int RTPSession::DeleteFromAcceptList(const RTPIPv4Address& addr) {
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    return EraseOne(acceptList_, addr);
}

void RTPSession::ClearAcceptList() {
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    acceptList_.clear();
}

int RTPSession::AddToIgnoreList(const RTPIPv4Address& addr) {
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    if (ignoreList_.size() >= 64)
        return RTP_ERR_TOO_BIG;
    ignoreList_.push_back(addr);
    return RTP_OK;
}

void RTPSession::ClearIgnoreList() {
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    ignoreList_.clear();
}

int RTPSession::BeginDataAccess() {
    if (!created_)
        return RTP_ERR_NOT_CREATED;
    dataMutex_.lock();
    accessDepth_++;
    return created_ ? RTP_OK : RTP_ERR_NOT_CREATED;
}

int RTPSession::EndDataAccess() {
    // Only the owner of the lock changes the depth, so reading it here is safe for a caller
    // that holds the lock; a caller without it finds 0 and unlocks nothing.
    if (accessDepth_ == 0)
        return RTP_ERR_NOT_CREATED;
    accessDepth_--;
    dataMutex_.unlock();
    return created_ ? RTP_OK : RTP_ERR_NOT_CREATED;
}

bool RTPSession::GotoFirstSource() {
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    if (!created_ || sources_.empty()) {
        walkValid_ = false;
        return false;
    }
    walk_ = sources_.begin();
    walkValid_ = true;
    return true;
}

bool RTPSession::GotoNextSource() {
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    if (!created_ || !walkValid_)
        return false;
    ++walk_;
    walkValid_ = walk_ != sources_.end();
    return walkValid_;
}

bool RTPSession::GotoFirstSourceWithData() {
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    if (!created_) {
        walkValid_ = false;
        return false;
    }
    for (walk_ = sources_.begin(); walk_ != sources_.end(); ++walk_) {
        if (!walk_->second->queue_.empty()) {
            walkValid_ = true;
            return true;
        }
    }
    walkValid_ = false;
    return false;
}

bool RTPSession::GotoNextSourceWithData() {
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    if (!created_ || !walkValid_)
        return false;
    for (++walk_; walk_ != sources_.end(); ++walk_) {
        if (!walk_->second->queue_.empty())
            return true;
    }
    walkValid_ = false;
    return false;
}

RTPSourceData* RTPSession::GetCurrentSourceInfo() {
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    if (!created_ || !walkValid_)
        return nullptr;
    return walk_->second.get();
}

RTPPacket* RTPSession::GetNextPacket() {
    std::lock_guard<std::recursive_mutex> lk(dataMutex_);
    if (!created_ || !walkValid_)
        return nullptr;
    auto& q = walk_->second->queue_;
    if (q.empty())
        return nullptr;
    RTPPacket* p = q.front().release();
    q.pop_front();
    return p;
}

void RTPSession::DeletePacket(RTPPacket* p) {
    delete p;
}

void RTPSession::StopPollThread() {
    stop_ = true;
    wake_.Signal();
    if (poller_.joinable() && poller_.get_id() != std::this_thread::get_id())
        poller_.join();
}

void RTPSession::CloseAll() {
    StopPollThread();
    // Called on the poll thread itself (from OnPollThreadStep), it cannot join itself.
    if (poller_.joinable())
        poller_.detach();
    std::lock_guard<std::mutex> pl(pollMutex_);
    std::lock_guard<std::recursive_mutex> dl(dataMutex_);
    std::lock_guard<std::mutex> sl(sendMutex_);
    std::lock_guard<std::mutex> ds(destMutex_);
    created_ = false;
    rtcpWatch_.Close();
    for (int* fd : {&rtpFd_, &rtcpFd_}) {
        if (*fd >= 0)
            port::CloseSocket(*fd);
        *fd = -1;
    }
    wake_.Close();
    sources_.clear();
    walkValid_ = false;
    dests_.clear();
    acceptList_.clear();
    ignoreList_.clear();
}

void RTPSession::Destroy() {
    if (!created_)
        return;
    CloseAll();
}

void RTPSession::BYEDestroy(const RTPTime& maxWait, const void* reason, size_t reasonLength) {
    (void)maxWait;
    if (!created_)
        return;
    // Stop the poll thread first so the BYE is the last RTCP this session sends.
    StopPollThread();
    {
        std::lock_guard<std::mutex> lk(pollMutex_);
        SendRTCP(true, reason, reasonLength);
    }
    CloseAll();
}
