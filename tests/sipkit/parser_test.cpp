// Parser and serialiser: real messages round-trip, torture messages parse or are refused,
// every prefix of a message is handled without reading past it.
#include "sipkit/msg/message.h"
#include "sipmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace sipkit;
using sipkit_test::Crlf;
using sipkit_test::ParseExact;

namespace {

std::string Tag(const PartyHeader& p) {
    const Param* t = FindParam(p.addr.params, "tag");
    return t ? t->value : "";
}

struct RealMessage {
    const char* name;
    std::string text;
    const char* method; // empty for a response
    int status;
    size_t vias;
    size_t contacts;
    const char* fromTag;
    const char* bodyStart;
};

const std::vector<RealMessage>& RealMessages() {
    static const std::vector<RealMessage> kMessages = {
        {"register",
         Crlf("REGISTER sip:192.0.2.10 SIP/2.0\n"
              "Via: SIP/2.0/UDP 192.0.2.20:30280;branch=z9hG4bK776asdhds;rport\n"
              "Max-Forwards: 70\n"
              "From: \"MELRO:ZEK_1001\"<sip:1001@192.0.2.10>;tag=1928301774\n"
              "To: \"MELRO:ZEK_1001\"<sip:1001@192.0.2.10>\n"
              "Call-ID: a84b4c76e66710@192.0.2.20\n"
              "CSeq: 1 REGISTER\n"
              "Contact: sip:1001@192.0.2.20:30280;expires=3600\n"
              "Supported: 100rel,replaces\n"
              "Content-Length: 0\n\n"),
         "REGISTER", 0, 1, 1, "1928301774", ""},
        {"invite with sdp",
         Crlf("INVITE sip:2002@192.0.2.10:5060 SIP/2.0\n"
              "Via: SIP/2.0/UDP 192.0.2.20:30280;branch=z9hG4bKnashds8\n"
              "Via: SIP/2.0/UDP 198.51.100.3;branch=z9hG4bK1;received=198.51.100.4\n"
              "Max-Forwards: 70\n"
              "From: 1001 <sip:1001@192.0.2.10>;tag=a6c85cf\n"
              "To: <sip:2002@192.0.2.10:5060>\n"
              "Call-ID: 3848276298220188511@192.0.2.20\n"
              "CSeq: 314159 INVITE\n"
              "Contact: <sip:1001@192.0.2.20:30280>\n"
              "Allow: UPDATE, INVITE, ACK\n"
              "Allow: INFO\n"
              "Content-Type: application/sdp\n"
              "Content-Length: {LEN}\n\n"
              "v=0\n"
              "o=- 1 1 IN IP4 192.0.2.20\n"
              "s=-\n"
              "c=IN IP4 192.0.2.20\n"
              "t=0 0\n"
              "m=audio 30300 RTP/AVP 8 18 0 101\n"
              "a=rtpmap:101 telephone-event/8000\n"
              "a=sendrecv\n"),
         "INVITE", 0, 2, 1, "a6c85cf", "v=0\r\n"},
        {"401 with challenge",
         Crlf("SIP/2.0 401 Unauthorized\n"
              "Via: SIP/2.0/UDP 192.0.2.20:30280;branch=z9hG4bK776asdhds;rport=30280\n"
              "From: \"MELRO:ZEK_1001\"<sip:1001@192.0.2.10>;tag=1928301774\n"
              "To: \"MELRO:ZEK_1001\"<sip:1001@192.0.2.10>;tag=srv77\n"
              "Call-ID: a84b4c76e66710@192.0.2.20\n"
              "CSeq: 1 REGISTER\n"
              "WWW-Authenticate: Digest realm=\"b2bua.example\", nonce=\"dcd98b7102dd2f0e\", "
              "qop=\"auth,auth-int\", algorithm=MD5, opaque=\"5ccc069c403ebaf9\"\n"
              "Content-Length: 0\n\n"),
         "", 401, 1, 0, "1928301774", ""},
        {"notify with sipfrag",
         Crlf("NOTIFY sip:1001@192.0.2.20:30280 SIP/2.0\n"
              "Via: SIP/2.0/UDP 192.0.2.10;branch=z9hG4bK-notify-1\n"
              "Max-Forwards: 70\n"
              "From: <sip:2002@192.0.2.10>;tag=r1\n"
              "To: <sip:1001@192.0.2.10>;tag=l1\n"
              "Call-ID: refer-1@192.0.2.10\n"
              "CSeq: 2 NOTIFY\n"
              "Event: refer\n"
              "Subscription-State: active;expires=60\n"
              "Contact: <sip:2002@192.0.2.10>\n"
              "Content-Type: message/sipfrag;version=2.0\n"
              "Content-Length: {LEN}\n\n"
              "SIP/2.0 200 OK\n"),
         "NOTIFY", 0, 1, 1, "r1", "SIP/2.0 200 OK"},
        {"compact and folded",
         Crlf("OPTIONS sip:1001@192.0.2.20 SIP/2.0\n"
              "v: SIP/2.0/UDP 192.0.2.10:5060\n"
              " ;branch=z9hG4bKfold\n"
              "f: <sip:probe@192.0.2.10>\n"
              "\t;tag=fold1\n"
              "t: sip:1001@192.0.2.20\n"
              "i: fold-call@192.0.2.10\n"
              "CSeq: 7\n"
              "  OPTIONS\n"
              "m: <sip:probe@192.0.2.10>, \"Second, one\" <sip:second@192.0.2.11>;q=0.5\n"
              "k: replaces\n"
              "l: 0\n\n"),
         "OPTIONS", 0, 1, 2, "fold1", ""},
    };
    return kMessages;
}

} // namespace

TEST(SipParser, RealMessagesParseAndSurviveReserialisation) {
    for (const auto& m : RealMessages()) {
        SCOPED_TRACE(m.name);
        auto first = ParseExact(m.text);
        ASSERT_TRUE(first);
        std::string again = EncodeMessage(*first);
        auto second = ParseExact(again);
        ASSERT_TRUE(second) << again;
        for (const Message* msg : {first.get(), second.get()}) {
            EXPECT_EQ(msg->request, m.status == 0);
            EXPECT_EQ(msg->method, m.method);
            EXPECT_EQ(msg->status, m.status);
            EXPECT_EQ(msg->vias.size(), m.vias);
            EXPECT_EQ(msg->contacts.size(), m.contacts);
            EXPECT_EQ(Tag(*msg->from), m.fromTag);
            std::string body = msg->body ? msg->body->text : "";
            EXPECT_EQ(body.rfind(m.bodyStart, 0), 0u) << body;
        }
        EXPECT_EQ(EncodeMessage(*second), again) << "serialising is stable";
        EXPECT_EQ(first->callId, second->callId);
        EXPECT_EQ(first->cseq, second->cseq);
        EXPECT_EQ(EncodeUri(first->requestUri), EncodeUri(second->requestUri));
    }
}

TEST(SipParser, FieldsOfRealMessages) {
    const auto& all = RealMessages();
    auto reg = ParseExact(all[0].text);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->from->addr.display, "\"MELRO:ZEK_1001\"");
    EXPECT_EQ(reg->from->addr.uri.user, "1001");
    EXPECT_EQ(reg->from->addr.uri.host, "192.0.2.10");
    // An addr-spec Contact: its ;expires belongs to the header, not to the URI.
    ASSERT_EQ(reg->contacts.size(), 1u);
    EXPECT_EQ(reg->contacts[0]->addr.uri.port, 30280);
    ASSERT_NE(FindParam(reg->contacts[0]->addr.params, "expires"), nullptr);
    EXPECT_EQ(FindParam(reg->contacts[0]->addr.params, "expires")->value, "3600");
    EXPECT_TRUE(reg->contacts[0]->addr.uri.params.empty());
    ASSERT_NE(reg->Find("supported"), nullptr);
    EXPECT_EQ(reg->Find("Supported")->value, "100rel,replaces");

    auto inv = ParseExact(all[1].text);
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->requestUri.port, 5060);
    EXPECT_EQ(inv->from->addr.display, "1001");
    EXPECT_EQ(inv->cseq, 314159u);
    ASSERT_EQ(inv->allows.size(), 4u);
    EXPECT_EQ(inv->allows[0]->method, "UPDATE");
    EXPECT_EQ(inv->allows[3]->method, "INFO");
    ASSERT_TRUE(inv->body && inv->body->contentType);
    EXPECT_EQ(inv->body->contentType->subtype, "sdp");
    EXPECT_EQ(inv->body->text.substr(inv->body->text.size() - 12), "a=sendrecv\r\n");

    auto notify = ParseExact(all[3].text);
    ASSERT_TRUE(notify && notify->subsState);
    EXPECT_EQ(notify->subsState->substate, "active");
    EXPECT_EQ(notify->body->contentType->type, "message");
    EXPECT_EQ(notify->body->contentType->subtype, "sipfrag");

    auto folded = ParseExact(all[4].text);
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->vias[0].port, 5060);
    ASSERT_NE(FindParam(folded->vias[0].params, "branch"), nullptr);
    EXPECT_EQ(folded->cseqMethod, "OPTIONS");
    EXPECT_EQ(folded->contacts[1]->addr.display, "\"Second, one\"");
    EXPECT_EQ(folded->Find("Supported")->value, "replaces");
}

TEST(SipParser, ContentLengthBoundsTheBody) {
    std::string head = "MESSAGE sip:a@192.0.2.1 SIP/2.0\n"
                       "Via: SIP/2.0/UDP 192.0.2.2;branch=z9hG4bKcl\n"
                       "From: <sip:b@192.0.2.2>;tag=1\nTo: <sip:a@192.0.2.1>\n"
                       "Call-ID: cl@192.0.2.2\nCSeq: 1 MESSAGE\n";
    auto shorter = ParseExact(Crlf(head + "Content-Length: 5\n\nhello, and more"));
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->body->text, "hello");
    auto absent = ParseExact(Crlf(head + "\nall of it"));
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->body->text, "all of it");
    EXPECT_FALSE(ParseExact(Crlf(head + "Content-Length: 50\n\nhello")));
    EXPECT_FALSE(ParseExact(Crlf(head + "Content-Length: 99999999999999999999\n\nhello")));
}

// A message cut anywhere is refused: each one states its body's length, so no strict prefix
// passes for a whole message. Each prefix is parsed from an exact-size copy, so ASan sees any
// read past the cut.
TEST(SipParser, EveryPrefixOfAMessageIsHandled) {
    for (const auto& m : RealMessages()) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(ParseExact(m.text));
        for (size_t n = 0; n < m.text.size(); ++n) {
            EXPECT_FALSE(ParseExact(m.text.substr(0, n))) << "cut after " << n << " bytes";
        }
    }
}

TEST(SipParser, HeaderTextsFromOutsideAreChecked) {
    struct Case {
        const char* text;
        bool safe;
    };
    const Case cases[] = {
        {"From:\"MELRO:ZEK_1001\"<sip:1001@192.0.2.10>", true},
        {"From:\"a\\\"b\"<sip:1001@192.0.2.10>", true},
        {"From:\"MELRO:ZEK_1001\r\nVia: x\"<sip:1001@192.0.2.10>", false},
        {"From:<sip:1001@192.0.2.10>\n", false},
        {"From:\"unbalanced<sip:1001@192.0.2.10>", false},
        {"From:<sip:1001@192.0.2.10", false},
        {"From:sip:1001@192.0.2.10>", false},
        {"From:<<sip:1001@192.0.2.10>>", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSafeHeaderText(c.text), c.safe) << c.text;
    }
}

TEST(SipParser, UrisAndNameAddrs) {
    struct Case {
        const char* text;
        bool ok;
        const char* user;
        const char* host;
        int port;
    };
    const Case uris[] = {
        {"sip:1001@192.0.2.10", true, "1001", "192.0.2.10", 0},
        {"sip:192.0.2.10:5070", true, "", "192.0.2.10", 5070},
        {"sips:alice:secret@example.com;transport=tcp?subject=x", true, "alice", "example.com", 0},
        {"sip:user;par=u%40example.net@example.com", true, "user;par=u%40example.net",
         "example.com", 0},
        {"sip:[2001:db8::10]:5060", true, "", "[2001:db8::10]", 5060},
        {"sip:user@host:70000", false, "", "", 0},
        {"sip:us er@host", false, "", "", 0},
        {"sip:user@", false, "", "", 0},
        {"sip:%zzuser@host", false, "", "", 0},
        {"sip:user@ho<st", false, "", "", 0},
        {"tel:+1-201-555-0123", true, "", "", 0},
        {":nothing", false, "", "", 0},
    };
    for (const auto& c : uris) {
        Uri u;
        EXPECT_EQ(ParseUri(c.text, u), c.ok) << c.text;
        if (c.ok && (u.scheme == "sip" || u.scheme == "sips")) {
            EXPECT_EQ(u.user, c.user) << c.text;
            EXPECT_EQ(u.host, c.host) << c.text;
            EXPECT_EQ(u.port, c.port) << c.text;
        }
    }
    EXPECT_EQ(Unescape("sips%3Auser%40example.com"), "sips:user@example.com");
    NameAddr a;
    ASSERT_TRUE(ParseNameAddr("caller<sip:caller@example.com>;tag=323", a));
    EXPECT_EQ(a.display, "caller");
    EXPECT_EQ(FindParam(a.params, "tag")->value, "323");
    EXPECT_FALSE(ParseNameAddr("Bell, Alexander <sip:a.g.bell@example.com>", a));
    EXPECT_FALSE(ParseNameAddr("\"unterminated <sip:x@example.com>", a));
    EXPECT_FALSE(ParseNameAddr("sip:user@example.com?Route=%3Csip:x%3E", a));
}
