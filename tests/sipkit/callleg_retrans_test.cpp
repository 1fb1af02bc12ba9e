// Requests sent again by a peer inside a call: each retransmission gets the answer the first
// copy got (from the server transaction, or the 2xx of an INVITE sent again by the call leg),
// and nothing is reported twice. The peer is a plain UDP socket on loopback.
#include "harness.h"
#include "loopback_udp.h"
#include "sipmsg.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sipkit_test;

namespace {

std::string Text(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// The status code of a response datagram; 0 for anything else.
int Status(const std::string& d) {
    return d.compare(0, 8, "SIP/2.0 ") == 0 ? std::atoi(d.c_str() + 8) : 0;
}

// The tag of the To header of a datagram.
std::string ToTag(const std::string& d) {
    size_t to = d.find("\r\nTo: ");
    size_t tag = d.find(";tag=", to);
    size_t eol = d.find("\r\n", to + 2);
    if (to == std::string::npos || tag == std::string::npos || tag > eol) {
        return {};
    }
    return d.substr(tag + 5, d.find_first_of(";\r", tag + 5) - (tag + 5));
}

// A response to a request datagram: its Via, From, To (with `toTag` when given), Call-ID and CSeq
// lines.
std::string ResponseTo(const std::string& req, int code, const std::string& toTag = "") {
    std::string out =
        "SIP/2.0 " + std::to_string(code) + " " + sipkit::DefaultReason(code) + "\r\n";
    for (const char* h : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
        size_t at = req.find(std::string("\r\n") + h);
        if (at == std::string::npos) {
            continue;
        }
        std::string line = req.substr(at + 2, req.find("\r\n", at + 2) - at - 2);
        if (std::string(h) == "To:" && !toTag.empty()) {
            line += ";tag=" + toTag;
        }
        out += line + "\r\n";
    }
    return out + "Content-Length: 0\r\n\r\n";
}

class Peer {
  public:
    explicit Peer(int kitPort) : kit_(static_cast<uint16_t>(kitPort)) {}

    std::string Request(const std::string& method, int cseq, const std::string& extra = "",
                        const std::string& body = "", const std::string& branch = "") {
        std::string b = branch.empty() ? "z9hG4bK-" + method + std::to_string(cseq) : branch;
        std::string to = "<sip:1001@127.0.0.1:" + std::to_string(kit_) + ">";
        if (!tag_.empty()) {
            to += ";tag=" + tag_;
        }
        return Crlf(method + " sip:1001@127.0.0.1:" + std::to_string(kit_) + " SIP/2.0\n" +
                    "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(udp_.Port()) + ";branch=" + b +
                    "\nFrom: <sip:peer@127.0.0.1>;tag=peer1\nTo: " + to +
                    "\nCall-ID: retrans-call\nCSeq: " + std::to_string(cseq) + " " + method +
                    "\nContact: <sip:peer@127.0.0.1:" + std::to_string(udp_.Port()) + ">\n" +
                    "Max-Forwards: 70\n" + extra + "Content-Length: {LEN}\n\n" + body);
    }
    void Send(const std::string& text) {
        udp_.SendTo(kit_, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The next datagram; empty on time-out.
    std::string Next() { return Text(udp_.Recv(5000)); }
    int Port() const { return udp_.Port(); }
    // The next datagram that starts with `prefix` (copies of earlier ones are passed over).
    std::string NextStarting(const std::string& prefix) {
        for (std::string d = Next(); !d.empty(); d = Next()) {
            if (d.compare(0, prefix.size(), prefix) == 0) {
                return d;
            }
        }
        return {};
    }
    // The next final response (provisional ones are skipped); empty on time-out.
    std::string Final() {
        for (;;) {
            std::string d = Text(udp_.Recv(5000));
            if (d.empty() || Status(d) >= 200) {
                if (tag_.empty() && Status(d) >= 200) {
                    tag_ = ToTag(d);
                }
                return d;
            }
        }
    }

  private:
    testutil::Udp udp_;
    int kit_;
    std::string tag_;
};

const std::string kSdpBody = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                             "m=audio 6000 RTP/AVP 0\n";

struct RetransCase {
    const char* method;
    const char* extra;
    bool sdp;
    int code;
};

TEST(CallLegRetransmissions, EveryRequestSentAgainGetsTheSameAnswer) {
    KitHarness kit;
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        bool offer = e.type == CallEvent::State && e.value == RVSIP_CALL_LEG_STATE_OFFERING;
        bool reinvite =
            e.type == CallEvent::Modify && e.value == RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RCVD;
        if (offer || reinvite) {
            RvSipMsgHandle msg = nullptr;
            RvSipCallLegGetOutboundMsg(e.leg, &msg);
            RvSipMsgSetContentTypeHeader(msg, "application/sdp");
            RvSipMsgSetBody(msg, kCallSdp);
            EXPECT_EQ(RvSipCallLegAccept(e.leg), RV_OK);
        }
    };
    ASSERT_TRUE(kit.Start());
    Peer peer(kit.Port());
    const std::vector<RetransCase> table = {
        {"INVITE", "Content-Type: application/sdp\n", true, 200},
        {"INFO", "", false, 200},
        {"OPTIONS", "", false, 200},
        {"UPDATE", "Content-Type: application/sdp\n", true, 200},
        {"INVITE", "Content-Type: application/sdp\n", true, 200}, // a re-INVITE
        {"REFER", "", false, 400},                                // no Refer-To
        {"NOTIFY", "Event: refer\nSubscription-State: active\n", false, 481},
        {"PRACK", "RAck: 1 1 INVITE\n", false, 481},
        {"BYE", "", false, 200},
        {"CANCEL", "", false, 481}, // the call is over
    };
    int cseq = 1;
    for (const RetransCase& c : table) {
        std::string m = c.method;
        int seq = m == "CANCEL" ? cseq - 1 : cseq++;
        std::string req = peer.Request(m, seq, c.extra, c.sdp ? kSdpBody : "");
        peer.Send(req);
        std::string first = peer.Final();
        EXPECT_EQ(Status(first), c.code) << m << "\n" << first;
        peer.Send(req);
        std::string again = peer.Final();
        EXPECT_EQ(Status(again), c.code) << m << " sent again\n" << again;
        if (m == "INVITE") {
            peer.Send(peer.Request("ACK", seq, "", "", "z9hG4bK-ack" + std::to_string(seq)));
        }
    }
    // One report per request, none for the copies (all in once the leg has ended).
    EXPECT_TRUE(kit.WaitCall([](const CallEvent& e) {
        return e.type == CallEvent::State && e.value == RVSIP_CALL_LEG_STATE_TERMINATED;
    }));
    auto events = kit.CallEvents();
    auto count = [&](const char* method) {
        return std::count_if(events.begin(), events.end(), [&](const CallEvent& e) {
            return e.type == CallEvent::Msg && e.value == 0 && e.method == method;
        });
    };
    EXPECT_EQ(count("INVITE"), 2);
    std::string all;
    for (const auto& e : events) {
        all += e.Text() + "; ";
    }
    EXPECT_EQ(count("INFO"), 1) << all;
    EXPECT_EQ(count("UPDATE"), 1);
    EXPECT_EQ(count("BYE"), 1);
    EXPECT_EQ(count("ACK"), 2);
    kit.Stop();
}

// With short timers: T1 50 ms, so 64 T1 is 3.2 s.
void ShortTimers(RvSipStackCfg& cfg) {
    cfg.retransmissionT1 = 50;
    cfg.retransmissionT2 = 400;
    cfg.retransmissionT4 = 500;
}

// Our 2xx goes again until the ACK; with no ACK at all, the call is ended with a BYE.
TEST(CallLegRetransmissions, AnswerIsSentAgainUntilTheAckElseTheCallEnds) {
    KitHarness kit;
    kit.configure = ShortTimers;
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (e.type == CallEvent::State && e.value == RVSIP_CALL_LEG_STATE_OFFERING) {
            EXPECT_EQ(RvSipCallLegAccept(e.leg), RV_OK);
        }
    };
    ASSERT_TRUE(kit.Start());
    Peer peer(kit.Port());
    peer.Send(peer.Request("INVITE", 1, "Content-Type: application/sdp\n", kSdpBody));
    int oks = 0;
    std::string d;
    for (d = peer.Next(); Status(d) == 200; d = peer.Next()) {
        ++oks;
    }
    EXPECT_GE(oks, 3); // the first and its retransmissions
    ASSERT_EQ(d.compare(0, 4, "BYE "), 0) << d;
    peer.Send(ResponseTo(d, 200));
    RvSipCallLegHandle leg = nullptr;
    ASSERT_TRUE(kit.WaitCall([&](const CallEvent& e) {
        leg = e.leg;
        return e.type == CallEvent::State && e.value == RVSIP_CALL_LEG_STATE_TERMINATED;
    }));
    EXPECT_EQ(kit.Trace(leg),
              (std::vector<std::string>{"msg INVITE", "state Offering", "state Accepted",
                                        "state Disconnecting", "msg 200", "state Disconnected",
                                        "state Terminated"}));
    kit.Stop();
}

// A reliable 180 goes again until its PRACK; with none, the INVITE is refused with 500.
TEST(CallLegRetransmissions, ReliableRingingIsSentAgainUntilThePrackElseTheCallIsRefused) {
    KitHarness kit;
    kit.configure = ShortTimers;
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (e.type == CallEvent::State && e.value == RVSIP_CALL_LEG_STATE_OFFERING) {
            EXPECT_EQ(RvSipCallLegProvisionalResponse(e.leg, 180), RV_OK);
        }
    };
    ASSERT_TRUE(kit.Start());
    Peer peer(kit.Port());
    std::string invite = peer.Request("INVITE", 1, "Require: 100rel\nSupported: 100rel\n");
    peer.Send(invite);
    int ringing = 0;
    std::string d;
    for (d = peer.Next(); Status(d) == 180; d = peer.Next()) {
        EXPECT_NE(d.find("\r\nRSeq: "), std::string::npos);
        ++ringing;
    }
    EXPECT_GE(ringing, 3);
    EXPECT_EQ(Status(d), 500) << d;
    RvSipCallLegHandle leg = nullptr;
    ASSERT_TRUE(kit.WaitCall([&](const CallEvent& e) {
        leg = e.leg;
        return e.type == CallEvent::State && e.value == RVSIP_CALL_LEG_STATE_TERMINATED;
    }));
    EXPECT_EQ(kit.Trace(leg), (std::vector<std::string>{"msg INVITE", "state Offering",
                                                        "state Disconnected", "state Terminated"}));
    kit.Stop();
}

// A call that rings past the provisional timer reports Proceeding Timeout; hung up then, it
// is cancelled.
TEST(CallLegRetransmissions, RingingPastTheProvisionalTimerThenCancelled) {
    KitHarness kit;
    kit.configure = [](RvSipStackCfg& cfg) {
        ShortTimers(cfg);
        cfg.provisionalTimer = 300;
    };
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (e.type == CallEvent::State && e.value == RVSIP_CALL_LEG_STATE_PROCEEDING_TIMEOUT) {
            EXPECT_EQ(RvSipCallLegDisconnect(e.leg), RV_OK);
        }
    };
    ASSERT_TRUE(kit.Start());
    Peer peer(kit.Port());
    RvSipCallLegHandle leg = nullptr;
    ASSERT_EQ(kit.Call("callee", peer.Port(), &leg), RV_OK);
    std::string invite = peer.Next();
    ASSERT_EQ(invite.compare(0, 7, "INVITE "), 0) << invite;
    peer.Send(ResponseTo(invite, 180, "callee1"));
    std::string cancel = peer.NextStarting("CANCEL ");
    ASSERT_EQ(cancel.compare(0, 7, "CANCEL "), 0) << cancel;
    peer.Send(ResponseTo(cancel, 200, "callee1"));
    peer.Send(ResponseTo(invite, 487, "callee1"));
    std::string ack = peer.NextStarting("ACK ");
    EXPECT_EQ(ack.compare(0, 4, "ACK "), 0) << ack;
    ASSERT_TRUE(kit.WaitState(leg, RVSIP_CALL_LEG_STATE_TERMINATED));
    EXPECT_EQ(kit.Trace(leg),
              (std::vector<std::string>{"state Inviting", "msg 180", "state Proceeding",
                                        "state ProceedingTimeout", "state Cancelling", "msg 487",
                                        "state Disconnected", "state Terminated"}));
    kit.Stop();
}

} // namespace
