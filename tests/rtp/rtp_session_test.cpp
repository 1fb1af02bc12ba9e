// Sessions on real loopback sockets, checked by plain UDP sockets that build and read the
// RFC 3550 bytes themselves.
#include "loopback_udp.h"
#include "rtp/rtp.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kLoopback = 0x7F000001;

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

using testutil::Udp;

Bytes RtpBytes(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const Bytes& payload) {
    Bytes b = {0x80,
               pt,
               static_cast<uint8_t>(seq >> 8),
               static_cast<uint8_t>(seq),
               static_cast<uint8_t>(ts >> 24),
               static_cast<uint8_t>(ts >> 16),
               static_cast<uint8_t>(ts >> 8),
               static_cast<uint8_t>(ts),
               static_cast<uint8_t>(ssrc >> 24),
               static_cast<uint8_t>(ssrc >> 16),
               static_cast<uint8_t>(ssrc >> 8),
               static_cast<uint8_t>(ssrc)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A session that collects what its poll thread hands over, the way the media engine does.
class Collector : public RTPSession {
  public:
    struct Got {
        uint32_t ssrc;
        uint32_t ext;
        uint8_t pt;
        Bytes payload;
    };
    // Takes only these sources when given: another process's stream may reach a reused port.
    explicit Collector(std::set<uint32_t> only = {}) : only_(std::move(only)) {}
    ~Collector() override { Destroy(); }
    std::vector<Got> Take() {
        std::lock_guard<std::mutex> lk(m_);
        return got_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lk(m_);
        return got_.size();
    }
    std::atomic<bool> hold{false};
    // Waits until every datagram sent to `port` so far has been read and a poll step has run
    // after it: what arrived is judged and, unless held, taken.
    bool Settle(uint16_t port) {
        if (!testutil::WaitFor([&] { return testutil::UdpReceiveQueue(port) == 0; }))
            return false;
        const int after = steps_.load();
        return testutil::WaitFor([&] { return steps_.load() > after; });
    }

  protected:
    void OnPollThreadStep() override {
        StepBody();
        steps_++;
    }

  private:
    void StepBody() {
        if (hold)
            return; // leave packets queued, to see their order
        BeginDataAccess();
        if (GotoFirstSourceWithData()) {
            do {
                RTPSourceData* src = GetCurrentSourceInfo();
                while (RTPPacket* p = GetNextPacket()) {
                    std::lock_guard<std::mutex> lk(m_);
                    if (!only_.empty() && !only_.count(src->GetSSRC())) {
                        DeletePacket(p);
                        continue;
                    }
                    got_.push_back(
                        {src->GetSSRC(), p->GetExtendedSequenceNumber(), p->GetPayloadType(),
                         Bytes(p->GetPayloadData(), p->GetPayloadData() + p->GetPayloadLength())});
                    DeletePacket(p);
                }
            } while (GotoNextSourceWithData());
        }
        EndDataAccess();
    }

    std::set<uint32_t> only_;
    std::atomic<int> steps_{0};
    std::mutex m_;
    std::vector<Got> got_;
};

int CreateOn(RTPSession& s, uint16_t port, double minRtcp = 5.0, bool pollThread = true) {
    RTPSessionParams sp;
    sp.SetOwnTimestampUnit(1.0 / 8000);
    sp.SetUsePollThread(pollThread);
    sp.SetMinimumRTCPTransmissionInterval(minRtcp);
    RTPUDPv4TransmissionParams tp;
    tp.SetPortbase(port);
    return s.Create(sp, &tp, RTPTransmitter::IPv4UDPProto);
}

// Creates on a fresh even port, retrying when another process took it meanwhile.
uint16_t CreateAnywhere(RTPSession& s, double minRtcp = 5.0, bool pollThread = true) {
    for (int i = 0; i < 20; i++) {
        auto port = static_cast<uint16_t>(testutil::FreeUdpPort(true));
        if (CreateOn(s, port, minRtcp, pollThread) == 0)
            return port;
    }
    return 0;
}

TEST(RtpSessionCreate, BindsBothPortsAndRefusesBadBases) {
    RTPSession s;
    const uint16_t port = CreateAnywhere(s);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(s.IsActive());
    // Both ports are now taken.
    EXPECT_FALSE(Udp(port).Bound());
    EXPECT_FALSE(Udp(static_cast<uint16_t>(port + 1)).Bound());
    EXPECT_LT(CreateOn(s, port), 0) << "a second Create on a running session";

    RTPSession other;
    EXPECT_LT(CreateOn(other, port), 0) << "RTP port taken";
    EXPECT_LT(CreateOn(other, static_cast<uint16_t>(port + 1)), 0) << "odd base";
    EXPECT_LT(CreateOn(other, 0), 0);
    RTPSessionParams noUnit;
    RTPUDPv4TransmissionParams tp;
    tp.SetPortbase(static_cast<uint16_t>(testutil::FreeUdpPort(true)));
    EXPECT_LT(other.Create(noUnit, &tp), 0) << "no timestamp unit";
    EXPECT_FALSE(other.IsActive());

    s.Destroy();
    EXPECT_FALSE(s.IsActive());
    EXPECT_TRUE(Udp(port).Bound()) << "Destroy frees the ports";
}

TEST(RtpSessionCreate, FailsWhenOnlyTheRtcpPortIsTaken) {
    for (int i = 0; i < 20; i++) {
        auto port = static_cast<uint16_t>(testutil::FreeUdpPort(true));
        Udp blocker(static_cast<uint16_t>(port + 1));
        if (!blocker.Bound())
            continue;
        RTPSession s;
        EXPECT_LT(CreateOn(s, port), 0);
        EXPECT_FALSE(s.IsActive());
        EXPECT_TRUE(Udp(port).Bound()) << "the RTP socket is released again";
        return;
    }
    FAIL() << "no port pair";
}

TEST(RtpSessionCreate, UncreatedAndDestroyedSessionsAnswerNegatively) {
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "never created" : "destroyed");
        RTPSession s;
        if (round == 1) {
            ASSERT_NE(CreateAnywhere(s), 0);
            s.BYEDestroy(RTPTime(1, 0), nullptr, 0);
        }
        uint8_t b[4] = {};
        EXPECT_LT(s.SendPacket(b, 4), 0);
        EXPECT_LT(s.SendPacket(b, 4, 8, false, 160), 0);
        EXPECT_LT(s.SetDefaultPayloadType(8), 0);
        EXPECT_LT(s.SetDefaultMark(false), 0);
        EXPECT_LT(s.SetDefaultTimestampIncrement(160), 0);
        EXPECT_LT(s.AddDestination(RTPIPv4Address(kLoopback, 4000)), 0);
        EXPECT_LT(s.SetReceiveMode(RTPTransmitter::AcceptSome), 0);
        EXPECT_LT(s.AddToAcceptList(RTPIPv4Address(kLoopback, 0)), 0);
        EXPECT_LT(s.BeginDataAccess(), 0);
        EXPECT_LT(s.EndDataAccess(), 0);
        EXPECT_FALSE(s.GotoFirstSourceWithData());
        EXPECT_FALSE(s.GotoNextSourceWithData());
        EXPECT_EQ(s.GetCurrentSourceInfo(), nullptr);
        EXPECT_EQ(s.GetNextPacket(), nullptr);
        s.ClearDestinations();
        s.ClearAcceptList();
        s.BYEDestroy(RTPTime(1, 0), nullptr, 0);
        s.Destroy();
    }
}

struct Sent {
    uint8_t b1;
    uint16_t seq;
    uint32_t ts;
    uint32_t ssrc;
    size_t len;
};

Sent Read(const Bytes& b) {
    return {b[1], Be16(&b[2]), Be32(&b[4]), Be32(&b[8]), b.size() - 12};
}

TEST(RtpSessionSend, HeadersFollowDefaultsAndOverrides) {
    Udp peer;
    RTPSession s;
    ASSERT_NE(CreateAnywhere(s), 0);
    uint8_t data[160] = {};
    EXPECT_LT(s.SendPacket(data, 160), 0) << "no defaults set yet";
    ASSERT_EQ(s.SetDefaultPayloadType(8), 0);
    ASSERT_EQ(s.SetDefaultMark(false), 0);
    ASSERT_EQ(s.SetDefaultTimestampIncrement(160), 0);
    EXPECT_EQ(s.SendPacket(data, 160), 0) << "no destination is not an error";
    ASSERT_EQ(s.AddDestination(RTPIPv4Address(kLoopback, peer.Port())), 0);
    EXPECT_LT(s.AddDestination(RTPIPv4Address(kLoopback, 0)), 0);

    ASSERT_EQ(s.SendPacket(data, 160), 0);
    ASSERT_EQ(s.SendPacket(data, 4, 101, true, 0), 0);
    ASSERT_EQ(s.SendPacket(data, 4, 101, false, 0), 0);
    ASSERT_EQ(s.SendPacket(data, 20, 18, false, 160), 0);
    ASSERT_EQ(s.SendPacket(data, 160), 0);
    for (uint8_t bad : {uint8_t(72), uint8_t(73), uint8_t(128), uint8_t(255)}) {
        EXPECT_LT(s.SendPacket(data, 4, bad, false, 0), 0) << int(bad);
        EXPECT_LT(s.SetDefaultPayloadType(bad), 0) << int(bad);
    }

    std::vector<Sent> got;
    for (int i = 0; i < 5; i++) {
        Bytes b = peer.Recv(2000);
        ASSERT_GE(b.size(), 12u);
        EXPECT_EQ(b[0], 0x80);
        got.push_back(Read(b));
    }
    EXPECT_TRUE(peer.Recv(100).empty()) << "refused packets were not sent";
    EXPECT_EQ(got[0].ssrc, s.GetLocalSSRC());
    const uint8_t expB1[] = {8, 0x80 | 101, 101, 18, 8};
    const size_t expLen[] = {160, 4, 4, 20, 160};
    // The packet sent with no destination used the first number and timestamp.
    const uint32_t expTs[] = {160, 320, 320, 320, 480};
    const uint32_t ts0 = got[0].ts - 160;
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].b1, expB1[i]);
        EXPECT_EQ(got[i].len, expLen[i]);
        EXPECT_EQ(got[i].seq, static_cast<uint16_t>(got[0].seq + i));
        EXPECT_EQ(got[i].ts - ts0, expTs[i]);
        EXPECT_EQ(got[i].ssrc, got[0].ssrc);
    }

    // SSRC, first number and first timestamp are random per session.
    RTPSession t;
    ASSERT_NE(CreateAnywhere(t), 0);
    t.AddDestination(RTPIPv4Address(kLoopback, peer.Port()));
    t.SendPacket(data, 1, 0, false, 0);
    Sent o = Read(peer.Recv(2000));
    EXPECT_FALSE(o.ssrc == got[0].ssrc && o.seq == got[0].seq && o.ts == got[0].ts);
}

// Two threads send at once while a third keeps changing the destination list under them (a
// second destination comes and goes; the peer's stays): every packet reaches the peer with a
// number of its own, the numbers run on without a gap, and each timestamp keeps its number's
// offset (increment 1 each).
TEST(RtpSessionSend, TwoThreadsGetUniqueConsecutiveNumbers) {
    Udp peer, coming;
    // Room for every packet even while this thread is slow to read them.
    peer.SetReceiveBuffer(1 << 20);
    RTPSession s;
    ASSERT_NE(CreateAnywhere(s), 0);
    s.AddDestination(RTPIPv4Address(kLoopback, peer.Port()));
    constexpr int kEach = 200;
    std::atomic<bool> go{false};
    auto sender = [&](uint8_t pt) {
        while (!go)
            std::this_thread::yield();
        uint8_t d[8] = {};
        for (int i = 0; i < kEach; i++)
            EXPECT_EQ(s.SendPacket(d, sizeof d, pt, false, 1), 0);
    };
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        while (!stop) {
            s.BeginDataAccess();
            s.AddDestination(RTPIPv4Address(kLoopback, coming.Port()));
            s.EndDataAccess();
            s.BeginDataAccess();
            s.DeleteDestination(RTPIPv4Address(kLoopback, coming.Port()));
            s.EndDataAccess();
        }
    });
    std::thread a(sender, 0), b(sender, 8);
    go = true;
    std::vector<Sent> got;
    while (got.size() < 2 * kEach) {
        Bytes p = peer.Recv(10000);
        if (p.empty())
            break;
        Sent x = Read(p);
        if (p.size() >= 12 && x.ssrc == s.GetLocalSSRC())
            got.push_back(x);
    }
    a.join();
    b.join();
    stop = true;
    changer.join();
    ASSERT_EQ(got.size(), 2u * kEach) << "packets lost on the way to the destination that stays";
    // Offsets from the first packet's number, in 16 bits: exactly one run of 2 * kEach.
    std::set<int> offsets;
    int perPt[2] = {0, 0};
    for (const Sent& x : got) {
        EXPECT_TRUE(offsets.insert(static_cast<int16_t>(x.seq - got[0].seq)).second)
            << "duplicate " << x.seq;
        EXPECT_EQ(static_cast<uint16_t>(x.ts - x.seq),
                  static_cast<uint16_t>(got[0].ts - got[0].seq));
        perPt[x.b1 == 8 ? 1 : 0]++;
    }
    EXPECT_EQ(perPt[0], kEach);
    EXPECT_EQ(perPt[1], kEach);
    ASSERT_FALSE(offsets.empty());
    const int low = *offsets.begin();
    EXPECT_EQ(*offsets.rbegin() - low, 2 * kEach - 1) << "a gap in the numbers";
    // After the senders stop, the next packet has the number after the run.
    s.SendPacket("x", 1, 0, false, 0);
    Bytes last = peer.Recv(5000);
    ASSERT_GE(last.size(), 12u);
    EXPECT_EQ(Read(last).seq, static_cast<uint16_t>(got[0].seq + low + 2 * kEach));
}

TEST(RtpSessionReceive, AcceptListMatchesAddressAndPort) {
    Udp allowed, otherPort;
    Collector s({1, 2, 3, 4, 5});
    const uint16_t port = CreateAnywhere(s);
    ASSERT_NE(port, 0);
    ASSERT_EQ(s.SetReceiveMode(RTPTransmitter::AcceptSome), 0);

    auto burst = [&](Udp& from, uint32_t ssrc) {
        for (uint16_t i = 0; i < 3; i++)
            from.SendTo(port, RtpBytes(0, static_cast<uint16_t>(10 + i), 160u * i, ssrc, {1}));
    };
    // What was taken once everything sent so far has been judged.
    auto settle = [&](size_t expect) {
        testutil::WaitFor([&] { return s.Count() >= expect; }, std::chrono::seconds(3));
        EXPECT_TRUE(s.Settle(port));
        return s.Count();
    };

    // Empty list: nothing is accepted.
    burst(allowed, 1);
    EXPECT_EQ(settle(0), 0u);

    // One address with one port: only that port.
    s.BeginDataAccess();
    s.AddToAcceptList(RTPIPv4Address(kLoopback, allowed.Port()));
    s.EndDataAccess();
    burst(otherPort, 2);
    burst(allowed, 3);
    EXPECT_EQ(settle(3), 3u); // the first, held on probation, is released by the second
    for (const auto& g : s.Take())
        EXPECT_EQ(g.ssrc, 3u);

    // Port 0: every port of the address.
    s.BeginDataAccess();
    s.ClearAcceptList();
    s.AddToAcceptList(RTPIPv4Address(kLoopback, 0));
    s.EndDataAccess();
    burst(otherPort, 4);
    EXPECT_EQ(settle(6), 6u);

    // Another address, any port: nothing.
    s.BeginDataAccess();
    s.ClearAcceptList();
    s.AddToAcceptList(RTPIPv4Address(0x7F000002, 0));
    s.EndDataAccess();
    burst(allowed, 5);
    EXPECT_EQ(settle(6), 6u);
}

TEST(RtpSessionReceive, QueuesInOrderDropsOwnSsrcAndExtendsAcrossWrap) {
    Udp peer;
    Collector s({77});
    const uint16_t port = CreateAnywhere(s);
    ASSERT_NE(port, 0);
    s.hold = true;
    // Reordered across the wrap, with one malformed datagram and one carrying our own SSRC.
    const uint16_t order[] = {65533, 65534, 1, 65535, 0, 2};
    for (uint16_t q : order)
        peer.SendTo(port, RtpBytes(8, q, 0, 77, {static_cast<uint8_t>(q)}));
    peer.SendTo(port, Bytes{0x40, 8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 77, 1});
    peer.SendTo(port, RtpBytes(8, 3, 0, s.GetLocalSSRC(), {9}));
    peer.SendTo(port, RtpBytes(8, 4, 0, 77, {4}));
    // Everything read and queued, then the walk released.
    ASSERT_TRUE(s.Settle(port));
    s.hold = false;
    ASSERT_TRUE(testutil::WaitFor([&] { return s.Count() >= 7; }, std::chrono::seconds(5)));
    ASSERT_TRUE(s.Settle(port));
    auto got = s.Take();
    std::vector<uint32_t> ext;
    for (const auto& g : got)
        ext.push_back(g.ext);
    EXPECT_EQ(ext, (std::vector<uint32_t>{65533, 65534, 65535, 65536, 65537, 65538, 65540}));
    EXPECT_EQ(got.back().payload, Bytes{4});
}

TEST(RtpSessionReceive, PollThreadStepRunsWithoutTheDataLock) {
    // A step that takes the data lock from another thread while the poll thread waits would
    // deadlock if the poll thread held it; here the main thread walks while packets arrive.
    Udp peer;
    Collector s({5});
    const uint16_t port = CreateAnywhere(s);
    ASSERT_NE(port, 0);
    for (uint16_t q = 0; q < 50; q++) {
        peer.SendTo(port, RtpBytes(0, q, 0, 5, {1}));
        ASSERT_EQ(s.BeginDataAccess(), 0);
        s.GotoFirstSourceWithData();
        ASSERT_EQ(s.EndDataAccess(), 0);
    }
    EXPECT_TRUE(testutil::WaitFor([&] { return s.Count() == 50; }, std::chrono::seconds(5)));
}

TEST(RtpSessionReceive, WithoutThePollThreadPollReads) {
    Udp peer;
    RTPSession s;
    const uint16_t port = CreateAnywhere(s, 5.0, false);
    ASSERT_NE(port, 0);
    for (uint16_t q = 0; q < 5; q++)
        peer.SendTo(port, RtpBytes(0, q, 0, 31, {static_cast<uint8_t>(q)}));
    std::vector<uint32_t> got;
    testutil::WaitFor([&] {
        EXPECT_EQ(s.Poll(), 0);
        s.BeginDataAccess();
        if (s.GotoFirstSourceWithData()) {
            do {
                const bool ours = s.GetCurrentSourceInfo()->GetSSRC() == 31;
                while (RTPPacket* p = s.GetNextPacket()) {
                    if (ours)
                        got.push_back(p->GetExtendedSequenceNumber());
                    s.DeletePacket(p);
                }
            } while (s.GotoNextSourceWithData());
        }
        s.EndDataAccess();
        return got.size() >= 5;
    });
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 3, 4}));

    RTPSession threaded;
    ASSERT_NE(CreateAnywhere(threaded), 0);
    EXPECT_LT(threaded.Poll(), 0) << "the poll thread does the reading";
    s.Destroy();
    EXPECT_LT(s.Poll(), 0);
}

// RR + SDES CNAME of one source.
Bytes Report(uint32_t ssrc, const std::string& cname) {
    Bytes b = {0x80, 201, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 4; i++)
        b[4 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    Bytes sdes = {0x81, 202, 0, 0, b[4], b[5], b[6], b[7], 1, static_cast<uint8_t>(cname.size())};
    sdes.insert(sdes.end(), cname.begin(), cname.end());
    do
        sdes.push_back(0);
    while (sdes.size() % 4);
    sdes[3] = static_cast<uint8_t>(sdes.size() / 4 - 1);
    b.insert(b.end(), sdes.begin(), sdes.end());
    return b;
}

TEST(RtpSessionReceive, WithoutThePollThreadPollReadsRtcpAsItComes) {
    // Reports alone, packets alone, and both together: each poll takes what came on either
    // port, the packets in order.
    Udp rtpPeer, rtcpPeer;
    RTPSession s;
    const uint16_t port = CreateAnywhere(s, 5.0, false);
    ASSERT_NE(port, 0);
    std::vector<uint32_t> got;
    auto cname = [&] {
        std::string c;
        if (s.GotoFirstSource()) {
            do
                if (s.GetCurrentSourceInfo()->GetSSRC() == 41)
                    c = s.GetCurrentSourceInfo()->GetCNAME();
            while (s.GotoNextSource());
        }
        return c;
    };
    auto pollUntil = [&](size_t packets, const std::string& name) {
        return testutil::WaitFor([&] {
            EXPECT_EQ(s.Poll(), 0);
            s.BeginDataAccess();
            if (s.GotoFirstSourceWithData()) {
                do {
                    while (RTPPacket* p = s.GetNextPacket()) {
                        got.push_back(p->GetExtendedSequenceNumber());
                        s.DeletePacket(p);
                    }
                } while (s.GotoNextSourceWithData());
            }
            const bool done = got.size() >= packets && cname() == name;
            s.EndDataAccess();
            return done;
        });
    };
    uint16_t seq = 0;
    for (int round = 0; round < 20; round++) {
        const std::string name = "peer" + std::to_string(round) + "@x";
        const bool report = round % 3 != 1, packets = round % 3 != 0;
        if (report)
            rtcpPeer.SendTo(static_cast<uint16_t>(port + 1), Report(41, name));
        if (packets) {
            for (int i = 0; i < 3; i++, seq++)
                rtpPeer.SendTo(port, RtpBytes(0, seq, 0, 41, {1}));
        }
        const std::string expect = report ? name : cname();
        ASSERT_TRUE(pollUntil(seq, expect)) << "round " << round;
    }
    std::vector<uint32_t> want(seq);
    for (uint32_t i = 0; i < seq; i++)
        want[i] = i;
    EXPECT_EQ(got, want);
}

// Reads RTCP compounds from a socket until one satisfying pred arrives.
bool WaitRtcp(Udp& u, int timeoutMs, const std::function<bool(const Bytes&)>& pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        Bytes b = u.Recv(200);
        if (!b.empty() && pred(b))
            return true;
    }
    return false;
}

// The packet types of a compound, in order; empty when a length is broken.
std::vector<uint8_t> Types(const Bytes& b) {
    std::vector<uint8_t> t;
    size_t off = 0;
    while (off + 4 <= b.size()) {
        t.push_back(b[off + 1]);
        off += 4 * (Be16(&b[off + 2]) + 1u);
    }
    if (off != b.size())
        return {};
    return t;
}

std::string Cname(const Bytes& b) {
    size_t off = 0;
    while (off + 4 <= b.size()) {
        const size_t len = 4 * (Be16(&b[off + 2]) + 1u);
        if (b[off + 1] == 202 && b[off + 8] == 1)
            return std::string(reinterpret_cast<const char*>(&b[off + 10]), b[off + 9]);
        off += len;
    }
    return {};
}

// An even port pair for the peer: RTP on p, RTCP on p + 1.
bool BindPair(std::unique_ptr<Udp>* rtp, std::unique_ptr<Udp>* rtcp) {
    for (int i = 0; i < 20; i++) {
        auto p = static_cast<uint16_t>(testutil::FreeUdpPort(true));
        *rtp = std::make_unique<Udp>(p);
        *rtcp = std::make_unique<Udp>(static_cast<uint16_t>(p + 1));
        if ((*rtp)->Bound() && (*rtcp)->Bound())
            return true;
    }
    rtp->reset();
    rtcp->reset();
    return false;
}

TEST(RtpSessionRtcp, ReportsSdesAndByeOnTheNextPort) {
    std::unique_ptr<Udp> rtp, rtcp;
    ASSERT_TRUE(BindPair(&rtp, &rtcp));

    Collector s;
    const uint16_t port = CreateAnywhere(s, 0.5);
    ASSERT_NE(port, 0);
    s.AddDestination(RTPIPv4Address(kLoopback, rtp->Port()));

    // Before sending anything the session reports as a receiver: RR + SDES CNAME.
    EXPECT_TRUE(WaitRtcp(*rtcp, 10000, [&](const Bytes& b) {
        return Types(b) == std::vector<uint8_t>{201, 202} && Be32(&b[4]) == s.GetLocalSSRC() &&
               Cname(b).find('@') != std::string::npos;
    }));

    // The peer sends us audio; then we send too and must report as a sender with a block
    // about the peer.
    for (uint16_t q = 0; q < 10; q++)
        rtp->SendTo(port, RtpBytes(0, q, 160u * q, 0x55, Bytes(160, 0xFF)));
    uint8_t d[160] = {};
    for (int i = 0; i < 5; i++)
        s.SendPacket(d, sizeof d, 0, false, 160);
    EXPECT_TRUE(WaitRtcp(*rtcp, 10000, [&](const Bytes& b) {
        if (Types(b) != std::vector<uint8_t>{200, 202} || (b[0] & 0x1F) != 1)
            return false;
        const uint32_t packets = Be32(&b[20]), octets = Be32(&b[24]);
        const uint32_t blockSsrc = Be32(&b[28]), highest = Be32(&b[36]);
        return packets == 5 && octets == 800 && blockSsrc == 0x55 && highest == 9;
    }));

    // A BYE from the peer is taken in; then our BYEDestroy sends one of its own.
    s.BYEDestroy(RTPTime(10, 0), "done", 4);
    EXPECT_TRUE(WaitRtcp(*rtcp, 3000, [&](const Bytes& b) {
        auto t = Types(b);
        if (t.size() != 3 || t[0] != 200 || t[2] != 203)
            return false;
        const size_t bye = 4 * (Be16(&b[2]) + 1u) + 4 * (Be16(&b[4 * (Be16(&b[2]) + 1u) + 2]) + 1u);
        return Be32(&b[bye + 4]) == s.GetLocalSSRC() && b[bye + 8] == 4 &&
               std::string(reinterpret_cast<const char*>(&b[bye + 9]), 4) == "done";
    }));
    EXPECT_FALSE(s.IsActive());
}

TEST(RtpSessionRtcp, AcceptListEntryAdmitsThePeersReportsFromTheNextPort) {
    std::unique_ptr<Udp> rtp, rtcp;
    ASSERT_TRUE(BindPair(&rtp, &rtcp));
    Udp stranger;
    RTPSession s;
    const uint16_t port = CreateAnywhere(s);
    ASSERT_NE(port, 0);
    s.SetReceiveMode(RTPTransmitter::AcceptSome);
    s.AddToAcceptList(RTPIPv4Address(kLoopback, rtp->Port()));
    // RR + SDES CNAME, from the peer's RTCP port and from a stranger.
    stranger.SendTo(static_cast<uint16_t>(port + 1), Report(0x0B000001, "stranger@x"));
    rtcp->SendTo(static_cast<uint16_t>(port + 1), Report(0x0A000001, "peer@x"));
    auto cnames = [&] {
        std::vector<std::string> v;
        s.BeginDataAccess();
        if (s.GotoFirstSource()) {
            do
                v.push_back(s.GetCurrentSourceInfo()->GetCNAME());
            while (s.GotoNextSource());
        }
        s.EndDataAccess();
        return v;
    };
    // The stranger's report went first: once the peer's is in, the stranger's was judged.
    EXPECT_TRUE(testutil::WaitFor([&] {
        auto v = cnames();
        return std::find(v.begin(), v.end(), "peer@x") != v.end();
    }));
    EXPECT_EQ(cnames(), std::vector<std::string>{"peer@x"});
}

TEST(RtpSessionRtcp, NoByeWhenNothingWasSent) {
    Udp rtcp;
    Collector s;
    ASSERT_NE(CreateAnywhere(s), 0);
    s.AddDestination(RTPIPv4Address(kLoopback, static_cast<uint16_t>(rtcp.Port() - 1)));
    s.BYEDestroy(RTPTime(10, 0), nullptr, 0);
    EXPECT_FALSE(WaitRtcp(rtcp, 500, [](const Bytes& b) {
        for (uint8_t t : Types(b))
            if (t == 203)
                return true;
        return false;
    }));
}

} // namespace
