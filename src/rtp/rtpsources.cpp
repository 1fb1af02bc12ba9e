#include "rtp/rtpsources.h"

namespace rtp {

void SeqState::Init(uint16_t seq) {
    baseSeq = seq;
    maxSeq = seq;
    badSeq = kSeqMod + 1; // so seq == badSeq is false
    cycles = 0;
    received = 0;
    receivedPrior = 0;
    expectedPrior = 0;
}

void SeqState::Start(uint16_t seq) {
    Init(seq);
    maxSeq = static_cast<uint16_t>(seq - 1);
    probation = kMinSequential;
}

bool SeqState::Update(uint16_t seq, uint32_t* ext) {
    const uint16_t udelta = static_cast<uint16_t>(seq - maxSeq);

    // A source is valid only after kMinSequential packets in a row.
    if (probation) {
        if (seq == static_cast<uint16_t>(maxSeq + 1)) {
            probation--;
            maxSeq = seq;
            if (probation == 0) {
                Init(seq);
                received++;
                *ext = cycles + seq;
                return true;
            }
        } else {
            probation = kMinSequential - 1;
            maxSeq = seq;
        }
        *ext = seq;
        return false;
    }

    if (udelta < kMaxDropout) {
        // In order, with a permissible gap.
        if (seq < maxSeq)
            cycles += kSeqMod; // wrapped
        maxSeq = seq;
        *ext = cycles + seq;
    } else if (udelta <= kSeqMod - kMaxMisorder) {
        // A very large jump: accept it only if the next packet follows it, which means the
        // other side restarted without telling us.
        if (seq == badSeq) {
            Init(seq);
            *ext = cycles + seq;
        } else {
            badSeq = (seq + 1u) & (kSeqMod - 1);
            return false;
        }
    } else {
        // Duplicate or reordered. A late packet whose number is above maxSeq was sent before
        // the last wrap and belongs to the previous cycle.
        if (seq > maxSeq && cycles >= kSeqMod)
            *ext = cycles - kSeqMod + seq;
        else if (seq > maxSeq)
            return false; // before the first packet we have; no cycle to place it in
        else
            *ext = cycles + seq;
    }
    received++;
    return true;
}

} // namespace rtp
