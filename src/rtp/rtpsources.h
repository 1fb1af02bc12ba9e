// What a session knows of one remote source (SSRC): the RFC 3550 appendix A.1 sequence
// state, reception statistics for report blocks, its CNAME and its queue of packets.
#pragma once

#include "rtp/rtpaddress.h"
#include "rtp/rtppacket.h"
#include "rtp/rtptime.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace rtp {

// Sequence-number state of appendix A.1.
struct SeqState {
    static constexpr uint32_t kMaxDropout = 3000;
    static constexpr uint32_t kMaxMisorder = 100;
    static constexpr uint32_t kMinSequential = 2;
    static constexpr uint32_t kSeqMod = 1u << 16;

    uint16_t maxSeq = 0;
    uint32_t cycles = 0; // count of wraps, shifted (multiple of 65536)
    uint32_t baseSeq = 0;
    uint32_t badSeq = kSeqMod + 1;
    uint32_t probation = kMinSequential;
    uint32_t received = 0;
    uint32_t expectedPrior = 0;
    uint32_t receivedPrior = 0;

    void Init(uint16_t seq);
    // Starts probation on the first packet of a source.
    void Start(uint16_t seq);
    // Appendix A.1 update_seq: false when the packet is to be dropped. On true, *ext holds
    // the packet's extended sequence number; a late packet from before a wrap is placed in
    // the previous cycle rather than 65536 ahead.
    bool Update(uint16_t seq, uint32_t* ext);
    bool Valid() const { return probation == 0; }
    uint32_t ExtendedMax() const { return cycles + maxSeq; }
};

} // namespace rtp

class RTPSourceData {
  public:
    explicit RTPSourceData(uint32_t ssrc) : ssrc_(ssrc) {}

    uint32_t GetSSRC() const { return ssrc_; }
    // True once the source passed probation (appendix A.1) or sent RTCP.
    bool IsValidated() const { return seq_.Valid(); }
    bool ReceivedBYE() const { return byeReceived_; }
    const std::string& GetCNAME() const { return cname_; }
    const RTPIPv4Address& GetRTPDataAddress() const { return rtpAddr_; }
    uint32_t GetNumPacketsReceived() const { return seq_.received; }
    uint32_t GetExtendedHighestSequenceNumber() const { return seq_.ExtendedMax(); }
    double GetJitter() const { return jitter_; }
    size_t QueuedPackets() const { return queue_.size(); }

  private:
    friend class RTPSession;

    uint32_t ssrc_;
    rtp::SeqState seq_;
    bool seqStarted_ = false;
    bool byeReceived_ = false;
    bool sentData_ = false;      // sent RTP since our last report
    bool sentDataPrior_ = false; // ... or in the interval before it
    std::string cname_;
    RTPIPv4Address rtpAddr_;
    RTPTime lastHeard_{0, 0};
    // Interarrival jitter (A.8) in timestamp units, and the last transit time.
    double jitter_ = 0;
    double lastTransit_ = 0;
    bool haveTransit_ = false;
    // Middle 32 bits of the NTP time of its last SR, and when that SR arrived.
    uint32_t lastSrNtp_ = 0;
    RTPTime lastSrTime_{0, 0};
    // Packets in ascending extended sequence number.
    std::deque<std::unique_ptr<RTPPacket>> queue_;
    // Packets held while the source is on probation.
    std::deque<std::unique_ptr<RTPPacket>> probationQueue_;
};
