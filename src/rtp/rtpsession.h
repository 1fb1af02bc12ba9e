// An RTP session over UDP/IPv4 (RFC 3550): RTP on an even port, RTCP on the next one, a poll
// thread that receives and sends RTCP reports, destinations, an accept/ignore list and the
// per-source queues of received packets.
#pragma once

#include "port/net.h"
#include "rtp/readwatch.h"
#include "rtp/rtpaddress.h"
#include "rtp/rtppacket.h"
#include "rtp/rtpsessionparams.h"
#include "rtp/rtpsources.h"
#include "rtp/rtptime.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

class RTPSession {
  public:
    RTPSession();
    virtual ~RTPSession();
    RTPSession(const RTPSession&) = delete;
    RTPSession& operator=(const RTPSession&) = delete;

    // Binds RTP on the port base and RTCP on base + 1 and starts the poll thread when asked.
    int Create(const RTPSessionParams& params, const RTPUDPv4TransmissionParams* trans,
               RTPTransmitter::TransmissionProtocol proto = RTPTransmitter::IPv4UDPProto);
    // Ends the session without a BYE.
    void Destroy();
    // Stops the poll thread, sends a BYE when this source has sent RTP or RTCP, then ends the
    // session. The BYE goes out at once, so the wait never reaches maxWait.
    void BYEDestroy(const RTPTime& maxWait, const void* reason, size_t reasonLength);
    // Leaves the destinations: a last report with a BYE goes to each of them when this source
    // has sent RTP or RTCP, then they are cleared. A source that said BYE is not heard again,
    // so the session goes on as a new source (new SSRC, sequence number and timestamp).
    int LeaveDestinations(const void* reason, size_t reasonLength);
    bool IsActive() const { return created_.load(); }
    // For a session without the poll thread: reads what has arrived and sends RTCP when due.
    int Poll();
    uint32_t GetLocalSSRC() const { return ssrc_; }

    // Sends one packet to every destination. The first form uses the defaults; both carry
    // the current timestamp and then advance it by the increment.
    int SendPacket(const void* data, size_t len);
    int SendPacket(const void* data, size_t len, uint8_t pt, bool mark, uint32_t timestampInc);
    int SetDefaultPayloadType(uint8_t pt);
    int SetDefaultMark(bool mark);
    int SetDefaultTimestampIncrement(uint32_t inc);

    int AddDestination(const RTPIPv4Address& addr);
    int DeleteDestination(const RTPIPv4Address& addr);
    void ClearDestinations();

    // Which sources are taken. A list entry with port 0 stands for every port of its address.
    int SetReceiveMode(RTPTransmitter::ReceiveMode mode);
    int AddToAcceptList(const RTPIPv4Address& addr);
    int DeleteFromAcceptList(const RTPIPv4Address& addr);
    void ClearAcceptList();
    int AddToIgnoreList(const RTPIPv4Address& addr);
    void ClearIgnoreList();

    // The data lock: held around the source walk and (re-entrantly) taken by every call that
    // changes destinations or lists, so a walk never sees them change under it.
    int BeginDataAccess();
    int EndDataAccess();
    bool GotoFirstSource();
    bool GotoNextSource();
    bool GotoFirstSourceWithData();
    bool GotoNextSourceWithData();
    RTPSourceData* GetCurrentSourceInfo();
    // Takes the lowest-numbered queued packet of the current source; the caller frees it with
    // DeletePacket.
    RTPPacket* GetNextPacket();
    void DeletePacket(RTPPacket* p);

  protected:
    // Called on the poll thread after each poll, with no lock of the session held.
    virtual void OnPollThreadStep() {}

  private:
    using SourceMap = std::map<uint32_t, std::unique_ptr<RTPSourceData>>;

    void PollLoop();
    void RTCPIfDue();
    void ReadSocket(int fd, bool rtcp);
    void ProcessRTP(const uint8_t* data, size_t len, const RTPIPv4Address& from,
                    const RTPTime& now);
    void ProcessRTCP(const uint8_t* data, size_t len, const RTPIPv4Address& from,
                     const RTPTime& now);
    bool SourceAllowed(const RTPIPv4Address& from) const;
    RTPSourceData* GetOrMakeSource(uint32_t ssrc);
    void TimeoutSources(const RTPTime& now);
    // Sends a report to every destination's RTCP port. With bye, the report carries a BYE and
    // is sent only when this source has sent RTP or RTCP; with leave, the destinations are
    // then cleared and, after a BYE, a new source begins.
    void SendRTCP(bool bye, const void* reason, size_t reasonLen, bool leave = false);
    // A fresh SSRC, sequence number and timestamp with nothing sent yet (send lock held).
    void NewSource();
    // This source has sent RTP or RTCP (send lock held).
    bool Announced() const { return packetsSent_ > 0 || rtcpSent_; }
    void ScheduleRTCP(bool initial);
    double Now() const;
    // Sets stop_, wakes the poll thread and joins it (unless called on it).
    void StopPollThread();
    void CloseAll();

    // Sizes and bounds.
    static constexpr size_t kMaxSources = 64;
    static constexpr size_t kMaxQueuedPerSource = 256;

    std::thread poller_;
    std::mutex pollMutex_; // Poll from several threads at once takes turns
    int rtpFd_ = -1;
    int rtcpFd_ = -1;
    port::Waker wake_; // readable once the poll thread is to stop
    // Without the poll thread: whether RTCP came, which a poll learns without reading the socket.
    rtp::ReadWatch rtcpWatch_;
    std::atomic<bool> created_{false};
    std::atomic<bool> stop_{false};

    // Data lock: sources, packet queues, lists, the walk position.
    mutable std::recursive_mutex dataMutex_;
    SourceMap sources_;
    SourceMap::iterator walk_;
    std::vector<RTPIPv4Address> acceptList_;
    std::vector<RTPIPv4Address> ignoreList_;
    RTPTransmitter::ReceiveMode mode_ = RTPTransmitter::AcceptAll;
    int accessDepth_ = 0; // BeginDataAccess nesting of the thread holding dataMutex_
    bool walkValid_ = false;

    // Send lock: sequence, timestamp, defaults, sender statistics.
    std::mutex sendMutex_;
    std::vector<uint8_t> sendBuf_;
    double lastSendTime_ = 0;
    std::mt19937 sourceRng_;
    std::atomic<uint32_t> ssrc_{0}; // also read by the poll thread's loop check
    uint32_t timestamp_ = 0;
    uint32_t defInc_ = 0;
    uint32_t packetsSent_ = 0;
    uint32_t octetsSent_ = 0;
    uint32_t lastSendTs_ = 0;
    uint16_t seq_ = 0;
    uint8_t defPt_ = 0;
    bool defPtSet_ = false;
    bool defMark_ = false;
    bool defIncSet_ = false;
    bool sentSinceReport_ = false;
    bool sentPriorReport_ = false;
    bool rtcpSent_ = false; // a report of this source reached a destination

    // Destination lock (innermost).
    std::mutex destMutex_;
    std::vector<RTPIPv4Address> dests_;

    // RTCP timing (poll thread, or the destroying thread once the poll thread is gone).
    RTPSessionParams params_;
    std::mt19937 rng_;
    std::string cname_;
    double tp_ = 0, tn_ = 0;
    double avgRtcpSize_ = 0;
    bool initialRtcp_ = true;
};
