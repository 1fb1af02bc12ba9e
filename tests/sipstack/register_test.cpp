// Registration against sipp as the registrar on loopback.
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "sipstack/sipstack.h"
#include "sipstack_peer.h"

using namespace sipstack_test;

namespace {

std::string LocalContact() {
    return std::string(g_sipStackCfg.localUdpAddress) + ":" +
           std::to_string(g_sipStackCfg.localUdpPort);
}

std::string Unbracket(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '<' && c != '>')
            out.push_back(c);
    return out;
}

void SetRegistrar(const std::string& ip, int port) {
    std::snprintf(g_b2buaIp, sizeof g_b2buaIp, "%s", ip.c_str());
    g_b2buaPort = port;
    // The store orders the settings before the SIP thread's next look at the flag.
    g_sipRunning = 1;
}

class RegisterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartStackOnce();
        sink_ = std::make_unique<EventSink>();
    }
    void TearDown() override {
        ZEK_SIPSTACK_StopRegister();
        ZEK_SIPSTACK_WakeStack();
        sink_.reset();
    }
    // What the control's Proc does: processing on, then the REGISTER.
    int Proc() {
        g_sipRunning = 1;
        return ZEK_SIPSTACK_StartRegister();
    }
    std::unique_ptr<EventSink> sink_;
};

struct HeaderCase {
    const char* name;
    const char* ip;
    bool wellKnownPort;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterHeaderTest : public RegisterTest, public ::testing::WithParamInterface<HeaderCase> {};

// The REGISTER's texts, CALLEV_REGISTERED on the 200, and the removal REGISTER of
// StopRegister with its single CALLEV_UNREGISTERED.
TEST_P(RegisterHeaderTest, RegistersAndUnregisters) {
    const HeaderCase& c = GetParam();
    Sipp sipp;
    if (!sipp.Start("registrar.xml", c.wellKnownPort ? 5060 : 0, {}, "", c.ip)) {
        if (c.wellKnownPort && sipp.PortTaken())
            GTEST_SKIP() << "port 5060 of " << c.ip << " is taken";
        FAIL() << sipp.Diagnostics();
    }
    const int port = sipp.Port();
    SetRegistrar(c.ip, port);
    ASSERT_EQ(Proc(), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REGISTERED)) << sipp.Diagnostics();
    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    ASSERT_TRUE(SipPassesDone());
    sink_->Pump();

    // The later Terminated report finds events off: one CALLEV_UNREGISTERED only.
    EXPECT_EQ(sink_->Codes(), (std::vector<int>{CALLEV_REGISTERED, CALLEV_UNREGISTERED}));
    for (const auto& e : sink_->Events()) {
        EXPECT_EQ(e.line, 0);
        EXPECT_EQ(e.text, "");
    }

    auto msgs = sipp.Received();
    ASSERT_EQ(msgs.size(), 2u) << sipp.Diagnostics();
    const std::string ip = c.ip;
    const std::string hostPort = c.wellKnownPort ? ip : ip + ":" + std::to_string(port);
    EXPECT_EQ(msgs[0].firstLine, "REGISTER sip:" + hostPort + " SIP/2.0");
    EXPECT_EQ(Compact(msgs[0].Header("from")), "\"MELRO:ZEK_1001\"<sip:1001@" + ip + ">");
    EXPECT_EQ(Compact(msgs[0].Header("to")), "\"MELRO:ZEK_1001\"<sip:1001@" + hostPort + ">");
    EXPECT_EQ(Unbracket(Compact(msgs[0].Header("contact"))),
              "sip:1001@" + LocalContact() + ";expires=3600");
    EXPECT_NE(msgs[0].Header("supported").find("100rel,replaces"), std::string::npos)
        << msgs[0].Header("supported");
    EXPECT_EQ(msgs[1].firstLine, msgs[0].firstLine);
    EXPECT_EQ(Unbracket(Compact(msgs[1].Header("contact"))),
              "sip:1001@" + LocalContact() + ";expires=0");
}

INSTANTIATE_TEST_SUITE_P(Ports, RegisterHeaderTest,
                         ::testing::Values(HeaderCase{"OtherPort", "127.0.0.1", false},
                                           HeaderCase{"Port5060", "127.0.0.2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DigestCase {
    const char* name;
    const char* realm;
    size_t nonceLength;
};

void PrintTo(const DigestCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterDigestTest : public RegisterTest, public ::testing::WithParamInterface<DigestCase> {};

// A challenge of any realm is answered with the user id and password, and sipp's own digest
// check accepts it; a nonce far longer than 1024 bytes is covered whole.
TEST_P(RegisterDigestTest, AnswersTheChallenge) {
    const DigestCase& c = GetParam();
    std::string nonce;
    for (size_t i = 0; i < c.nonceLength; i++)
        nonce.push_back("0123456789abcdef"[(i * 7 + 3) % 16]);
    Sipp sipp;
    ASSERT_TRUE(sipp.Start(
        WriteScenario("registrar_digest.xml", {{"realm", c.realm}, {"nonce", nonce}}), 0))
        << sipp.Diagnostics();
    int port = sipp.Port();
    SetRegistrar("127.0.0.1", port);
    ASSERT_EQ(Proc(), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REGISTERED)) << sipp.Diagnostics();
    EXPECT_EQ(sink_->Count(CALLEV_UNREGISTERED), 0u);
    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();

    auto msgs = sipp.Received();
    ASSERT_GE(msgs.size(), 2u);
    std::string auth = msgs[1].Header("authorization");
    EXPECT_NE(auth.find("username=\"1001\""), std::string::npos) << auth;
    EXPECT_NE(auth.find(std::string("realm=\"") + c.realm + "\""), std::string::npos) << auth;
}

INSTANTIATE_TEST_SUITE_P(Challenges, RegisterDigestTest,
                         ::testing::Values(DigestCase{"ShortNonce", "zek.test", 24},
                                           DigestCase{"LongNonce", "other-realm", 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

// A registrar that challenges again after the credentials were sent ends the registration:
// one answer per challenge, then the client fails and one CALLEV_UNREGISTERED is posted for
// the loss (the client's Terminated report adds none); no REGISTER loop.
TEST_F(RegisterTest, RepeatedChallengeEndsTheRegistration) {
    Sipp sipp;
    ASSERT_TRUE(sipp.Start("registrar_challenge_again.xml", 0)) << sipp.Diagnostics();
    int port = sipp.Port();
    SetRegistrar("127.0.0.1", port);
    ASSERT_EQ(Proc(), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_UNREGISTERED, 1)) << sipp.Diagnostics();
    EXPECT_EQ(sink_->Count(CALLEV_REGISTERED), 0u);
    EXPECT_EQ(g_regClient.load(), nullptr);
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    EXPECT_EQ(sipp.Received().size(), 2u) << sipp.Diagnostics();
    ASSERT_TRUE(SipPassesDone()); // the Terminated report has come by now
    sink_->Pump();
    EXPECT_EQ(sink_->Count(CALLEV_UNREGISTERED), 1u);
}

// A registrar that challenges every REGISTER, the removal included (sipp checks each digest):
// the removal's client lives on to answer its challenge, so the binding is really removed, and
// StopRegister posts its one CALLEV_UNREGISTERED once that is done.
TEST_F(RegisterTest, RemovalAnswersItsChallenge) {
    Sipp sipp;
    ASSERT_TRUE(sipp.Start("registrar_challenge_every.xml", 0)) << sipp.Diagnostics();
    SetRegistrar("127.0.0.1", sipp.Port());
    ASSERT_EQ(Proc(), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REGISTERED)) << sipp.Diagnostics();
    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    EXPECT_EQ(g_regClient.load(), nullptr);
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    auto msgs = sipp.Received();
    ASSERT_EQ(msgs.size(), 4u) << sipp.Diagnostics();
    EXPECT_NE(msgs[3].Header("authorization").find("username=\"1001\""), std::string::npos)
        << msgs[3].raw;
    EXPECT_NE(msgs[3].Header("contact").find("expires=0"), std::string::npos) << msgs[3].raw;
    EXPECT_EQ(msgs[3].Header("call-id"), msgs[0].Header("call-id"));
    ASSERT_TRUE(SipPassesDone());
    sink_->Pump();
    EXPECT_EQ(sink_->Codes(), (std::vector<int>{CALLEV_REGISTERED, CALLEV_UNREGISTERED}));
}

// StopRegister while the REGISTER is unanswered: the stack refuses the removal on a client
// that is still registering, so nothing more goes out; the client ends all the same.
TEST_F(RegisterTest, StopWhileRegisteringSendsNoRemoval) {
    Sipp sipp;
    ASSERT_TRUE(sipp.Start("registrar_silent.xml", 0)) << sipp.Diagnostics();
    int port = sipp.Port();
    SetRegistrar("127.0.0.1", port);
    ASSERT_EQ(Proc(), 0);
    // The REGISTER is out and unanswered.
    ASSERT_TRUE(testutil::WaitFor([&] { return !sipp.Received().empty(); })) << sipp.Diagnostics();
    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    EXPECT_EQ(g_regClient.load(), nullptr);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_UNREGISTERED, 1));
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    for (const auto& m : sipp.Received())
        EXPECT_EQ(m.Header("contact").find("expires=0"), std::string::npos) << m.raw;
    ASSERT_TRUE(SipPassesDone());
    sink_->Pump();
    EXPECT_EQ(sink_->Codes(), (std::vector<int>{CALLEV_UNREGISTERED}));
}

// A user id with a line break is refused by the header parser: no REGISTER goes out, so the
// text cannot add headers of its own.
TEST_F(RegisterTest, UserIdWithLineBreakSendsNothing) {
    RawPeer registrar;
    SetRegistrar("127.0.0.1", registrar.Port());
    char saved[sizeof g_callLines.regUserId];
    std::memcpy(saved, g_callLines.regUserId, sizeof saved);
    std::snprintf(g_callLines.regUserId, sizeof g_callLines.regUserId, "%s",
                  "1001\r\nX-Injected: 1");
    EXPECT_EQ(Proc(), -1);
    EXPECT_EQ(registrar.Receive(500), "");
    std::memcpy(g_callLines.regUserId, saved, sizeof saved);
}

// The first refresh comes from the timer armed when the SIP thread started (20 s); from then
// on the period is 0.8 x the granted 2 s. Every REGISTER goes on the same client: one Call-ID,
// rising CSeq, one sipp call.
TEST_F(RegisterTest, RefreshesOnTheSameClient) {
    Sipp sipp;
    ASSERT_TRUE(
        sipp.Start(WriteScenario("registrar_refresh.xml", {{"contact", LocalContact()}}), 0))
        << sipp.Diagnostics();
    int port = sipp.Port();
    SetRegistrar("127.0.0.1", port);
    ASSERT_EQ(Proc(), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REGISTERED, 1)) << sipp.Diagnostics();
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REGISTERED, 2, std::chrono::seconds(40)))
        << sipp.Diagnostics();
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REGISTERED, 3, std::chrono::seconds(15)))
        << sipp.Diagnostics();
    std::vector<std::chrono::steady_clock::time_point> at;
    for (const auto& e : sink_->Events())
        if (e.event == CALLEV_REGISTERED)
            at.push_back(e.at);
    EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(1000)); // 1.6 s less the answer times
    EXPECT_EQ(g_regPeriodMs, 1600); // written before the third event was posted

    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    auto msgs = sipp.Received();
    ASSERT_EQ(msgs.size(), 4u) << sipp.Diagnostics();
    int lastCseq = 0;
    for (const auto& m : msgs) {
        EXPECT_EQ(m.Header("call-id"), msgs[0].Header("call-id"));
        int cseq = 0;
        std::sscanf(m.Header("cseq").c_str(), "%d", &cseq);
        EXPECT_GT(cseq, lastCseq);
        lastCseq = cseq;
    }
    EXPECT_TRUE(sink_->WaitForEvent(CALLEV_UNREGISTERED, 1));
}

// A refused registration ends its client with one CALLEV_UNREGISTERED (from the Failed report;
// the client's Terminated report adds none). The next attempt (the refresh timer) makes a new
// client, which sipp sees as a second call with its own Call-ID.
TEST_F(RegisterTest, RefusedRegistrationRetriesWithANewClient) {
    Sipp sipp;
    ASSERT_TRUE(sipp.Start("registrar_reject.xml", 0, {"-m", "2"})) << sipp.Diagnostics();
    int port = sipp.Port();
    SetRegistrar("127.0.0.1", port);
    ASSERT_EQ(Proc(), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_UNREGISTERED, 1)) << sipp.Diagnostics();
    EXPECT_EQ(g_regClient.load(), nullptr);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_UNREGISTERED, 2, std::chrono::seconds(40)))
        << sipp.Diagnostics();
    ASSERT_TRUE(SipPassesDone());
    sink_->Pump();
    EXPECT_EQ(sink_->Count(CALLEV_UNREGISTERED), 2u);
    EXPECT_EQ(sink_->Count(CALLEV_REGISTERED), 0u);
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    auto msgs = sipp.Received();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_NE(msgs[0].Header("call-id"), msgs[1].Header("call-id"));
}

// A REGISTER that cannot be sent (a broadcast address, refused by the socket) fails Proc and
// ends its client; the next attempt uses a new client, which then registers with sipp.
TEST_F(RegisterTest, SendFailureRetriesWithANewClient) {
    SetRegistrar("255.255.255.255", 5060);
    EXPECT_EQ(Proc(), -1);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_UNREGISTERED, 1));
    EXPECT_EQ(g_regClient.load(), nullptr);
    ASSERT_TRUE(SipPassesDone());
    sink_->Pump();
    EXPECT_EQ(sink_->Count(CALLEV_UNREGISTERED), 1u); // one per loss

    Sipp sipp;
    ASSERT_TRUE(sipp.Start("registrar.xml", 0)) << sipp.Diagnostics();
    int port = sipp.Port();
    SetRegistrar("127.0.0.1", port);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REGISTERED, 1, std::chrono::seconds(40)))
        << sipp.Diagnostics();
    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
}

struct AnswerCase {
    const char* name;
    std::string headers; // "{own}" stands for our contact's host and port
    int periodMs;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterAnswerTest : public RegisterTest, public ::testing::WithParamInterface<AnswerCase> {};

// The refresh period from the granted expiry: our own Contact's expires first, then the
// Expires header, then the first Contact; at least 1 s, at most the timer's range.
TEST_P(RegisterAnswerTest, RefreshPeriodFromTheGrant) {
    const AnswerCase& c = GetParam();
    std::string headers = c.headers;
    for (size_t p = headers.find("{own}"); p != std::string::npos; p = headers.find("{own}"))
        headers.replace(p, 5, LocalContact());
    if (headers.empty())
        headers = "Server: sipp";
    Sipp sipp;
    ASSERT_TRUE(
        sipp.Start(WriteScenario("registrar_answer.xml", {{"headers", headers}, {"body", ""}}), 0))
        << sipp.Diagnostics();
    int port = sipp.Port();
    SetRegistrar("127.0.0.1", port);
    ASSERT_EQ(Proc(), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REGISTERED)) << sipp.Diagnostics();
    EXPECT_EQ(g_regPeriodMs, c.periodMs);
    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(
    Grants, RegisterAnswerTest,
    ::testing::Values(AnswerCase{"ExpiresHeader", "Expires: 3600", 2880000},
                      AnswerCase{"OwnContactFirst",
                                 "Contact: <sip:1002@10.9.9.9:5070>;expires=100\n"
                                 "Contact: <sip:1001@{own}>;expires=50\nExpires: 3600",
                                 40000},
                      AnswerCase{"OwnDeviceNotAnotherOfTheSameUser",
                                 "Contact: <sip:1001@10.9.9.9:5070>;expires=100\n"
                                 "Contact: <sip:1001@{own}>;expires=50",
                                 40000},
                      AnswerCase{"FirstContactWithoutExpiresHeader",
                                 "Contact: <sip:1002@10.9.9.9:5070>;expires=100", 80000},
                      AnswerCase{"NoExpiry", "", 20000},
                      AnswerCase{"ZeroExpiry", "Expires: 0", 20000},
                      AnswerCase{"AtLeastOneSecond", "Contact: <sip:1001@{own}>;expires=1", 1000},
                      AnswerCase{"ClampedToTimerRange", "Expires: 3000000", 2147483647}),
    [](const auto& info) { return std::string(info.param.name); });

struct BodyCase {
    const char* name;
    const char* contentType; // null: no body
    size_t length;
    int result;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageBodyTest : public RegisterTest, public ::testing::WithParamInterface<BodyCase> {};

// The SDP body of a received message: copied whole when it fits with its NUL, else refused.
TEST_P(MessageBodyTest, SdpBodyOfAReceivedMessage) {
    const BodyCase& c = GetParam();
    std::string body(c.length, 'v');
    std::string headers =
        c.contentType ? std::string("Content-Type: ") + c.contentType : std::string("Server: sipp");
    Sipp sipp;
    ASSERT_TRUE(sipp.Start(
        WriteScenario("registrar_answer.xml", {{"headers", headers}, {"body", body}}), 0))
        << sipp.Diagnostics();
    int port = sipp.Port();
    SetRegistrar("127.0.0.1", port);
    ASSERT_EQ(Proc(), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_REGISTERED)) << sipp.Diagnostics();

    RvSipMsgHandle msg = nullptr;
    ASSERT_EQ(RvSipRegClientGetReceivedMsg(g_regClient.load(), &msg), 0);
    char buffer[ZEK_SDP_TEXT_SIZE + 8];
    std::memset(buffer, 'G', sizeof buffer);
    EXPECT_EQ(ZEK_SIPSTACK_GetMsgSdpStr(msg, ZEK_SDP_TEXT_SIZE, buffer), c.result);
    if (c.result == 0)
        EXPECT_EQ(std::string(buffer), body);
    else
        EXPECT_STREQ(buffer, "");
    EXPECT_EQ(std::string(buffer + ZEK_SDP_TEXT_SIZE, 8), std::string(8, 'G'));

    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Bodies, MessageBodyTest,
                         ::testing::Values(BodyCase{"Sdp499", "application/sdp", 499, 0},
                                           BodyCase{"Sdp500", "application/sdp", 500,
                                                    RV_ERROR_INSUFFICIENT_BUFFER},
                                           BodyCase{"DtmfRelay", "application/dtmf-relay", 20, -10},
                                           BodyCase{"NoBody", nullptr, 0, -10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StopRegister, WithoutClientOrEvents) {
    EventSink sink;
    g_regClient = nullptr;
    g_sipEventsEnabled = 0;
    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    g_sipEventsEnabled = 1;
    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    EXPECT_EQ(g_sipEventsEnabled.load(), 0);
    // StopRegister posts on the caller's thread: what it posted is queued already.
    sink.Pump();
    EXPECT_TRUE(sink.Events().empty());
}

} // namespace
