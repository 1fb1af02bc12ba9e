// Packet validation, the sequence-number extension and RTCP compounds, without sockets.
#include "rtp/rtcp.h"
#include "rtp/rtp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A version-2 header: pt 8, seq 0x1234, ts 0x01020304, ssrc 0xAABBCCDD, then `rest`.
Bytes Header(uint8_t b0, uint8_t b1, const Bytes& rest) {
    Bytes b = {b0, b1, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

struct ParseCase {
    const char* name;
    Bytes bytes;
    bool valid;
    uint16_t payloadLen;
    uint8_t firstPayloadByte;
};

TEST(RtpPacket, ValidationTable) {
    const ParseCase cases[] = {
        {"plain", Header(0x80, 0x08, {1, 2, 3}), true, 3, 1},
        {"empty payload", Header(0x80, 0x08, {}), true, 0, 0},
        {"short header", Bytes{0x80, 0x08, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0},
        {"version 1", Header(0x40, 0x08, {1}), false, 0, 0},
        {"version 3", Header(0xC0, 0x08, {1}), false, 0, 0},
        {"RTCP SR on the RTP port", Header(0x80, 200, {0, 0, 0, 0}), false, 0, 0},
        {"RTCP RR on the RTP port", Header(0x80, 201, {0, 0, 0, 0}), false, 0, 0},
        {"marker and pt 0", Header(0x80, 0x80, {9}), true, 1, 9},
        {"two CSRC", Header(0x82, 0x08, {0, 0, 0, 1, 0, 0, 0, 2, 7}), true, 1, 7},
        {"CSRC past the end", Header(0x82, 0x08, {0, 0, 0, 1, 0, 0}), false, 0, 0},
        {"extension of one word", Header(0x90, 0x08, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 5}), true, 1,
         5},
        {"extension header cut", Header(0x90, 0x08, {0xBE, 0xDE}), false, 0, 0},
        {"extension longer than packet", Header(0x90, 0x08, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), false,
         0, 0},
        {"padding of 2", Header(0xA0, 0x08, {5, 6, 0, 2}), true, 2, 5},
        {"padding eats payload exactly", Header(0xA0, 0x08, {0, 0, 3}), true, 0, 0},
        {"padding count 0", Header(0xA0, 0x08, {5, 0}), false, 0, 0},
        {"padding past payload", Header(0xA0, 0x08, {5, 9}), false, 0, 0},
        {"padding into CSRC", Header(0xA1, 0x08, {0, 0, 0, 4}), false, 0, 0},
        {"padding into extension", Header(0xB0, 0x08, {0xBE, 0xDE, 0, 0, 3}), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int err = 1;
        auto p = RTPPacket::Parse(c.bytes.data(), c.bytes.size(), &err);
        ASSERT_EQ(p != nullptr, c.valid);
        if (!c.valid) {
            EXPECT_LT(err, 0);
            continue;
        }
        EXPECT_EQ(err, 0);
        EXPECT_EQ(p->GetPayloadLength(), c.payloadLen);
        if (c.payloadLen) {
            EXPECT_EQ(p->GetPayloadData()[0], c.firstPayloadByte);
        }
        EXPECT_EQ(p->GetSequenceNumber(), 0x1234);
        EXPECT_EQ(p->GetTimestamp(), 0x01020304u);
        EXPECT_EQ(p->GetSSRC(), 0xAABBCCDDu);
    }
}

TEST(RtpPacket, HeaderFieldsAndCsrc) {
    auto b = Header(0x92, 0x80 | 101, {0, 0, 0, 7, 0, 0, 0, 9, 0x10, 0x01, 0, 1, 1, 2, 3, 4, 42});
    auto p = RTPPacket::Parse(b.data(), b.size());
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->HasMarker());
    EXPECT_EQ(p->GetPayloadType(), 101);
    ASSERT_EQ(p->GetCSRCCount(), 2);
    EXPECT_EQ(p->GetCSRC(0), 7u);
    EXPECT_EQ(p->GetCSRC(1), 9u);
    EXPECT_EQ(p->GetCSRC(2), 0u);
    EXPECT_TRUE(p->HasExtension());
    EXPECT_EQ(p->GetExtensionID(), 0x1001);
    EXPECT_EQ(p->GetExtensionLength(), 4u);
    EXPECT_EQ(p->GetExtensionData()[3], 4);
    ASSERT_EQ(p->GetPayloadLength(), 1u);
    EXPECT_EQ(p->GetPayloadData()[0], 42);
}

TEST(RtpPacket, BuildsWhatParseReads) {
    uint8_t out[64];
    const uint8_t pl[3] = {7, 8, 9};
    size_t n =
        rtp::BuildDataPacket(out, sizeof out, 18, true, 65535, 0xFFFFFFF0u, 0x01020304u, pl, 3);
    ASSERT_EQ(n, 15u);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0x80 | 18);
    auto p = RTPPacket::Parse(out, n);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetSequenceNumber(), 65535);
    EXPECT_EQ(p->GetTimestamp(), 0xFFFFFFF0u);
    EXPECT_EQ(p->GetSSRC(), 0x01020304u);
    EXPECT_EQ(rtp::BuildDataPacket(out, 14, 18, false, 0, 0, 0, pl, 3), 0u);
}

// Feeds sequence numbers to a source's state and records the extended number given to each
// (-1 for a dropped packet).
std::vector<int64_t> Extend(const std::vector<uint16_t>& seqs) {
    rtp::SeqState st;
    st.Start(seqs.front());
    std::vector<int64_t> out;
    for (uint16_t s : seqs) {
        uint32_t ext = 0;
        out.push_back(st.Update(s, &ext) ? static_cast<int64_t>(ext) : -1);
    }
    return out;
}

TEST(RtpSequence, ExtensionTable) {
    struct Case {
        const char* name;
        std::vector<uint16_t> in;
        std::vector<int64_t> ext;
    };
    const Case cases[] = {
        // The first packet is on probation; the second in sequence makes the source valid.
        {"in order", {10, 11, 12, 13}, {-1, 11, 12, 13}},
        {"probation restarts on a gap", {10, 12, 13, 14}, {-1, -1, 13, 14}},
        {"wrap", {65534, 65535, 0, 1}, {-1, 65535, 65536, 65537}},
        {"late packet from before the wrap",
         {65533, 65534, 65535, 0, 1, 65534, 2},
         {-1, 65534, 65535, 65536, 65537, 65534, 65538}},
        {"reordered inside a cycle", {100, 101, 103, 102, 104}, {-1, 101, 103, 102, 104}},
        {"duplicate", {100, 101, 101, 102}, {-1, 101, 101, 102}},
        {"gap below the dropout limit", {100, 101, 2000}, {-1, 101, 2000}},
        // A jump of 3000 or more is taken only when the next packet follows it (a restart).
        {"big jump dropped once, then resync",
         {100, 101, 30000, 30001, 30002},
         {-1, 101, -1, 30001, 30002}},
        {"single stray big jump", {100, 101, 30000, 102}, {-1, 101, -1, 102}},
        {"late packet before the first", {100, 101, 65500}, {-1, 101, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Extend(c.in), c.ext);
    }
}

TEST(RtpSequence, ManyWrapsKeepCounting) {
    rtp::SeqState st;
    st.Start(0);
    uint32_t ext = 0;
    uint16_t s = 0;
    st.Update(s, &ext);
    for (uint32_t i = 1; i <= 3 * 65536 + 5; i++) {
        s = static_cast<uint16_t>(s + 1);
        ASSERT_TRUE(st.Update(s, &ext));
        ASSERT_EQ(ext, i);
    }
    EXPECT_EQ(st.ExtendedMax(), 3u * 65536 + 5);
}

// ---- RTCP ----

struct Seen {
    std::vector<uint32_t> sr, rr, bye;
    std::vector<rtp::ReportBlock> blocks;
    std::vector<std::string> cnames;
    rtp::SenderInfo si;
};

rtp::RtcpHandler Recorder(Seen& s) {
    rtp::RtcpHandler h;
    h.onSenderReport = [&s](uint32_t ssrc, const rtp::SenderInfo& si) {
        s.sr.push_back(ssrc);
        s.si = si;
    };
    h.onReceiverReport = [&s](uint32_t ssrc) { s.rr.push_back(ssrc); };
    h.onReportBlock = [&s](uint32_t, const rtp::ReportBlock& rb) { s.blocks.push_back(rb); };
    h.onCname = [&s](uint32_t, const std::string& c) { s.cnames.push_back(c); };
    h.onBye = [&s](uint32_t ssrc) { s.bye.push_back(ssrc); };
    return h;
}

TEST(Rtcp, SenderReportWithBlocksSdesAndBye) {
    rtp::SenderInfo si{0x1122334455667788ULL, 1000, 50, 8000};
    rtp::ReportBlock rb;
    rb.ssrc = 77;
    rb.fractionLost = 64;
    rb.cumulativeLost = -3;
    rb.extHighestSeq = 70000;
    rb.jitter = 12;
    rb.lsr = 0xABCD;
    rb.dlsr = 0x10000;
    auto pkt = rtp::BuildCompound(5, &si, {rb}, "me@host", true, "bye", 3, 1400);
    ASSERT_FALSE(pkt.empty());
    EXPECT_EQ(pkt.size() % 4, 0u);
    // SR: header 4 + ssrc 4 + sender info 20 + one block 24.
    EXPECT_EQ(pkt[0], 0x81);
    EXPECT_EQ(pkt[1], 200);
    EXPECT_EQ(pkt[52 + 1], 202);

    Seen s;
    auto h = Recorder(s);
    ASSERT_TRUE(rtp::ParseCompound(pkt.data(), pkt.size(), &h));
    EXPECT_EQ(s.sr, std::vector<uint32_t>{5});
    EXPECT_EQ(s.si.ntp, si.ntp);
    EXPECT_EQ(s.si.packetCount, 50u);
    EXPECT_EQ(s.si.octetCount, 8000u);
    ASSERT_EQ(s.blocks.size(), 1u);
    EXPECT_EQ(s.blocks[0].ssrc, 77u);
    EXPECT_EQ(s.blocks[0].fractionLost, 64);
    EXPECT_EQ(s.blocks[0].cumulativeLost, -3);
    EXPECT_EQ(s.blocks[0].extHighestSeq, 70000u);
    EXPECT_EQ(s.blocks[0].lsr, 0xABCDu);
    EXPECT_EQ(s.cnames, std::vector<std::string>{"me@host"});
    EXPECT_EQ(s.bye, std::vector<uint32_t>{5});
}

TEST(Rtcp, ReceiverReportWithoutBye) {
    auto pkt = rtp::BuildCompound(9, nullptr, {}, "a@b", false, nullptr, 0, 1400);
    ASSERT_EQ(pkt.size(), 8u + 16u); // RR + SDES (header, ssrc, CNAME item of 3, end, pad)
    Seen s;
    auto h = Recorder(s);
    ASSERT_TRUE(rtp::ParseCompound(pkt.data(), pkt.size(), &h));
    EXPECT_EQ(s.rr, std::vector<uint32_t>{9});
    EXPECT_TRUE(s.sr.empty());
    EXPECT_TRUE(s.bye.empty());
    EXPECT_EQ(s.cnames, std::vector<std::string>{"a@b"});
    EXPECT_TRUE(rtp::BuildCompound(9, nullptr, {}, "a@b", false, nullptr, 0, 16).empty());
}

TEST(Rtcp, CompoundValidationTable) {
    const auto good = rtp::BuildCompound(1, nullptr, {}, "x@y", true, nullptr, 0, 1400);
    auto with = [&](size_t i, uint8_t v) {
        auto b = good;
        b[i] = v;
        return b;
    };
    Bytes cut(good.begin(), good.end() - 4);
    Bytes bad_len = with(3, 9);
    Bytes sdes_first(good.begin() + 8, good.end());
    struct Case {
        const char* name;
        Bytes bytes;
        bool valid;
    } cases[] = {
        {"good", good, true},
        {"version 1", with(0, 0x40), false},
        {"first packet padded", with(0, 0xA0), false},
        {"first packet not a report", sdes_first, false},
        {"length past the end", bad_len, false},
        {"lengths do not sum", cut, false},
        {"not a word multiple", Bytes(good.begin(), good.end() - 1), false},
        {"too short", Bytes{0x80, 201, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rtp::ParseCompound(c.bytes.data(), c.bytes.size(), nullptr), c.valid);
    }
}

TEST(Rtcp, IntervalFollowsTheRules) {
    // Small sessions get the minimum (half of it for the first report), randomised by
    // [0.5, 1.5] and divided by e - 3/2.
    const double k = 2.71828 - 1.5;
    EXPECT_NEAR(rtp::RtcpInterval(2, 1, 500, true, 100, false, 5.0, 0.5), 5.0 / k, 1e-9);
    EXPECT_NEAR(rtp::RtcpInterval(2, 1, 500, true, 100, true, 5.0, 0.5), 2.5 / k, 1e-9);
    EXPECT_NEAR(rtp::RtcpInterval(2, 1, 500, true, 100, false, 5.0, 0.0), 2.5 / k, 1e-9);
    EXPECT_NEAR(rtp::RtcpInterval(2, 1, 500, true, 100, false, 5.0, 1.0), 7.5 / k, 1e-9);
    // Many receivers share 75 % of the bandwidth: 1000 members of 100 bytes at 500 B/s.
    EXPECT_NEAR(rtp::RtcpInterval(1000, 1, 500, false, 100, false, 5.0, 0.5),
                100.0 * 999 / 375.0 / k, 1e-6);
}

} // namespace
