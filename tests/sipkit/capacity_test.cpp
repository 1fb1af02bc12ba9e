// Hostile and heavy traffic from strangers on loopback: requests answered without state, the
// transaction table bounded per source with room left for the phone's own requests, and
// requiring an unknown extension.
#include "harness.h"
#include "sipkit/msg/message.h"
#include "sipkit/stack/stack.h"
#include "sipkit/transaction/transaction.h"
#include "sipmsg.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "port/net.h"

using namespace sipkit_test;

namespace {

// A stranger: a raw peer with an address of its own that sends requests outside any dialog.
class Stranger : public RawPeer {
  public:
    using RawPeer::RawPeer;

    // Every response waiting now, by answer ("OPTIONS 200": CSeq method and status code).
    std::map<std::string, int> DrainAnswers() {
        std::map<std::string, int> out;
        while (auto m = Take(200)) {
            if (!m->request) {
                ++out[AnswerOf(*m)];
            }
        }
        return out;
    }
    static std::string AnswerOf(const sipkit::Message& m) {
        return m.cseqMethod + " " + std::to_string(m.status);
    }

    // A request outside any dialog, or with `toTag` one that claims a dialog.
    std::string Request(const std::string& method, const std::string& id, int target,
                        const std::string& extra = "", const std::string& toTag = "") const {
        std::string them = "127.0.0.1:" + std::to_string(target);
        std::string to = "<sip:1001@" + them + ">" + (toTag.empty() ? "" : ";tag=" + toTag);
        return Crlf(method + " sip:1001@" + them + " SIP/2.0\nVia: SIP/2.0/UDP " + Host() +
                    ";branch=z9hG4bK" + id + "\nMax-Forwards: 70\nFrom: <sip:stranger@" + Host() +
                    ">;tag=f" + id + "\nTo: " + to + "\nCall-ID: " + id + "\nCSeq: 1 " + method +
                    "\nContact: <sip:stranger@" + Host() + ">\n" + extra + "Content-Length: 0\n\n");
    }
};

// The stack's own counts, read under its lock.
struct Counts {
    size_t transactions, servers, subscriptions, serverLimit, max;
};

Counts CountsOf(KitHarness& kit) {
    sipkit::Stack* s = sipkit::StackOf(kit.RegMgr());
    std::lock_guard<std::mutex> lock(s->mu);
    return {s->txns->Count(), s->txns->ServerCount(), s->subscriptions.size(),
            s->txns->ServerLimit(), static_cast<size_t>(s->cfg.maxTransactions)};
}

} // namespace

// Hundreds of OPTIONS and SUBSCRIBEs from four strangers, while the phone is registered: every
// OPTIONS is answered and holds nothing, what the SUBSCRIBEs hold stays within each source's
// share and the servers' part of the table, and the refresh REGISTER goes out at once and is
// answered.
TEST(Capacity, FloodFromStrangersLeavesRoomForTheRefresh) {
    KitHarness kit;
    ASSERT_TRUE(kit.Start());
    RawPeer registrar;
    ASSERT_NE(registrar.Port(), 0);
    RvSipRegClientHandle client = nullptr;
    ASSERT_TRUE(kit.RegisterAt(registrar, &client));

    std::vector<std::unique_ptr<Stranger>> strangers;
    for (int i = 0; i < 4; ++i) {
        strangers.push_back(std::make_unique<Stranger>(20 + i));
        ASSERT_NE(strangers.back()->Port(), 0);
    }
    const int kRequests = 150; // of each stranger: two OPTIONS to one SUBSCRIBE
    int optionsSent = 0;
    std::vector<std::map<std::string, int>> answers(strangers.size());
    for (int i = 0; i < kRequests; ++i) {
        for (size_t k = 0; k < strangers.size(); ++k) {
            std::string id = "s" + std::to_string(k) + "n" + std::to_string(i);
            bool options = i % 3 != 0;
            optionsSent += options ? 1 : 0;
            strangers[k]->Send(strangers[k]->Request(options ? "OPTIONS" : "SUBSCRIBE", id,
                                                     kit.Port(),
                                                     options ? "" : "Event: presence\n"),
                               kit.Port());
        }
        if (i % 10 == 9) {
            // Each burst is answered before the next, so no socket buffer overflows: the
            // flood is handled, not lost on the way.
            for (size_t k = 0; k < strangers.size(); ++k) {
                int answered = 0;
                for (auto& [status, n] : answers[k]) {
                    answered += n;
                }
                while (answered < i + 1) {
                    auto m = strangers[k]->Take(5000);
                    ASSERT_TRUE(m) << "stranger " << k << " after " << i + 1;
                    if (!m->request) {
                        ++answers[k][Stranger::AnswerOf(*m)];
                        ++answered;
                    }
                }
            }
        }
    }
    // The flood is all handled once a request sent after it is answered.
    Stranger probe(30);
    probe.Send(probe.Request("OPTIONS", "probe", kit.Port()), kit.Port());
    auto probeAnswer = probe.Take(5000);
    ASSERT_TRUE(probeAnswer);

    Counts c = CountsOf(kit);
    EXPECT_LE(c.transactions, c.max);
    EXPECT_LE(c.servers, c.serverLimit);
    EXPECT_LE(c.subscriptions, static_cast<size_t>(kit.Cfg().maxSubscriptions));

    // The refresh: sent at once, on the wire before the call returns.
    ASSERT_EQ(RvSipRegClientRegister(client), RV_OK);
    sockaddr_in from{};
    auto refresh = registrar.Take(1000, &from);
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->method, "REGISTER");
    registrar.AnswerRegister(*refresh, from);
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return kit.CountRegState(client, RVSIP_REG_CLIENT_STATE_REGISTERED) == 2; }));

    int optionsAnswered = 0;
    for (size_t k = 0; k < strangers.size(); ++k) {
        for (const auto& [answer, n] : strangers[k]->DrainAnswers()) {
            answers[k][answer] += n;
        }
        // OPTIONS get 200 statelessly, needing no room; SUBSCRIBEs beyond the room get 503,
        // the rest 200.
        for (const auto& [answer, n] : answers[k]) {
            if (answer.rfind("OPTIONS ", 0) == 0) {
                EXPECT_EQ(answer, "OPTIONS 200") << k;
            }
        }
        optionsAnswered += answers[k]["OPTIONS 200"];
        EXPECT_GT(answers[k]["SUBSCRIBE 503"], 0) << k;
    }
    EXPECT_EQ(optionsAnswered, optionsSent);
    EXPECT_EQ(probeAnswer->status, 200);
}

// OPTIONS (and every request answered at once) leave nothing behind; a retransmission gets the
// same answer, To tag included.
TEST(Capacity, RequestsAnsweredAtOnceKeepNoState) {
    KitHarness kit;
    ASSERT_TRUE(kit.Start());
    Stranger peer(40);
    std::string options = peer.Request("OPTIONS", "once", kit.Port());
    peer.Send(options, kit.Port());
    auto a = peer.Take(5000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    peer.Send(options, kit.Port());
    auto b = peer.Take(5000);
    ASSERT_TRUE(b);
    EXPECT_EQ(sipkit::EncodeMessage(*b), sipkit::EncodeMessage(*a));
    for (const char* method : {"BYE", "MESSAGE"}) {
        peer.Send(peer.Request(method, std::string("once-") + method, kit.Port()), kit.Port());
        auto r = peer.Take(5000);
        ASSERT_TRUE(r) << method;
        EXPECT_EQ(r->status, std::string(method) == "BYE" ? 481 : 405) << method;
    }
    EXPECT_EQ(CountsOf(kit).transactions, 0u);
}

// A Require naming an extension outside the supported list gets 420 with Unsupported listing
// just those; supported ones pass, compared without regard to case.
TEST(Capacity, UnknownRequiredExtensionGets420) {
    KitHarness kit;
    ASSERT_TRUE(kit.Start());
    Stranger peer(41);
    struct Case {
        const char* require;
        int status;
        const char* unsupported;
    };
    const Case cases[] = {
        {"Require: timer\n", 420, "timer"},
        {"Require: 100rel, foo, Replaces, bar\n", 420, "foo,bar"},
        {"Require: 100REL\n", 200, nullptr},
        {"", 200, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        peer.Send(peer.Request("OPTIONS", "req" + std::to_string(n++), kit.Port(), c.require),
                  kit.Port());
        auto r = peer.Take(5000);
        ASSERT_TRUE(r) << c.require;
        EXPECT_EQ(r->status, c.status) << c.require;
        const sipkit::OtherHeader* u = r->Find("Unsupported");
        if (c.unsupported != nullptr) {
            ASSERT_NE(u, nullptr) << c.require;
            EXPECT_EQ(u->value, c.unsupported);
        } else {
            EXPECT_EQ(u, nullptr) << c.require;
        }
    }
}

// Requests of an older peer carry no RFC 3261 branch cookie: a second SUBSCRIBE from the same
// sender is a request of its own, not a retransmission of the first, and both are answered.
TEST(Capacity, RequestsWithoutTheBranchCookieAreNotTakenForRetransmissions) {
    KitHarness kit;
    ASSERT_TRUE(kit.Start());
    Stranger peer(42);
    auto oldStyle = [&](const std::string& id) {
        std::string text = peer.Request("SUBSCRIBE", id, kit.Port(), "Event: presence\n");
        size_t b = text.find(";branch=");
        text.erase(b, text.find("\r\n", b) - b);
        return text;
    };
    for (const char* id : {"old-one", "old-two"}) {
        peer.Send(oldStyle(id), kit.Port());
        std::unique_ptr<sipkit::Message> r;
        while ((r = peer.Take(5000)) && r->request) {
        } // the NOTIFY of an accepted subscription may come first
        ASSERT_TRUE(r) << id;
        EXPECT_EQ(r->status, 200) << id;
        EXPECT_EQ(r->callId, id);
    }
}

// Requests that no object of the kit takes get the answers of RFC 3261 (8.2.1, 11.2, 12.2.2),
// statelessly: OPTIONS outside a dialog 200 with the kit's capabilities; a method SIP knows
// but nothing takes outside a dialog 405 with the same Allow; an unknown method 501; a To tag
// of no dialog 481, whatever the method.
TEST(StatelessAnswers, RequestsNoObjectTakes) {
    KitHarness kit;
    ASSERT_TRUE(kit.Start());
    Stranger peer(43);
    const std::set<std::string> kTaken = {"INVITE",  "ACK",   "CANCEL",    "BYE",
                                          "OPTIONS", "PRACK", "SUBSCRIBE", "NOTIFY",
                                          "REFER",   "INFO",  "UPDATE",    "MESSAGE"};
    struct Case {
        const char* method;
        const char* toTag;
        int status;
    };
    const Case cases[] = {
        {"OPTIONS", "", 200},     {"INFO", "", 405},       {"UPDATE", "", 405},
        {"PRACK", "", 405},       {"MESSAGE", "", 405},    {"REGISTER", "", 405},
        {"PUBLISH", "", 405},     {"FOO", "", 501},        {"OPTIONS", "gone", 481},
        {"INFO", "gone", 481},    {"UPDATE", "gone", 481}, {"PRACK", "gone", 481},
        {"MESSAGE", "gone", 481}, {"FOO", "gone", 481},    {"BYE", "", 481},
        {"NOTIFY", "", 481},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string trace = std::string(c.method) + " to tag '" + c.toTag + "'";
        SCOPED_TRACE(trace);
        std::string id = "ans" + std::to_string(n++);
        peer.Send(peer.Request(c.method, id, kit.Port(), "", c.toTag), kit.Port());
        auto r = peer.Take(5000);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->request);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->callId, id);
        EXPECT_EQ(r->cseqMethod, c.method);
        std::set<std::string> allow;
        for (const auto& a : r->allows) {
            allow.insert(a->method);
        }
        const sipkit::OtherHeader* accept = r->Find("Accept");
        const sipkit::OtherHeader* supported = r->Find("Supported");
        if (c.status == 200 || c.status == 405) {
            EXPECT_EQ(allow, kTaken);
        } else {
            EXPECT_TRUE(allow.empty());
        }
        if (c.status == 200) {
            ASSERT_NE(accept, nullptr);
            EXPECT_EQ(accept->value, "application/sdp");
            ASSERT_NE(supported, nullptr);
            EXPECT_EQ(supported->value, "100rel,replaces");
        } else {
            EXPECT_EQ(accept, nullptr);
        }
    }
    EXPECT_EQ(CountsOf(kit).transactions, 0u);
}
