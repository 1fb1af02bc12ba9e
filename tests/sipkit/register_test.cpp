// Register client against sipp as the registrar on loopback.
#include "harness.h"
#include "sipkit/msg/message.h"
#include "system/md5.h"

#include <gtest/gtest.h>

using namespace sipkit_test;

namespace {

// The REGISTER requests the stack sent, parsed; retransmissions (a CSeq seen before) are left
// out unless asked for, since a slow machine may see some.
std::vector<std::unique_ptr<sipkit::Message>> SentRegisters(KitHarness& kit,
                                                            bool retransmissions = false) {
    std::vector<std::unique_ptr<sipkit::Message>> out;
    for (const auto& text : kit.SentMessages()) {
        auto m = sipkit::ParseMessage(text);
        if (!m || !m->request || m->method != "REGISTER") {
            continue;
        }
        bool again = !out.empty() && out.back()->cseq == m->cseq;
        if (retransmissions || !again) {
            out.push_back(std::move(m));
        }
    }
    return out;
}

uint32_t ContactExpires(RvSipMsgHandle msg) {
    RvSipHeaderListElemHandle elem = nullptr;
    auto contact = static_cast<RvSipContactHeaderHandle>(
        RvSipMsgGetHeaderByType(msg, RVSIP_HEADERTYPE_CONTACT, RVSIP_FIRST_HEADER, &elem));
    RvUint32 v = 0;
    if (contact == nullptr ||
        RvSipExpiresHeaderGetDeltaSeconds(RvSipContactHeaderGetExpires(contact), &v) != RV_OK) {
        return 0;
    }
    return v;
}

class RegisterWithSipp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kit.Start());
        port = testutil::FreeUdpPort();
    }

    void Begin(const std::string& scenario) {
        ASSERT_TRUE(StartSipp(sipp, scenario, port)) << sipp.ReadLog();
        ASSERT_EQ(kit.Register(port, &client), RV_OK);
    }

    void ExpectSippSucceeded() {
        std::string log;
        EXPECT_EQ(FinishSipp(sipp, &log), 0) << log;
    }

    KitHarness kit;
    testutil::ChildProcess sipp;
    int port = 0;
    RvSipRegClientHandle client = nullptr;
};

} // namespace

TEST_F(RegisterWithSipp, GrantedExpiryAndRefreshOnTheSameCallId) {
    ASSERT_NO_FATAL_FAILURE(Begin("reg_refresh.xml"));
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_REGISTERED));
    RvSipMsgHandle msg = nullptr;
    ASSERT_EQ(RvSipRegClientGetReceivedMsg(client, &msg), RV_OK);
    EXPECT_EQ(RvSipMsgGetStatusCode(msg), 200);
    RvSipHeaderListElemHandle elem = nullptr;
    auto expires = static_cast<RvSipExpiresHeaderHandle>(
        RvSipMsgGetHeaderByType(msg, RVSIP_HEADERTYPE_EXPIRES, RVSIP_FIRST_HEADER, &elem));
    RvUint32 delta = 0;
    ASSERT_EQ(RvSipExpiresHeaderGetDeltaSeconds(expires, &delta), RV_OK);
    EXPECT_EQ(delta, 3600u);
    EXPECT_EQ(ContactExpires(msg), 3600u);

    // A refresh from the registered state.
    ASSERT_EQ(RvSipRegClientRegister(client), RV_OK);
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return kit.CountRegState(client, RVSIP_REG_CLIENT_STATE_REGISTERED) == 2; },
        std::chrono::seconds(20)));
    ASSERT_EQ(RvSipRegClientGetReceivedMsg(client, &msg), RV_OK);
    EXPECT_EQ(ContactExpires(msg), 1800u);
    ExpectSippSucceeded();

    auto sent = SentRegisters(kit);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]->callId, sent[1]->callId);
    EXPECT_EQ(sent[1]->cseq, sent[0]->cseq + 1);
    EXPECT_NE(sipkit::FindParam(sent[0]->vias[0].params, "branch")->value,
              sipkit::FindParam(sent[1]->vias[0].params, "branch")->value);
    // The texts set on the client, the registrar's port in To and request URI, not in From.
    EXPECT_EQ(sent[0]->from->addr.display, "\"MELRO:ZEK_1001\"");
    EXPECT_EQ(sent[0]->from->addr.uri.port, 0);
    EXPECT_EQ(sent[0]->to->addr.uri.port, port);
    EXPECT_EQ(sent[0]->requestUri.port, port);
    EXPECT_EQ(sipkit::FindParam(sent[0]->contacts[0]->addr.params, "expires")->value, "3600");
    EXPECT_EQ(sent[0]->Find("Supported")->value, "100rel,replaces");

    for (const auto& r : kit.RegReports()) {
        EXPECT_TRUE(r.onSipThread);
    }
}

TEST_F(RegisterWithSipp, DigestChallengeAnsweredOnceWithValidCredentials) {
    ASSERT_NO_FATAL_FAILURE(Begin("reg_digest.xml"));
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_REGISTERED));
    ExpectSippSucceeded();
    EXPECT_EQ(kit.CountRegState(client, RVSIP_REG_CLIENT_STATE_UNAUTHENTICATED), 1);
    auto sent = SentRegisters(kit);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]->cseq, sent[0]->cseq + 1);
    const auto* auth = sent[1]->Find("Authorization");
    ASSERT_NE(auth, nullptr);
    EXPECT_NE(auth->value.find("qop=auth"), std::string::npos);
    EXPECT_NE(auth->value.find("opaque=\"0p4qu3\""), std::string::npos);
}

TEST_F(RegisterWithSipp, ProxyChallengeAnsweredWithProxyAuthorization) {
    ASSERT_NO_FATAL_FAILURE(Begin("reg_proxy_auth.xml"));
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_REGISTERED));
    ExpectSippSucceeded();
    auto sent = SentRegisters(kit);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]->Find("Authorization"), nullptr);
    const auto* auth = sent[1]->Find("Proxy-Authorization");
    ASSERT_NE(auth, nullptr);
    // The digest of RFC 2617 without qop, computed here on its own.
    auto md5 = [](const std::string& s) {
        char out[33];
        MD5_String(s.c_str(), out);
        return std::string(out);
    };
    std::string uri = "sip:127.0.0.1:" + std::to_string(port);
    std::string expected =
        md5(md5("1001:proxy.sipkit.test:secret") + ":70726f78792d6e:" + md5("REGISTER:" + uri));
    EXPECT_NE(auth->value.find("response=\"" + expected + "\""), std::string::npos) << auth->value;
}

TEST_F(RegisterWithSipp, WrongPasswordGetsOneRetryThenFails) {
    kit.password = "not-the-secret";
    ASSERT_NO_FATAL_FAILURE(Begin("reg_always_401.xml"));
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_FAILED));
    ExpectSippSucceeded(); // no third REGISTER came
    EXPECT_EQ(kit.CountRegState(client, RVSIP_REG_CLIENT_STATE_UNAUTHENTICATED), 1);
    EXPECT_EQ(SentRegisters(kit).size(), 2u);
    // A failed client sends no more.
    EXPECT_EQ(RvSipRegClientRegister(client), RV_ERROR_ILLEGAL_ACTION);
    EXPECT_EQ(RvSipRegClientTerminate(client), RV_OK);
    EXPECT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_TERMINATED));
}

TEST_F(RegisterWithSipp, ForbiddenEndsInFailed) {
    ASSERT_NO_FATAL_FAILURE(Begin("reg_forbidden.xml"));
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_FAILED));
    ExpectSippSucceeded();
    EXPECT_EQ(kit.CountRegState(client, RVSIP_REG_CLIENT_STATE_REGISTERED), 0);
    RvSipMsgHandle msg = nullptr;
    ASSERT_EQ(RvSipRegClientGetReceivedMsg(client, &msg), RV_OK);
    EXPECT_EQ(RvSipMsgGetStatusCode(msg), 403);
}

TEST_F(RegisterWithSipp, LostRequestIsRecoveredByRetransmission) {
    // The registrar sits behind a relay that loses the first REGISTER.
    ASSERT_TRUE(StartSipp(sipp, "reg_lost_first.xml", port)) << sipp.ReadLog();
    LossyRelay relay;
    int relayPort = testutil::FreeUdpPort();
    ASSERT_TRUE(relay.Start(relayPort, port, 1));
    ASSERT_EQ(kit.Register(relayPort, &client), RV_OK);
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_REGISTERED));
    ExpectSippSucceeded();
    auto sent = SentRegisters(kit, true);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(relay.Dropped(), 1);
    EXPECT_EQ(sent[0]->cseq, sent[1]->cseq); // the same request, sent again
    EXPECT_EQ(sipkit::FindParam(sent[0]->vias[0].params, "branch")->value,
              sipkit::FindParam(sent[1]->vias[0].params, "branch")->value);
}

TEST_F(RegisterWithSipp, RedirectedClientRegistersAtTheNewTarget) {
    ASSERT_NO_FATAL_FAILURE(Begin("reg_redirect.xml"));
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_REDIRECTED));
    ASSERT_EQ(RvSipRegClientRegister(client), RV_OK);
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_REGISTERED));
    ExpectSippSucceeded();
    auto sent = SentRegisters(kit);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]->requestUri.user, "elsewhere");
    EXPECT_EQ(sent[1]->callId, sent[0]->callId);
}
