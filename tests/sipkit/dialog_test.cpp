// Dialogs: made from a request (UAS) and from responses (UAC), their requests with route set,
// remote target and CSeq, their updates, and the table that finds them.
#include "sipkit/dialog/dialog.h"
#include "sipmsg.h"

#include <gtest/gtest.h>

using namespace sipkit;
using sipkit_test::Crlf;
using sipkit_test::Loopback;
using sipkit_test::ParseExact;

namespace {

// A message of the call from alice (tag a1) to bob, with extra header lines.
std::unique_ptr<Message> Make(const std::string& startLine, const std::string& method,
                              uint32_t cseq, const std::string& toTag, const std::string& extra) {
    std::string to = "To: <sip:bob@127.0.0.1>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\n";
    // Call-ID, From tag and branch are the same in every message, so only the To tag, CSeq and
    // extra lines set one test case apart from another. The extra text must be whole lines ending
    // in a newline, because Content-Length follows it directly.
    auto m = ParseExact(Crlf(startLine +
                             "\n"
                             "Via: SIP/2.0/UDP 10.0.0.1:5070;branch=z9hG4bKd1\n"
                             "Max-Forwards: 70\n"
                             "From: \"Alice\" <sip:alice@10.0.0.1>;tag=a1\n" +
                             to + "Call-ID: call-1@10.0.0.1\n" + "CSeq: " + std::to_string(cseq) +
                             " " + method + "\n" + extra + "Content-Length: 0\n\n"));
    // An ASSERT would not compile in a function that returns a value, so a parse failure is
    // recorded here and the null pointer still goes back to the caller.
    EXPECT_TRUE(m) << startLine << " " << extra;
    return m;
}

std::unique_ptr<Message> Request(const std::string& method, const std::string& extra,
                                 uint32_t cseq = 1, const std::string& toTag = "") {
    // The From is alice with tag a1 whichever side a test plays, so a1 is the peer's tag in a UAS
    // dialog and our own in a UAC dialog.
    return Make(method + " sip:bob@127.0.0.1 SIP/2.0", method, cseq, toTag, extra);
}

// A response to Request(method, ...).
std::unique_ptr<Message> Response(int code, const std::string& method, const std::string& toTag,
                                  const std::string& extra, uint32_t cseq = 1) {
    return Make("SIP/2.0 " + std::to_string(code) + " " + DefaultReason(code), method, cseq, toTag,
                extra);
}

// Collects the Route values in message order, one entry per header. The order is what the tests
// compare, since it is the path the request travels.
std::vector<std::string> Routes(const Message& m) {
    std::vector<std::string> out;
    for (const auto& h : m.others) {
        if (h.name == "Route") {
            out.push_back(h.value);
        }
    }
    return out;
}

std::string Host(const sockaddr_in& a) {
    // The longest dotted IPv4 address needs 16 bytes with its terminator, so 32 is ample. The port
    // is held in network order and must go through ntohs before it is printed.
    char buf[32] = {};
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

} // namespace

TEST(DialogTest, MadeAsUasFromARequestItAnswers) {
    // Both proxies stand in one Record-Route header, separated by a comma, and must come out below
    // as two Route entries. The CSeq of 7 differs from the default 1, so a dialog that failed to
    // take it over would show.
    auto req = Request("SUBSCRIBE",
                       "Contact: <sip:alice@10.0.0.9:5090>\n"
                       "Record-Route: <sip:10.0.0.2;lr>, <sip:p2.example;lr>\n",
                       7);
    Dialog d;
    ASSERT_TRUE(DialogFromRequest(*req, "b9", Loopback(5070), d));
    // On this side the roles follow the request turned round: its From (a1) becomes the remote
    // party and its To the local one. The request has no To tag, so the local tag is the b9 passed
    // in.
    EXPECT_FALSE(d.uac);
    EXPECT_EQ(d.callId, "call-1@10.0.0.1");
    EXPECT_EQ(d.localTag, "b9");
    EXPECT_EQ(d.remoteTag, "a1");
    EXPECT_EQ(TagOf(d.localParty), "b9");
    EXPECT_EQ(EncodeUri(d.remoteTarget), "sip:alice@10.0.0.9:5090");
    EXPECT_TRUE(d.hasRemoteCseq);
    EXPECT_EQ(d.remoteCseq, 7u);

    // Our request: From is us with our tag, To the peer with its tag, the route set as it was
    // recorded (the nearest proxy first), the Request-URI the peer's Contact.
    auto out = DialogNewRequest(d, "NOTIFY");
    EXPECT_EQ(out->method, "NOTIFY");
    EXPECT_EQ(out->cseqMethod, "NOTIFY");
    EXPECT_EQ(EncodeUri(out->requestUri), "sip:alice@10.0.0.9:5090");
    EXPECT_EQ(EncodeNameAddr(out->from->addr), "<sip:bob@127.0.0.1>;tag=b9");
    EXPECT_EQ(EncodeNameAddr(out->to->addr), "\"Alice\" <sip:alice@10.0.0.1>;tag=a1");
    EXPECT_EQ(out->callId, d.callId);
    EXPECT_EQ(Routes(*out), (std::vector<std::string>{"<sip:10.0.0.2;lr>", "<sip:p2.example;lr>"}));
    sockaddr_in hop{};
    ASSERT_TRUE(DialogNextHop(d, hop));
    // The first route decides the hop, ahead of the Contact's port 5090 and the source port 5070.
    // It names no port, so the SIP default 5060 applies.
    EXPECT_EQ(Host(hop), "10.0.0.2:5060");
}

TEST(DialogTest, RequestsWithoutUsableContactMakeNoDialog) {
    // The three ways to have no usable target: no Contact at all, the wildcard, and a URI whose
    // scheme is not SIP.
    for (const char* contact : {"", "Contact: *\n", "Contact: <mailto:alice@10.0.0.1>\n"}) {
        auto req = Request("SUBSCRIBE", contact);
        Dialog d;
        EXPECT_FALSE(DialogFromRequest(*req, "b9", Loopback(5070), d)) << contact;
    }
}

TEST(DialogTest, MadeAsUacFromResponsesWithToTag) {
    auto invite = Request("INVITE", "Contact: <sip:alice@10.0.0.1>\n");
    struct Case {
        int code;
        std::string tag;
        bool made;
        DialogState state;
    };
    // A dialog needs both a To tag and a status from 101 to 299: 100 makes none even with a tag,
    // 180 makes none without one, and 486 is a final failure. The state column counts only where
    // made is true; the other rows merely fill it.
    for (const Case& c :
         {Case{100, "b1", false, DialogState::Early}, Case{180, "", false, DialogState::Early},
          Case{180, "b1", true, DialogState::Early}, Case{183, "b2", true, DialogState::Early},
          Case{200, "b1", true, DialogState::Confirmed},
          Case{486, "b1", false, DialogState::Early}}) {
        auto resp = Response(c.code, "INVITE", c.tag, "Contact: <sip:bob@10.0.0.7:5062>\n");
        Dialog d;
        ASSERT_EQ(DialogFromResponse(*invite, *resp, Loopback(5062), d), c.made) << c.code;
        if (c.made) {
            EXPECT_TRUE(d.uac);
            EXPECT_EQ(d.state, c.state) << c.code;
            EXPECT_EQ(d.localTag, "a1");
            EXPECT_EQ(d.remoteTag, c.tag);
            // Our own numbering continues from the INVITE's CSeq, while the peer has sent no
            // request yet, so there is no remote number to compare against.
            EXPECT_EQ(d.localCseq, 1u);
            EXPECT_FALSE(d.hasRemoteCseq);
            EXPECT_EQ(EncodeUri(d.remoteTarget), "sip:bob@10.0.0.7:5062");
        }
    }
}

TEST(DialogTest, UacRouteSetIsTheResponsesRecordRouteReversed) {
    auto invite = Request("INVITE", "Contact: <sip:alice@10.0.0.1>\n");
    // The response lists the proxies from the far end back to us: p2 is nearest to bob.
    auto resp = Response(200, "INVITE", "b1",
                         "Contact: <sip:bob@10.0.0.7>\n"
                         "Record-Route: <sip:p2.example;lr>\n"
                         "Record-Route: <sip:10.0.0.3;lr>\n");
    Dialog d;
    ASSERT_TRUE(DialogFromResponse(*invite, *resp, Loopback(5062), d));
    auto bye = DialogNewRequest(d, "BYE");
    EXPECT_EQ(Routes(*bye), (std::vector<std::string>{"<sip:10.0.0.3;lr>", "<sip:p2.example;lr>"}));
    EXPECT_EQ(EncodeUri(bye->requestUri), "sip:bob@10.0.0.7");
    EXPECT_EQ(EncodeNameAddr(bye->to->addr), "<sip:bob@127.0.0.1>;tag=b1");
    EXPECT_EQ(EncodeNameAddr(bye->from->addr), "\"Alice\" <sip:alice@10.0.0.1>;tag=a1");
}

TEST(DialogTest, StrictRouterTakesTheRequestUriAndTheTargetGoesLast) {
    // The first proxy lacks the lr parameter, which marks it as a strict router; the second is a
    // loose one.
    auto req = Request("INVITE", "Contact: <sip:alice@10.0.0.9>\n"
                                 "Record-Route: <sip:10.0.0.2;transport=udp>, <sip:10.0.0.4;lr>\n");
    Dialog d;
    ASSERT_TRUE(DialogFromRequest(*req, "b9", Loopback(5070), d));
    auto out = DialogNewRequest(d, "BYE");
    // A strict router expects its own URI as the Request-URI. It is therefore taken out of the
    // Route list, and the real target, alice's Contact, is appended at the end so that it is not
    // lost.
    EXPECT_EQ(EncodeUri(out->requestUri), "sip:10.0.0.2;transport=udp");
    EXPECT_EQ(Routes(*out),
              (std::vector<std::string>{"<sip:10.0.0.4;lr>", "<sip:alice@10.0.0.9>"}));
    sockaddr_in hop{};
    ASSERT_TRUE(DialogNextHop(d, hop));
    // The packet still goes to the first proxy; only the place where its URI is written has
    // changed.
    EXPECT_EQ(Host(hop), "10.0.0.2:5060");
}

TEST(DialogTest, NextHopLooksUpNoNameAndFallsBackToThePeersAddress) {
    auto req = Request("SUBSCRIBE", "Contact: <sip:alice@localhost:1>\n");
    Dialog d;
    ASSERT_TRUE(DialogFromRequest(*req, "b9", Loopback(5077), d));
    sockaddr_in hop{};
    ASSERT_TRUE(DialogNextHop(d, hop));
    EXPECT_EQ(Host(hop), "127.0.0.1:5077");
    // A numeric Contact is taken as it is, with the default port when it names none.
    auto numeric = Request("SUBSCRIBE", "Contact: <sip:alice@10.0.0.9>\n");
    // The same Dialog object is filled a second time, so the new Contact must replace the earlier
    // target completely.
    ASSERT_TRUE(DialogFromRequest(*numeric, "b9", Loopback(5077), d));
    ASSERT_TRUE(DialogNextHop(d, hop));
    EXPECT_EQ(Host(hop), "10.0.0.9:5060");
}

TEST(DialogTest, ReceivedRequestsKeepTheRemoteSequenceInOrder) {
    auto req = Request("INVITE", "Contact: <sip:alice@10.0.0.9>\n", 5);
    Dialog d;
    ASSERT_TRUE(DialogFromRequest(*req, "b9", Loopback(5070), d));
    struct Case {
        uint32_t cseq;
        DialogVerdict verdict;
        uint32_t after;
    };
    // The cases run in order on one dialog that starts at 5. A lower number is refused and leaves
    // the stored one alone (6 after 9 stays 9), an equal one is accepted, and a gap such as 5 to 9
    // is allowed.
    for (const Case& c : {Case{4, DialogVerdict::OutOfOrder, 5}, Case{5, DialogVerdict::Accept, 5},
                          Case{9, DialogVerdict::Accept, 9}, Case{6, DialogVerdict::OutOfOrder, 9},
                          Case{10, DialogVerdict::Accept, 10}}) {
        auto info = Request("INFO", "", c.cseq, "b9");
        EXPECT_EQ(DialogOnRequest(d, *info, Loopback(5070)), c.verdict) << c.cseq;
        EXPECT_EQ(d.remoteCseq, c.after) << c.cseq;
    }
    // A UAC dialog has no remote sequence until the peer's first request.
    auto invite = Request("INVITE", "Contact: <sip:alice@10.0.0.1>\n");
    auto ok = Response(200, "INVITE", "b1", "Contact: <sip:bob@10.0.0.7>\n");
    Dialog uac;
    ASSERT_TRUE(DialogFromResponse(*invite, *ok, Loopback(5062), uac));
    auto bye = Request("BYE", "", 1, "b1");
    // CSeq 1 is accepted here because nothing is stored yet to compare it with.
    EXPECT_EQ(DialogOnRequest(uac, *bye, Loopback(5062)), DialogVerdict::Accept);
}

TEST(DialogTest, TargetRefreshRequestsMoveTheRemoteTarget) {
    auto req = Request("INVITE", "Contact: <sip:alice@10.0.0.9>\n", 1);
    struct Case {
        const char* method;
        bool refresh;
    };
    // The numbers run from 2 upwards, above the 1 each new dialog starts with, so no case is
    // refused for its sequence and only the method decides the result.
    uint32_t cseq = 2;
    for (const Case& c :
         {Case{"INVITE", true}, Case{"UPDATE", true}, Case{"SUBSCRIBE", true}, Case{"NOTIFY", true},
          Case{"INFO", false}, Case{"BYE", false}, Case{"REFER", false}}) {
        // A fresh dialog for each method keeps a target moved by one case from hiding the result
        // of the next.
        Dialog d;
        ASSERT_TRUE(DialogFromRequest(*req, "b9", Loopback(5070), d));
        auto in = Request(c.method, "Contact: <sip:alice@10.0.0.10:5099>\n", cseq++, "b9");
        ASSERT_EQ(DialogOnRequest(d, *in, Loopback(5070)), DialogVerdict::Accept);
        EXPECT_EQ(EncodeUri(d.remoteTarget),
                  c.refresh ? "sip:alice@10.0.0.10:5099" : "sip:alice@10.0.0.9")
            << c.method;
    }
}

TEST(DialogTest, ResponsesConfirmTheEarlyDialogAndRefreshTheTarget) {
    auto invite = Request("INVITE", "Contact: <sip:alice@10.0.0.1>\n");
    auto ringing = Response(180, "INVITE", "b1",
                            "Contact: <sip:bob@10.0.0.7>\nRecord-Route: <sip:10.0.0.5;lr>\n");
    Dialog d;
    ASSERT_TRUE(DialogFromResponse(*invite, *ringing, Loopback(5062), d));
    ASSERT_EQ(d.state, DialogState::Early);
    // A later provisional response of the early dialog moves its target.
    DialogOnResponse(d, *invite, *Response(183, "INVITE", "b1", "Contact: <sip:bob@10.0.0.8>\n"));
    EXPECT_EQ(EncodeUri(d.remoteTarget), "sip:bob@10.0.0.8");
    EXPECT_EQ(d.state, DialogState::Early);
    // The 2xx confirms it; its Record-Route (none here) is the route set from now on.
    DialogOnResponse(d, *invite, *Response(200, "INVITE", "b1", "Contact: <sip:bob@10.0.0.9>\n"));
    EXPECT_EQ(d.state, DialogState::Confirmed);
    EXPECT_TRUE(d.routeSet.empty());
    EXPECT_EQ(EncodeUri(d.remoteTarget), "sip:bob@10.0.0.9");
    // In a confirmed dialog: a failed re-INVITE and a 2xx to a request that is no target
    // refresh change nothing; a 2xx to a re-INVITE takes its Contact.
    auto reinvite = Request("INVITE", "", 2, "b1");
    // Each response that must be ignored carries a Contact of its own (11, 12 and 14), so a wrong
    // target in the check below tells which one got through.
    DialogOnResponse(d, *reinvite,
                     *Response(488, "INVITE", "b1", "Contact: <sip:bob@10.0.0.11>\n", 2));
    auto info = Request("INFO", "", 3, "b1");
    DialogOnResponse(d, *info, *Response(200, "INFO", "b1", "Contact: <sip:bob@10.0.0.12>\n", 3));
    // A provisional response moves the target only while the dialog is early, as the 183 did
    // above; once confirmed, it has to wait for the 2xx.
    DialogOnResponse(d, *reinvite,
                     *Response(180, "INVITE", "b1", "Contact: <sip:bob@10.0.0.14>\n", 2));
    EXPECT_EQ(EncodeUri(d.remoteTarget), "sip:bob@10.0.0.9");
    DialogOnResponse(d, *reinvite,
                     *Response(200, "INVITE", "b1", "Contact: <sip:bob@10.0.0.13>\n", 2));
    EXPECT_EQ(EncodeUri(d.remoteTarget), "sip:bob@10.0.0.13");
}

TEST(DialogTest, AckOfA2xxCarriesTheInviteCseq) {
    auto invite = Request("INVITE", "Contact: <sip:alice@10.0.0.1>\n", 41);
    auto ok = Response(200, "INVITE", "b1", "Contact: <sip:bob@10.0.0.7>\n", 41);
    Dialog d;
    ASSERT_TRUE(DialogFromResponse(*invite, *ok, Loopback(5062), d));
    // The INVITE's number is passed in because an ACK reuses it instead of taking a new one. The
    // dialog's own counter must stay at 41, or the next request would skip a number.
    auto ack = DialogNewAck(d, 41);
    EXPECT_EQ(ack->method, "ACK");
    EXPECT_EQ(ack->cseqMethod, "ACK");
    EXPECT_EQ(ack->cseq, 41u);
    EXPECT_EQ(d.localCseq, 41u);
}

TEST(DialogTableTest, FindsDialogsOfBothDirectionsByCallIdAndTags) {
    // One dialog this side answered (UAS) and one it made (UAC), on the same Call-ID.
    auto sub = Request("INVITE", "Contact: <sip:alice@10.0.0.9>\n");
    Dialog uas;
    ASSERT_TRUE(DialogFromRequest(*sub, "b9", Loopback(5070), uas));
    auto invite = Request("INVITE", "Contact: <sip:alice@10.0.0.1>\n");
    Dialog uac;
    ASSERT_TRUE(DialogFromResponse(*invite,
                                   *Response(180, "INVITE", "c7", "Contact: <sip:bob@10.0.0.7>\n"),
                                   Loopback(1), uac));
    // The table hands back the very objects that were added, as the pointer comparisons show, so
    // they are declared before it and outlive it.
    DialogTable table;
    ASSERT_TRUE(table.Add(uas));
    ASSERT_TRUE(table.Add(uac));
    EXPECT_FALSE(table.Add(uas)); // one dialog per identifier

    // By identifier (the way Replaces names a dialog: to-tag ours, from-tag the peer's).
    EXPECT_EQ(table.Find("call-1@10.0.0.1", "b9", "a1"), &uas);
    // For the dialog we made, our tag is the INVITE's From tag a1 and the peer's is c7 from the
    // 180. An early dialog is found just like a confirmed one.
    EXPECT_EQ(table.Find("call-1@10.0.0.1", "a1", "c7"), &uac);
    EXPECT_EQ(table.Find("call-1@10.0.0.1", "a1", "b9"), nullptr); // tags swapped
    EXPECT_EQ(table.Find("call-2@10.0.0.1", "b9", "a1"), nullptr);
    // An empty local tag matches nothing; it does not act as a wildcard for b9.
    EXPECT_EQ(table.Find("call-1@10.0.0.1", "", "a1"), nullptr);

    // A received request: its To tag is ours, its From tag the peer's.
    EXPECT_EQ(table.Match(*Request("BYE", "", 2, "b9")), &uas);
    EXPECT_EQ(table.Match(*Request("BYE", "", 2, "zz")), nullptr);
    // Without a To tag the request lies outside any dialog, even though its Call-ID and From tag
    // fit the UAS one.
    EXPECT_EQ(table.Match(*Request("BYE", "", 2)), nullptr);

    // Both dialogs share the Call-ID, so removal has to go by the full identifier and leave the
    // other in place.
    table.Remove(uas);
    EXPECT_EQ(table.Find("call-1@10.0.0.1", "b9", "a1"), nullptr);
    EXPECT_EQ(table.Find("call-1@10.0.0.1", "a1", "c7"), &uac);
    EXPECT_EQ(table.Size(), 1u);
}
