// Transaction timers on a fake clock: retransmission schedules, time-outs, ACK of non-2xx,
// matching by branch.
#include "sipkit/transaction/transaction.h"
#include "sipmsg.h"

#include <gtest/gtest.h>

#include "port/net.h"

using namespace sipkit;
using sipkit_test::Crlf;

namespace {

// Runs the transaction layer without sockets or real time and checks what it sends and when. The
// fixture owns the clock, the timer queue and the list of sent messages; the layer reads the clock
// and sends through callbacks that use them. A test starts a transaction, moves the clock with
// AdvanceTo, feeds in messages through OnMessage, and compares send times, callback counts and the
// number of live transactions. Times are in milliseconds.
struct Sent {
    int64_t at;
    std::string bytes;
};

class FakeClockTxn : public ::testing::Test {
  protected:
    // Both lambdas capture this, so the layer sees the clock and the list as they are at the
    // moment of the call. The send callback reports success each time. The final 30 is the limit
    // on live transactions that the last test fills up.
    FakeClockTxn()
        : layer(
              timers, [this] { return now; },
              [this](const std::string& b, const sockaddr_in&) {
                  sent.push_back({now, b});
                  return true;
              },
              30) {}

    // Runs every timer due up to t, in order, at its own due time.
    void AdvanceTo(int64_t t) {
        // The queue is asked again after each batch, so a timer that a callback arms is run in the
        // same call if it falls due by t. One due exactly at t still runs; only later ones stop
        // the loop.
        while (auto due = timers.NextDue()) {
            if (*due > t) {
                break;
            }
            // Must come before the callbacks: they read this clock to arm the next timer. With now
            // already at t, a retransmission due at 500 would be logged at t and the schedule
            // would shift.
            now = *due;
            for (auto& fn : timers.TakeDue(now)) {
                fn();
            }
        }
        // Also covers the stretch after the last timer, or a call with none due. It would set the
        // clock back for a t in the past, so callers only move forward.
        now = t;
    }

    std::vector<int64_t> SendTimes() const {
        std::vector<int64_t> out;
        for (const auto& s : sent) {
            out.push_back(s.at);
        }
        return out;
    }

    // Call-ID, tags and CSeq number are the same in each request, so two of them differ only by
    // method and branch.
    static std::unique_ptr<Message> Request(const std::string& method, const std::string& branch) {
        return ParseMessage(Crlf(method +
                                 " sip:bob@127.0.0.1 SIP/2.0\n"
                                 "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=" +
                                 branch +
                                 "\n"
                                 "Max-Forwards: 70\n"
                                 "From: <sip:alice@127.0.0.1>;tag=a1\n"
                                 "To: <sip:bob@127.0.0.1>\n"
                                 "Call-ID: txn-test@127.0.0.1\n"
                                 "CSeq: 1 " +
                                 method + "\nContent-Length: 0\n\n"));
    }

    // Encoded and parsed again, so the layer gets a response as it would come off the wire. "b1"
    // becomes the To tag.
    static std::unique_ptr<Message> Response(const Message& req, int code) {
        auto r = MakeResponse(req, code, "b1");
        return ParseMessage(EncodeMessage(*r));
    }

    int64_t now = 0;
    TimerQueue timers;
    std::vector<Sent> sent;
    // Declared after the clock, the queue and the list it uses, so it is built after them and
    // destroyed before them.
    TransactionLayer layer;
    sockaddr_in peer = sipkit_test::Loopback(5060);
};

} // namespace

TEST_F(FakeClockTxn, NonInviteClientTimerEDoublesToT2ThenTimerFEndsIt) {
    int timeouts = 0;
    auto req = Request("REGISTER", "z9hG4bKe1");
    ASSERT_NE(layer.SendRequest(*req, peer, {nullptr, [&] { ++timeouts; }, nullptr}), 0u);
    AdvanceTo(40000);
    // The gaps are 500, 1000, 2000 and then 4000 each time, the cap T2. The next send would fall
    // at 35500, but Timer F ends the transaction at 64 * 500 = 32000.
    EXPECT_EQ(SendTimes(), (std::vector<int64_t>{0, 500, 1500, 3500, 7500, 11500, 15500, 19500,
                                                 23500, 27500, 31500}));
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(layer.Count(), 0u);
}

TEST_F(FakeClockTxn, NonInviteClientInProceedingRetransmitsEveryT2) {
    std::vector<int> codes;
    auto req = Request("REGISTER", "z9hG4bKe2");
    layer.SendRequest(*req, peer,
                      {[&](const Message& m) { codes.push_back(m.status); }, nullptr, nullptr});
    AdvanceTo(600);
    EXPECT_TRUE(layer.OnMessage(*Response(*req, 100), peer));
    AdvanceTo(10000);
    // The E timer armed before the 100 fires at 1500; from then on every 4000 ms.
    EXPECT_EQ(SendTimes(), (std::vector<int64_t>{0, 500, 1500, 5500, 9500}));
    EXPECT_TRUE(layer.OnMessage(*Response(*req, 200), peer));
    EXPECT_TRUE(layer.OnMessage(*Response(*req, 200), peer)); // absorbed in Completed
    EXPECT_EQ(codes, (std::vector<int>{100, 200}));
    AdvanceTo(10000 + 5000); // Timer K = T4
    EXPECT_EQ(layer.Count(), 0u);
    // The next retransmission was due at 13500; the 200 at 10000 stopped it.
    EXPECT_EQ(sent.size(), 5u);
}

TEST_F(FakeClockTxn, InviteClientTimerADoublesUntilTimerB) {
    int timeouts = 0;
    auto req = Request("INVITE", "z9hG4bKa1");
    layer.SendRequest(*req, peer, {nullptr, [&] { ++timeouts; }, nullptr});
    AdvanceTo(40000);
    // Unlike Timer E the gap has no cap: 500, 1000, 2000, 4000, 8000, 16000. Timer B ends it at
    // 32000, well before a send at 63500.
    EXPECT_EQ(SendTimes(), (std::vector<int64_t>{0, 500, 1500, 3500, 7500, 15500, 31500}));
    EXPECT_EQ(timeouts, 1);
}

TEST_F(FakeClockTxn, InviteClientAcknowledgesNonSuccessFinalResponses) {
    std::vector<int> codes;
    auto req = Request("INVITE", "z9hG4bKack");
    layer.SendRequest(*req, peer,
                      {[&](const Message& m) { codes.push_back(m.status); }, nullptr, nullptr});
    AdvanceTo(700);
    auto busy = Response(*req, 486);
    EXPECT_TRUE(layer.OnMessage(*busy, peer));
    ASSERT_EQ(sent.size(), 3u); // INVITE, its retransmission at 500, the ACK
    auto ack = ParseMessage(sent.back().bytes);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->method, "ACK");
    EXPECT_EQ(ack->cseq, 1u);
    EXPECT_EQ(ack->cseqMethod, "ACK");
    // The ACK of a non-2xx answer belongs to the INVITE's transaction, so it keeps the branch and
    // CSeq number, while the To tag comes from the response.
    EXPECT_EQ(FindParam(ack->vias[0].params, "branch")->value, "z9hG4bKack");
    EXPECT_EQ(FindParam(ack->to->addr.params, "tag")->value, "b1");
    // The final response again: the ACK again, no second report; no more INVITEs.
    EXPECT_TRUE(layer.OnMessage(*busy, peer));
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_EQ(ParseMessage(sent.back().bytes)->method, "ACK");
    EXPECT_EQ(codes, (std::vector<int>{486}));
    AdvanceTo(700 + 31999);
    EXPECT_EQ(layer.Count(), 1u);
    AdvanceTo(700 + 32000); // Timer D
    EXPECT_EQ(layer.Count(), 0u);
    EXPECT_EQ(sent.size(), 4u);
}

TEST_F(FakeClockTxn, InviteServerTimerGUntilAckOrTimerH) {
    auto invite = Request("INVITE", "z9hG4bKg1");
    auto id = layer.CreateServer(*invite, peer);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(layer.Respond(id, *MakeResponse(*invite, 486, "b1")));
    AdvanceTo(40000);
    EXPECT_EQ(SendTimes(), (std::vector<int64_t>{0, 500, 1500, 3500, 7500, 11500, 15500, 19500,
                                                 23500, 27500, 31500}));
    EXPECT_EQ(layer.Count(), 0u); // Timer H ended it at 32000

    sent.clear();
    // The clock can be set directly here because no transaction is left, as the count above
    // showed.
    now = 100000;
    auto again = Request("INVITE", "z9hG4bKg2");
    id = layer.CreateServer(*again, peer);
    layer.Respond(id, *MakeResponse(*again, 603, "b1"));
    // Past the sends at 100500 and 101500; the next would be at 103500, which the ACK must
    // prevent.
    AdvanceTo(101600);
    auto ack = Request("ACK", "z9hG4bKg2");
    EXPECT_TRUE(layer.OnMessage(*ack, peer));
    AdvanceTo(101600 + 4999);
    EXPECT_EQ(SendTimes(), (std::vector<int64_t>{100000, 100500, 101500}));
    EXPECT_EQ(layer.Count(), 1u); // Confirmed, waiting out Timer I
    AdvanceTo(101600 + 5000);
    EXPECT_EQ(layer.Count(), 0u);
}

TEST_F(FakeClockTxn, NonInviteServerAnswersRetransmissionsUntilTimerJ) {
    auto req = Request("SUBSCRIBE", "z9hG4bKj1");
    EXPECT_FALSE(layer.OnMessage(*req, peer)); // new: for the caller to handle
    auto id = layer.CreateServer(*req, peer);
    EXPECT_TRUE(layer.OnMessage(*req, peer)); // retransmitted before any answer: absorbed
    EXPECT_TRUE(sent.empty());
    layer.Respond(id, *MakeResponse(*req, 200, "b1"));
    AdvanceTo(1000);
    EXPECT_TRUE(layer.OnMessage(*req, peer));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes, sent[0].bytes);
    EXPECT_FALSE(layer.Respond(id, *MakeResponse(*req, 500, "b1"))); // completed
    // Timer J counts from the answer at 0. The retransmission at 1000 didn't restart it, or the
    // transaction would live until 33000.
    AdvanceTo(32000);
    EXPECT_EQ(layer.Count(), 0u);
    EXPECT_FALSE(layer.OnMessage(*req, peer));
}

TEST_F(FakeClockTxn, ResponsesMatchByBranchAndMethod) {
    int responses = 0;
    auto req = Request("REGISTER", "z9hG4bKm1");
    layer.SendRequest(*req, peer, {[&](const Message&) { ++responses; }, nullptr, nullptr});
    auto other = Request("REGISTER", "z9hG4bKm2");
    EXPECT_FALSE(layer.OnMessage(*Response(*other, 200), peer));
    auto wrongMethod = Response(*req, 200);
    wrongMethod->cseqMethod = "OPTIONS";
    EXPECT_FALSE(layer.OnMessage(*wrongMethod, peer));
    EXPECT_EQ(responses, 0);
    EXPECT_TRUE(layer.OnMessage(*Response(*req, 200), peer));
    EXPECT_EQ(responses, 1);
}

TEST_F(FakeClockTxn, ResponsesGoWhereTheViaSays) {
    auto addr = [](const char* ip, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    };
    struct Case {
        const char* via;
        const char* srcIp;
        int srcPort;
        const char* destIp;
        int destPort;
        const char* received;
    };
    // In order: the sent-by address equals the source, so its port is used; no port means 5060; a
    // different address gives way to the source IP but keeps the Via port; with rport the source
    // port is used too; a host name is replaced by the source IP.
    const Case cases[] = {
        {"SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK1", "127.0.0.2", 40000, "127.0.0.2", 5070, ""},
        {"SIP/2.0/UDP 127.0.0.2;branch=z9hG4bK1", "127.0.0.2", 40000, "127.0.0.2", 5060, ""},
        {"SIP/2.0/UDP 10.9.9.9:5070;branch=z9hG4bK1", "127.0.0.3", 40000, "127.0.0.3", 5070,
         "127.0.0.3"},
        {"SIP/2.0/UDP 10.9.9.9:5070;branch=z9hG4bK1;rport", "127.0.0.3", 40000, "127.0.0.3", 40000,
         "127.0.0.3"},
        {"SIP/2.0/UDP host.invalid:5070;branch=z9hG4bK1", "127.0.0.4", 40001, "127.0.0.4", 5070,
         "127.0.0.4"},
    };
    for (const auto& c : cases) {
        auto req = ParseMessage(Crlf(std::string("OPTIONS sip:a@127.0.0.1 SIP/2.0\nVia: ") + c.via +
                                     "\nFrom: <sip:b@x>;tag=1\nTo: <sip:a@x>\nCall-ID: v\n"
                                     "CSeq: 1 OPTIONS\nl: 0\n\n"));
        ASSERT_TRUE(req) << c.via;
        sockaddr_in d = TransactionLayer::ResponseAddress(*req, addr(c.srcIp, c.srcPort));
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &d.sin_addr, ip, sizeof ip);
        EXPECT_STREQ(ip, c.destIp) << c.via;
        EXPECT_EQ(ntohs(d.sin_port), c.destPort) << c.via;
        // Looked up after ResponseAddress, because the parsed Via had no such parameter: that call
        // adds it when sent-by and source differ.
        const Param* r = FindParam(req->vias[0].params, "received");
        EXPECT_EQ(r ? r->value : "", c.received) << c.via;
    }
}

// A server transaction nobody answers ends all the same: 500 at 64*T1, then Timer J.
TEST_F(FakeClockTxn, UnansweredServerTransactionAnswers500AndEnds) {
    for (const char* method : {"NOTIFY", "INVITE"}) {
        // The clock isn't reset between methods, so times below are relative to now. The list is
        // cleared because the 500 to an INVITE without an ACK is sent again by Timer G.
        sent.clear();
        auto req = Request(method, std::string("z9hG4bKguard") + method);
        auto id = layer.CreateServer(*req, peer);
        ASSERT_NE(id, 0u);
        AdvanceTo(now + 64 * 500 - 1);
        EXPECT_TRUE(sent.empty()) << method;
        AdvanceTo(now + 1);
        ASSERT_EQ(sent.size(), 1u) << method;
        auto resp = ParseMessage(sent[0].bytes);
        ASSERT_TRUE(resp);
        EXPECT_EQ(resp->status, 500) << method;
        EXPECT_EQ(resp->callId, req->callId);
        EXPECT_FALSE(layer.Respond(id, *MakeResponse(*req, 200, "b1"))) << method;
        AdvanceTo(now + 64 * 500 + 1);
        EXPECT_EQ(layer.Count(), 0u) << method;
    }
    // An INVITE that got a provisional answer belongs to its call from then on.
    sent.clear();
    auto invite = Request("INVITE", "z9hG4bKring");
    auto id = layer.CreateServer(*invite, peer);
    layer.Respond(id, *MakeResponse(*invite, 180, "b1"));
    // Three times the guard period, 96000 ms: the 180 stays the only message and the transaction
    // stays alive.
    AdvanceTo(now + 3 * 64 * 500);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(layer.Count(), 1u);
}

// Requests without the RFC 3261 cookie: a retransmission (same Request-URI, tags, Call-ID,
// CSeq and top Via) matches its transaction; a new request from the same sender does not.
TEST_F(FakeClockTxn, RequestsWithoutTheCookieMatchByTheOlderRules) {
    auto text = [](const std::string& branch, const std::string& callId, int cseq,
                   const std::string& method = "SUBSCRIBE") {
        std::string via = "SIP/2.0/UDP 127.0.0.1:5070" + branch;
        return ParseMessage(Crlf(method + " sip:bob@127.0.0.1 SIP/2.0\nVia: " + via +
                                 "\nFrom: <sip:alice@127.0.0.1>;tag=a1\nTo: <sip:bob@127.0.0.1>\n"
                                 "Call-ID: " +
                                 callId + "\nCSeq: " + std::to_string(cseq) + " " + method +
                                 "\nContent-Length: 0\n\n"));
    };
    for (std::string branch : {"", ";branch=1", ";branch=oldstyle"}) {
        // The branch is put into the Call-ID as well, so that a round can't match a transaction
        // left by the one before.
        auto first = text(branch, "old1" + branch, 1);
        ASSERT_FALSE(layer.OnMessage(*first, peer)) << branch;
        ASSERT_NE(layer.CreateServer(*first, peer), 0u) << branch;
        EXPECT_TRUE(layer.OnMessage(*text(branch, "old1" + branch, 1), peer)) << branch;
        EXPECT_FALSE(layer.OnMessage(*text(branch, "old2" + branch, 1), peer)) << branch;
        EXPECT_FALSE(layer.OnMessage(*text(branch, "old1" + branch, 2), peer)) << branch;
    }
    // The ACK of a non-2xx final answer to an INVITE matches it though its To has our tag.
    auto invite = text("", "inv", 7, "INVITE");
    auto id = layer.CreateServer(*invite, peer);
    ASSERT_NE(id, 0u);
    layer.Respond(id, *MakeResponse(*invite, 486, "b1"));
    auto ack = text("", "inv", 7, "ACK");
    SetParam(ack->to->addr.params, "tag", "b1");
    EXPECT_TRUE(layer.OnMessage(*ack, peer));
    size_t before = sent.size();
    // Without the ACK, Timer G would have resent the answer at 500, 1500, 3500 and 7500 ms within
    // this span.
    AdvanceTo(now + 10000);
    EXPECT_EQ(sent.size(), before); // confirmed: Timer G stopped
}

// Server transactions leave room for client ones, and one source holds only its share of
// unanswered ones; answered ones give way when room is needed.
TEST_F(FakeClockTxn, ServersLeaveRoomForClientsAndEachSourceHoldsItsShare) {
    auto from = [](int i) {
        sockaddr_in a = sipkit_test::Loopback(5070);
        a.sin_addr.s_addr = htonl(0x7F000001u + static_cast<uint32_t>(i));
        return a;
    };
    size_t made = 0;
    std::vector<std::pair<TransactionLayer::Id, std::unique_ptr<Message>>> servers;
    // 8 sources with 10 requests each make 80 attempts, far above the limit of 30, so both the
    // share of a source and the server total are put under pressure.
    for (int src = 0; src < 8; ++src) {
        size_t ofSource = 0;
        for (int i = 0; i < 10; ++i) {
            auto req =
                Request("NOTIFY", "z9hG4bKs" + std::to_string(src) + "x" + std::to_string(i));
            if (auto id = layer.CreateServer(*req, from(src)); id != 0) {
                ++ofSource;
                ++made;
                servers.emplace_back(id, std::move(req));
            }
        }
        EXPECT_LE(ofSource, layer.SourceLimit());
    }
    EXPECT_EQ(made, layer.ServerLimit());
    EXPECT_LT(layer.ServerLimit(), 30u);
    // from(9) holds no transaction yet, so its own share isn't the obstacle: the server total is
    // used up and none of them is answered.
    EXPECT_FALSE(layer.MakeServerRoom(from(9)));
    // Clients still get every slot that is left.
    size_t clients = 0;
    for (int i = 0; i < 40; ++i) {
        auto req = Request("REGISTER", "z9hG4bKc" + std::to_string(i));
        clients += layer.SendRequest(*req, peer, {}) != 0 ? 1 : 0;
    }
    EXPECT_EQ(clients, 30u - layer.ServerLimit());
    EXPECT_TRUE(layer.Full());
    // An answered server transaction only waits for retransmissions: it gives way to a client.
    ASSERT_TRUE(layer.Respond(servers[3].first, *MakeResponse(*servers[3].second, 200, "b1")));
    EXPECT_FALSE(layer.Full());
    EXPECT_NE(layer.SendRequest(*Request("REGISTER", "z9hG4bKlast"), peer, {}), 0u);
    EXPECT_FALSE(layer.OnMessage(*servers[3].second, peer)); // gone
    // Still 30: the new client took the slot of the answered transaction instead of going over the
    // limit.
    EXPECT_EQ(layer.Count(), 30u);
}
