// Stack construction, the timer instance and the select pass on the calling thread, message
// and header access, texts handed in, digest building.
#include "sipkit/auth/digest.h"
#include "sipkit/engine/handles.h"
#include "sipkit/msg/message.h"
#include "sipkit/sipkit.h"
#include "sipmsg.h"
#include "system/md5.h"

#include <gtest/gtest.h>

#include "port/net.h"
#include <cstring>
#include <thread>

using sipkit_test::Crlf;
using sipkit_test::LoopbackCfg;

namespace {

// Wraps the C-style hash call: 32 hex digits plus the closing NUL fill the 33 bytes. The input
// goes over as a C string without a length, so text after an embedded NUL would not be hashed.
std::string Md5(const std::string& s) {
    char out[33];
    MD5_String(s.c_str(), out);
    return out;
}

} // namespace

TEST(SipStack, DefaultsAndTheWorkingConfiguration) {
    RvSipStackCfg cfg;
    // The size argument must match the structure exactly; one byte less is refused.
    EXPECT_EQ(RvSipStackInitCfg(sizeof cfg - 1, &cfg), RV_ERROR_BADPARAM);
    ASSERT_EQ(RvSipStackInitCfg(sizeof cfg, &cfg), RV_OK);
    EXPECT_STREQ(cfg.localUdpAddress, "0.0.0.0");
    EXPECT_EQ(cfg.retransmissionT1, 500);
    EXPECT_EQ(cfg.retransmissionT2, 4000);
    EXPECT_EQ(cfg.retransmissionT4, 5000);
    EXPECT_EQ(cfg.tcpEnabled, RV_FALSE);
    EXPECT_EQ(cfg.manualAckOn2xx, RV_FALSE);
    EXPECT_EQ(cfg.addSupportedListToMsg, RV_TRUE);
    EXPECT_STREQ(cfg.outboundProxyIpAddress, "");

    // Every address, any port: the record comes back with the host's address and the port.
    cfg.localUdpPort = 0;
    RvSipStackHandle stack = nullptr;
    // Construction writes the bound address and port back into cfg, so it is an output as well as
    // an input, and the checks below read it after the call.
    ASSERT_EQ(RvSipStackConstruct(sizeof cfg, &cfg, &stack), RV_OK);
    EXPECT_STRNE(cfg.localUdpAddress, "0.0.0.0");
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, cfg.localUdpAddress, &a), 1) << cfg.localUdpAddress;
    EXPECT_NE(cfg.localUdpPort, 0);

    // The port is taken now.
    RvSipStackCfg again;
    RvSipStackInitCfg(sizeof again, &again);
    again.localUdpPort = cfg.localUdpPort;
    // Starts as a non-null dummy so that the check below proves a failed construction sets the
    // handle to null, rather than merely leaving it alone.
    RvSipStackHandle second = reinterpret_cast<RvSipStackHandle>(1);
    EXPECT_LT(RvSipStackConstruct(sizeof again, &again, &second), 0);
    EXPECT_EQ(second, nullptr);

    // Handler tables are taken only with their own size.
    RvSipRegClientMgrHandle regMgr = nullptr;
    RvSipCallLegMgrHandle callMgr = nullptr;
    RvSipAuthenticatorHandle auth = nullptr;
    RvSipSubsMgrHandle subsMgr = nullptr;
    ASSERT_EQ(RvSipStackGetRegClientMgrHandle(stack, &regMgr), RV_OK);
    ASSERT_EQ(RvSipStackGetCallLegMgrHandle(stack, &callMgr), RV_OK);
    ASSERT_EQ(RvSipStackGetAuthenticatorHandle(stack, &auth), RV_OK);
    ASSERT_EQ(RvSipStackGetSubsMgrHandle(stack, &subsMgr), RV_OK);
    RvSipRegClientEvHandlers reg{};
    RvSipCallLegEvHandlers call{};
    RvSipAuthenticatorEvHandlers ah{};
    RvSipSubsEvHandlers sh{};
    // Four bytes too many are refused, then the exact size is accepted. The tables are all zero,
    // so leaving every handler unset is allowed.
    EXPECT_EQ(RvSipRegClientMgrSetEvHandlers(regMgr, &reg, sizeof reg + 4), RV_ERROR_BADPARAM);
    EXPECT_EQ(RvSipRegClientMgrSetEvHandlers(regMgr, &reg, sizeof reg), RV_OK);
    EXPECT_EQ(RvSipCallLegMgrSetEvHandlers(callMgr, &call, sizeof call), RV_OK);
    EXPECT_EQ(RvSipAuthenticationSetEventHandlers(auth, &ah, sizeof ah), RV_OK);
    EXPECT_EQ(RvSipSubsMgrSetEvHandlers(subsMgr, &sh, sizeof sh), RV_OK);
    EXPECT_EQ(RvSipStackDestruct(stack), RV_OK);
    // A handle kept past destruction is recognised and reported as invalid.
    EXPECT_EQ(RvSipStackGetRegClientMgrHandle(stack, &regMgr), RV_ERROR_INVALID_HANDLE);
}

TEST(SipStack, RefusesWhatItDoesNotSupport) {
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*change)(RvSipStackCfg&);
    };
    const Case cases[] = {
        {"tcp", [](RvSipStackCfg& c) { c.tcpEnabled = RV_TRUE; }},
        {"threads", [](RvSipStackCfg& c) { c.numberOfProcessingThreads = 2; }},
        {"outbound proxy",
         [](RvSipStackCfg& c) { std::strcpy(c.outboundProxyIpAddress, "1.2.3.4"); }},
        {"T2 below T1", [](RvSipStackCfg& c) { c.retransmissionT2 = 100; }},
        {"bad address", [](RvSipStackCfg& c) { std::strcpy(c.localUdpAddress, "host name"); }},
        {"CRLF in the extension list",
         [](RvSipStackCfg& c) { std::strcpy(c.supportedExtensionList, "100rel\r\nX: y"); }},
    };
    for (const auto& c : cases) {
        // A fresh working configuration for each case, so the one field changed is the sole reason
        // for the refusal. A new case should likewise change one thing.
        RvSipStackCfg cfg = LoopbackCfg();
        c.change(cfg);
        RvSipStackHandle stack = nullptr;
        EXPECT_LT(RvSipStackConstruct(sizeof cfg, &cfg, &stack), 0) << c.name;
        EXPECT_EQ(stack, nullptr) << c.name;
    }
}

namespace {

struct Fired {
    TIMER_NodeHandle node;
    RvUint32 context;
    std::thread::id thread;
};
// Timer callbacks are plain functions that get a node and a context number, with no pointer to
// test state, so the results are collected in a global. The timer test clears it before arming
// anything and then reads it by index in firing order.
std::vector<Fired> g_fired;

void OnTimer(TIMER_NodeHandle node, RvUint32 context) {
    g_fired.push_back({node, context, std::this_thread::get_id()});
}

} // namespace

TEST(SipStack, TimerInstanceFiresOneShotTimersInThePassesOfItsThread) {
    // The pass takes no handle and finds its stack through the calling thread. This check
    // therefore relies on earlier tests having destructed the stacks they made on this thread.
    EXPECT_LT(SELI_Select(), 0); // no stack belongs to this thread yet
    RvSipStackCfg cfg = LoopbackCfg();
    RvSipStackHandle stack = nullptr;
    ASSERT_EQ(RvSipStackConstruct(sizeof cfg, &cfg, &stack), RV_OK);
    RV_LOG_Handle log = nullptr;
    SELI_Handle seli = nullptr;
    ASSERT_EQ(RvSipStackGetLogHandle(stack, &log), RV_OK);
    ASSERT_EQ(RvSipStackGetSeliHandle(stack, &seli), RV_OK);
    // The order matters: construct, attach to the select instance, set the configuration, then
    // init. Init is refused in between to show that it checks for the earlier steps.
    TIMER_Handle timers = TIMER_Construct(log);
    ASSERT_NE(timers, nullptr);
    EXPECT_EQ(TIMER_Init(timers), RV_ERROR_ILLEGAL_ACTION); // not attached and configured
    ASSERT_EQ(TIMER_AttachToSeli(timers, seli), RV_OK);
    // The first number is the capacity in nodes, which the refused third timer below confirms. The
    // rest of the test has to release nodes at the right moments to stay within it.
    ASSERT_EQ(TIMER_SetConfig(timers, 2, 1), RV_OK);
    ASSERT_EQ(TIMER_Init(timers), RV_OK);

    g_fired.clear();
    RvThreadId me = RvThreadCurrentId();
    // The slower timer is set first and the immediate one second, so firing in order of expiry
    // gives contexts 8, 7, while firing in order of creation would give 7, 8.
    TIMER_NodeHandle a = TIMER_SetOnThread(timers, OnTimer, 7, 30, me);
    TIMER_NodeHandle b = TIMER_SetOnThread(timers, OnTimer, 8, 0, me);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(TIMER_SetOnThread(timers, OnTimer, 9, 0, me), nullptr); // room for two
    // A pass can succeed without any timer being due, so passes are repeated until the count is
    // reached; a failing pass ends the test.
    while (g_fired.size() < 2) {
        ASSERT_EQ(SELI_Select(), RV_OK);
    }
    EXPECT_EQ(g_fired[0].node, b);
    EXPECT_EQ(g_fired[0].context, 8u);
    EXPECT_EQ(g_fired[1].node, a);
    EXPECT_EQ(g_fired[1].context, 7u);
    EXPECT_EQ(g_fired[1].thread, std::this_thread::get_id());
    // Fired nodes keep their room until released; releasing twice is harmless.
    EXPECT_EQ(TIMER_SetOnThread(timers, OnTimer, 9, 0, me), nullptr);
    TIMER_Release(a);
    TIMER_Release(a);
    // Takes the place that releasing a made free. Its thread id differs from the caller's, so it
    // stays armed and occupies one of the two places until it is released near the end.
    TIMER_NodeHandle c = TIMER_SetOnThread(timers, OnTimer, 10, 0, me + 1000); // another thread
    ASSERT_NE(c, nullptr);
    // With c still holding a place, b has to be released before d can be set.
    TIMER_Release(b);
    TIMER_NodeHandle d = TIMER_SetOnThread(timers, OnTimer, 11, 0, me);
    ASSERT_NE(d, nullptr);
    while (g_fired.size() < 3) {
        ASSERT_EQ(SELI_Select(), RV_OK);
    }
    // Timer c was set earlier with the same delay of 0, so context 10 would be expected at this
    // index if passes ignored the owning thread.
    EXPECT_EQ(g_fired[2].context, 11u);
    TIMER_Release(d);
    // The longer delay gives c many more passes in which it could wrongly fire before this one is
    // recorded.
    TIMER_NodeHandle g = TIMER_SetOnThread(timers, OnTimer, 14, 60, me);
    while (g_fired.size() < 4) {
        ASSERT_EQ(SELI_Select(), RV_OK);
    }
    EXPECT_EQ(g_fired[3].context, 14u); // the other thread's timer (10) never fired here
    TIMER_Release(g);
    // A released armed timer never fires.
    TIMER_NodeHandle e = TIMER_SetOnThread(timers, OnTimer, 12, 20, me);
    TIMER_Release(e);
    // Has to come before f is set, so that the capacity of two is not in doubt; it also ends the
    // wait of the other thread's timer.
    TIMER_Release(c);
    TIMER_NodeHandle f = TIMER_SetOnThread(timers, OnTimer, 13, 40, me);
    while (g_fired.size() < 5) {
        ASSERT_EQ(SELI_Select(), RV_OK);
    }
    EXPECT_EQ(g_fired[4].context, 13u);
    TIMER_Release(f);

    // The wake-up datagram is no SIP message: a pass takes it and reports nothing.
    sipkit_test::SendWakeUp(cfg.localUdpPort);
    EXPECT_EQ(SELI_Select(), RV_OK);
    // The timers go before the stack, because they are attached to its select instance and were
    // constructed with its log handle.
    TIMER_Destruct(timers);
    EXPECT_EQ(RvSipStackDestruct(stack), RV_OK);
}

namespace {

// A handle of a part that belongs to no stack, kept alive by `owner`.
template <typename H, typename T> H Loose(const std::shared_ptr<T>& owner, sipkit::PartKind kind) {
    // The null argument means no stack. H is named by the caller and has to agree with kind, for
    // example RvSipMsgHandle with PartKind::Msg; the template does not tie the two together.
    return sipkit::HandleOfPart<H>(nullptr, owner, owner.get(), kind);
}

// Builds an INVITE whose fixed parts serve several tests: a From with a tag, a To without one, and
// two Contacts of which one has expires and a user. Changing these lines changes what those tests
// expect.
std::shared_ptr<sipkit::Message> Msg(const std::string& body, const char* contentType) {
    std::string text = "INVITE sip:2002@192.0.2.10 SIP/2.0\n"
                       "Via: SIP/2.0/UDP 192.0.2.20;branch=z9hG4bKacc\n"
                       "From: \"Caller\" <sip:1001@192.0.2.10>;tag=f1\n"
                       "To: <sip:" +
                       std::string(50, 'u') +
                       "@192.0.2.10>\n"
                       "Call-ID: access@192.0.2.20\nCSeq: 1 INVITE\n"
                       "Contact: <sip:1001@192.0.2.20:30280>;expires=60\n"
                       "Contact: <sip:192.0.2.21>\n";
    // Null leaves the header out altogether, which is how a message without a body object is made.
    if (contentType != nullptr) {
        text += std::string("Content-Type: ") + contentType + "\n";
    }
    text += "Content-Length: " + std::to_string(body.size()) + "\n\n";
    // The body is appended after the line-end conversion, so its bytes stay as given and
    // Content-Length, taken from body.size(), remains exact. The result can be null, so callers
    // assert on it where a parse failure would matter.
    return sipkit::ParseMessage(Crlf(text) + body);
}

RvSipMsgHandle H(const std::shared_ptr<sipkit::Message>& m) {
    return Loose<RvSipMsgHandle>(m, sipkit::PartKind::Msg);
}

} // namespace

TEST(SipMessageAccess, BodyTextIsCopiedOnlyWhole) {
    struct Case {
        size_t bodyLen;
        RvUint bufferLen;
        RvStatus status;
    };
    // The buffer length counts body bytes alone, with no room for a NUL: 499 bytes fit in 499, 500
    // do not. An empty body fits even in a length of 0.
    const Case cases[] = {{499, 499, RV_OK},
                          {500, 499, RV_ERROR_INSUFFICIENT_BUFFER},
                          {0, 0, RV_OK},
                          {1, 0, RV_ERROR_INSUFFICIENT_BUFFER},
                          {4000, 5000, RV_OK}};
    for (const auto& c : cases) {
        std::string body(c.bodyLen, 'x');
        auto m = Msg(body, "application/sdp");
        ASSERT_TRUE(m);
        RvSipBodyHandle b = RvSipMsgGetBodyObject(H(m));
        // An empty body with a Content-Type still yields a body object, as the zero-length case
        // shows; without the header, as in the last check of this test, there is none.
        ASSERT_NE(b, nullptr);
        // One byte more than the length passed on, so buf[0] exists even for a length of 0. The
        // '#' filling shows whether a refused call wrote anything.
        std::vector<char> buf(c.bufferLen + 1, '#');
        RvUint len = 0;
        EXPECT_EQ(RvSipBodyGetBodyStr(b, buf.data(), c.bufferLen, &len), c.status) << c.bodyLen;
        if (c.status == RV_OK) {
            // Compared through the returned length, since no terminator is promised.
            EXPECT_EQ(std::string(buf.data(), len), body);
        } else {
            EXPECT_EQ(buf[0], '#'); // nothing copied
        }
    }
    auto dtmf = Msg("Signal=5\r\nDuration=250\r\n", "application/dtmf-relay");
    auto sdp = Msg("v=0\r\n", "application/SDP");
    auto none = Msg("", nullptr);
    EXPECT_EQ(RvSipContentTypeHeaderGetMediaSubType(
                  RvSipBodyGetContentType(RvSipMsgGetBodyObject(H(dtmf)))),
              RVSIP_MEDIASUBTYPE_OTHER);
    // The type was given as "application/SDP", so the subtype is recognised regardless of case;
    // dtmf-relay above falls back to OTHER.
    EXPECT_EQ(RvSipContentTypeHeaderGetMediaSubType(
                  RvSipBodyGetContentType(RvSipMsgGetBodyObject(H(sdp)))),
              RVSIP_MEDIASUBTYPE_SDP);
    EXPECT_EQ(RvSipMsgGetBodyObject(H(none)), nullptr);
}

TEST(SipMessageAccess, UrlUserIsCopiedWholeWithItsNul) {
    auto m = Msg("", nullptr);
    ASSERT_TRUE(m);
    char buf[64];
    RvUint len = 0;
    RvSipAddressHandle from = RvSipPartyHeaderGetAddrSpec(RvSipMsgGetFromHeader(H(m)));
    ASSERT_EQ(RvSipAddrUrlGetUser(from, buf, 50, &len), RV_OK);
    EXPECT_STREQ(buf, "1001");
    // The length includes the NUL: four characters of "1001" plus one. This differs from the body
    // copy, which counts no terminator.
    EXPECT_EQ(len, 5u);
    // A 50-character user needs 51 bytes.
    RvSipAddressHandle to = RvSipPartyHeaderGetAddrSpec(RvSipMsgGetToHeader(H(m)));
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(RvSipAddrUrlGetUser(to, buf, 50, &len), RV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(RvSipAddrUrlGetUser(to, buf, 51, &len), RV_OK);
    EXPECT_EQ(std::strlen(buf), 50u);
    // The second Contact has no user part.
    RvSipHeaderListElemHandle elem = nullptr;
    auto c1 = static_cast<RvSipContactHeaderHandle>(
        RvSipMsgGetHeaderByType(H(m), RVSIP_HEADERTYPE_CONTACT, RVSIP_FIRST_HEADER, &elem));
    auto c2 = static_cast<RvSipContactHeaderHandle>(
        RvSipMsgGetHeaderByType(H(m), RVSIP_HEADERTYPE_CONTACT, RVSIP_NEXT_HEADER, &elem));
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(RvSipMsgGetHeaderByType(H(m), RVSIP_HEADERTYPE_CONTACT, RVSIP_NEXT_HEADER, &elem),
              nullptr);
    EXPECT_EQ(RvSipAddrUrlGetUser(RvSipContactHeaderGetAddrSpec(c2), buf, 50, &len),
              RV_ERROR_NOT_FOUND);
    RvUint32 expires = 0;
    EXPECT_EQ(RvSipExpiresHeaderGetDeltaSeconds(RvSipContactHeaderGetExpires(c1), &expires), RV_OK);
    EXPECT_EQ(expires, 60u);
    EXPECT_EQ(RvSipContactHeaderGetExpires(c2), nullptr);
    // The expires parameter of a Contact is not reported as an Expires header of the message.
    EXPECT_EQ(RvSipMsgGetHeaderByType(H(m), RVSIP_HEADERTYPE_EXPIRES, RVSIP_FIRST_HEADER, &elem),
              nullptr);
    char tag[8];
    EXPECT_EQ(RvSipPartyHeaderGetTag(RvSipMsgGetFromHeader(H(m)), tag, sizeof tag, &len), RV_OK);
    EXPECT_STREQ(tag, "f1");
    // A missing tag is reported as not found, not as an empty string.
    EXPECT_EQ(RvSipPartyHeaderGetTag(RvSipMsgGetToHeader(H(m)), tag, sizeof tag, &len),
              RV_ERROR_NOT_FOUND);
}

TEST(SipMessageAccess, BodyContentTypeAndHeadersGoIntoTheMessage) {
    auto owned = std::make_shared<sipkit::Message>();
    sipkit::Message& m = *owned;
    m.request = true;
    m.method = "NOTIFY";
    RvSipMsgHandle h = H(owned);
    // The line break would start a header of its own in the encoded message, so the value is
    // refused. Accepted values follow the refused ones, and the encoded text at the end shows what
    // was kept.
    EXPECT_EQ(RvSipMsgSetContentTypeHeader(h, "application/sdp\r\nX-Injected: 1"),
              RV_ERROR_BADPARAM);
    EXPECT_EQ(RvSipMsgSetContentTypeHeader(h, "not a type"), RV_ERROR_BADPARAM);
    ASSERT_EQ(RvSipMsgSetContentTypeHeader(h, "application/sdp"), RV_OK);
    ASSERT_EQ(RvSipMsgSetBody(h, "v=0\r\n"), RV_OK);
    RvSipSubscriptionStateHeaderHandle ss = nullptr;
    ASSERT_EQ(RvSipSubscriptionStateHeaderConstructInMsg(h, RV_TRUE, &ss), RV_OK);
    ASSERT_EQ(RvSipSubscriptionStateHeaderSetSubstate(ss, RVSIP_SUBSCRIPTION_SUBSTATE_TERMINATED,
                                                      nullptr),
              RV_OK);
    // A refused state text leaves the earlier one in place: the encoded message still says
    // terminated.
    EXPECT_EQ(
        RvSipSubscriptionStateHeaderSetSubstate(ss, RVSIP_SUBSCRIPTION_SUBSTATE_OTHER, "x\r\ny"),
        RV_ERROR_BADPARAM);
    RvSipAllowHeaderHandle allow = nullptr;
    ASSERT_EQ(RvSipAllowHeaderConstructInMsg(h, RV_FALSE, &allow), RV_OK);
    ASSERT_EQ(RvSipAllowHeaderParseValue(allow, "UPDATE"), RV_OK);
    // Same rule for Allow: the rejected value does not disturb UPDATE, which is found in the
    // output below.
    EXPECT_EQ(RvSipAllowHeaderParseValue(allow, "INFO\r\nX: y"), RV_ERROR_BADPARAM);
    std::string text = sipkit::EncodeMessage(m);
    EXPECT_NE(text.find("Content-Type: application/sdp\r\n"), std::string::npos);
    // No call here sets a length; the encoder derives 5 from the body "v=0" plus CR and LF, and
    // puts it last, directly before the blank line.
    EXPECT_NE(text.find("Content-Length: 5\r\n\r\nv=0\r\n"), std::string::npos);
    EXPECT_NE(text.find("Subscription-State: terminated\r\n"), std::string::npos);
    EXPECT_NE(text.find("Allow: UPDATE\r\n"), std::string::npos);
}

TEST(SipMessageAccess, HeaderTextsAreParsedNeverSpliced) {
    auto party = std::make_shared<sipkit::PartyHeader>();
    auto hp = Loose<RvSipPartyHeaderHandle>(party, sipkit::PartKind::Party);
    struct Case {
        const char* text;
        RvBool to;
        RvStatus status;
    };
    // The flag selects the header name the text must begin with, so a From text parsed as To
    // fails. The other refusals are line breaks inside or after the value, an unclosed quote, a
    // missing closing bracket and a space in the user. Angle brackets within the quoted name are
    // harmless, as the last case shows.
    const Case parties[] = {
        {"From:\"MELRO:ZEK_1001\"<sip:1001@192.0.2.10>", RV_FALSE, RV_OK},
        {"To:\"MELRO:ZEK_1001\"<sip:1001@192.0.2.10:5070>", RV_TRUE, RV_OK},
        {"From:\"MELRO:ZEK_1001\"<sip:1001@192.0.2.10>", RV_TRUE, RV_ERROR_BADPARAM},
        {"From:\"MELRO:ZEK_10\r\nVia: evil\"<sip:10@192.0.2.10>", RV_FALSE, RV_ERROR_BADPARAM},
        {"From:\"MELRO:ZEK_10\"<sip:10@192.0.2.10>\r\nX: y", RV_FALSE, RV_ERROR_BADPARAM},
        {"From:\"MELRO:ZEK_10<sip:10@192.0.2.10>", RV_FALSE, RV_ERROR_BADPARAM},
        {"From:\"MELRO:ZEK_10\"<sip:10@192.0.2.10", RV_FALSE, RV_ERROR_BADPARAM},
        {"From:\"MELRO:ZEK_a b\"<sip:a b@192.0.2.10>", RV_FALSE, RV_ERROR_BADPARAM},
        {"From:\"MELRO:ZEK_<x>\"<sip:x@192.0.2.10>", RV_FALSE, RV_OK},
    };
    for (const auto& c : parties) {
        EXPECT_EQ(RvSipPartyHeaderParse(hp, c.to, c.text), c.status) << c.text;
    }
    auto ownedContact = std::make_shared<sipkit::ContactHeader>();
    sipkit::ContactHeader& contact = *ownedContact;
    auto hc = Loose<RvSipContactHeaderHandle>(ownedContact, sipkit::PartKind::Contact);
    EXPECT_EQ(RvSipContactHeaderParse(hc, "Contact:sip:1001@192.0.2.20:30280;expires=3600"), RV_OK);
    // One handle holds one contact, so a comma-separated list is refused, as is a second header
    // line.
    EXPECT_EQ(RvSipContactHeaderParse(hc, "Contact:sip:a@h, sip:b@h"), RV_ERROR_BADPARAM);
    EXPECT_EQ(RvSipContactHeaderParse(hc, "Contact:sip:1001@h\r\nContact:sip:x@y"),
              RV_ERROR_BADPARAM);
    EXPECT_EQ(RvSipContactHeaderParse(hc, "Contact:sip:1001@192.0.2.20:30280;expires=0"), RV_OK);
    // The handle still held expires=3600 from the first parse. Finding 0 shows that a new parse
    // does not add its parameters behind the old ones.
    EXPECT_EQ(sipkit::FindParam(contact.addr.params, "expires")->value, "0"); // replaced
    auto ownedUri = std::make_shared<sipkit::Uri>();
    sipkit::Uri& uri = *ownedUri;
    // The scheme set beforehand decides what the parse accepts, hence the refusal of the tel text
    // below.
    uri.scheme = "sip";
    auto ha = Loose<RvSipAddressHandle>(ownedUri, sipkit::PartKind::Address);
    EXPECT_EQ(RvSipAddrParse(ha, "sip:192.0.2.10:5070"), RV_OK);
    EXPECT_EQ(uri.port, 5070);
    EXPECT_EQ(RvSipAddrParse(ha, "sip:192.0.2.10 SIP/2.0\r\nX: y"), RV_ERROR_BADPARAM);
    EXPECT_EQ(RvSipAddrParse(ha, "tel:+123"), RV_ERROR_BADPARAM); // a SIP URL was asked for
    // A bare URL is expected here; the bracketed form belongs to party and contact headers.
    EXPECT_EQ(RvSipAddrParse(ha, "<sip:x@y>"), RV_ERROR_BADPARAM);
}

TEST(SipDigest, ChallengesThatCanBeAnswered) {
    struct Case {
        const char* value;
        bool ok;
        bool qop;
        bool stale;
    };
    // An offer of "auth,auth-int" is usable because auth is among the choices, while auth-int
    // alone is not. No qop at all is also fine. Scheme, algorithm and stale value are matched
    // without regard to case; a missing nonce, another scheme or SHA-256 makes the challenge
    // unanswerable.
    const Case cases[] = {
        {"Digest realm=\"r\", nonce=\"n\"", true, false, false},
        {"Digest realm=\"r\",nonce=\"n\",qop=\"auth,auth-int\",algorithm=md5", true, true, false},
        {"digest realm=\"r\", nonce=\"n\", stale=TRUE", true, false, true},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", false, false, false},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", false, false, false},
        {"Digest realm=\"r\"", false, false, false},
        {"Basic realm=\"r\"", false, false, false},
        {"Digest", false, false, false},
    };
    for (const auto& c : cases) {
        sipkit::Challenge ch;
        EXPECT_EQ(sipkit::ParseChallenge(c.value, ch), c.ok) << c.value;
        // The parsed fields are checked only after success; nothing is assumed about them when the
        // parse fails.
        if (c.ok) {
            EXPECT_EQ(ch.qopAuth, c.qop) << c.value;
            EXPECT_EQ(ch.stale, c.stale) << c.value;
        }
    }
}

TEST(SipDigest, CoversItsWholeInputHoweverLong) {
    sipkit::Challenge ch;
    ch.realm = "sipkit.test";
    ch.nonce = std::string(5000, 'n'); // a server's nonce far beyond any fixed buffer
    ch.qopAuth = true;
    size_t longest = 0;
    // The hash is passed in as a function, which lets the test note the longest input it is given.
    // The optional return leaves room for a hash that fails.
    sipkit::Md5Fn md5 = [&](const std::string& s) -> std::optional<std::string> {
        longest = std::max(longest, s.size());
        return Md5(s);
    };
    auto cred =
        sipkit::BuildCredentials(ch, "REGISTER", "sip:192.0.2.10", "1001", "secret", "c0ffee", md5);
    ASSERT_TRUE(cred);
    // The response input is 32 digits, a colon, the 5000-byte nonce, 22 characters of count,
    // client nonce and qop with their colons, and 32 digits: 5087 bytes. A truncated nonce would
    // stay below the limit.
    EXPECT_GT(longest, 5000u);
    std::string ha1 = Md5("1001:sipkit.test:secret");
    std::string ha2 = Md5("REGISTER:sip:192.0.2.10");
    // Worked out here independently of the code under test, with the qop form of the digest: first
    // use of the nonce, so count 00000001, and the client nonce c0ffee handed in above.
    std::string expected = Md5(ha1 + ":" + ch.nonce + ":00000001:c0ffee:auth:" + ha2);
    EXPECT_NE(cred->find("response=\"" + expected + "\""), std::string::npos);
    EXPECT_NE(cred->find("nc=00000001"), std::string::npos);

    // A user id that would break the header is refused; quotes are escaped.
    EXPECT_FALSE(sipkit::BuildCredentials(ch, "REGISTER", "sip:h", "10\r\n01", "p", "c", md5));
    auto quoted = sipkit::BuildCredentials(ch, "REGISTER", "sip:h", "a\"b", "p", "c", md5);
    ASSERT_TRUE(quoted);
    EXPECT_NE(quoted->find("username=\"a\\\"b\""), std::string::npos);
    // A hash that is no digest fails the whole answer.
    sipkit::Md5Fn broken = [](const std::string&) -> std::optional<std::string> { return "zz"; };
    EXPECT_FALSE(sipkit::BuildCredentials(ch, "REGISTER", "sip:h", "u", "p", "c", broken));
}

TEST(SipDigest, PagesAreBounded) {
    // Pages are reached only through the authenticator handlers; check the copy-out bounds.
    struct PageLike {
        std::string data;
    } page{"abc"};
    auto hp = reinterpret_cast<HPAGE>(&page);
    // Zeroed so that the three bytes copied first are followed by a NUL and can be compared as a
    // string.
    char out[8] = {};
    EXPECT_EQ(RPOOL_CopyToExternal(nullptr, hp, 0, out, 3), RV_OK);
    EXPECT_STREQ(out, "abc");
    // Offset 1 plus 3 bytes would end at 4, past the 3 bytes in the page. The copy is refused as a
    // whole, not shortened; a negative offset is refused too.
    EXPECT_EQ(RPOOL_CopyToExternal(nullptr, hp, 1, out, 3), RV_ERROR_BADPARAM);
    EXPECT_EQ(RPOOL_CopyToExternal(nullptr, hp, -1, out, 1), RV_ERROR_BADPARAM);
    RvInt32 offset = -1;
    // The count of 3 includes the NUL of "de". The returned offset is where the new bytes begin,
    // the old size of 3, so copying 3 bytes from there ends exactly at the new size of 6.
    EXPECT_EQ(RPOOL_AppendFromExternal(nullptr, hp, "de", 3, &offset), RV_OK);
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(RPOOL_CopyToExternal(nullptr, hp, 3, out, 3), RV_OK);
    EXPECT_STREQ(out, "de");
}
