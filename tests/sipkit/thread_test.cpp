// API calls from the container's thread while the SIP thread sits in a select pass.
#include "harness.h"
#include "sipkit/msg/message.h"
#include "sipkit/transaction/transaction.h"
#include "sipmsg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "port/net.h"

using namespace sipkit_test;

TEST(SipThread, RegisterFromAnotherThreadGoesOutAtOnceAndReportsOnTheSipThread) {
    KitHarness kit;
    ASSERT_TRUE(kit.Start());
    RawPeer registrar;
    RvSipRegClientHandle client = nullptr;
    // The SIP thread is inside SELI_Select, waiting; this thread is the container's.
    ASSERT_EQ(kit.Register(registrar.Port(), &client), RV_OK);
    sockaddr_in from{};
    auto req = registrar.TakeNow(&from); // on the wire before the call returned
    ASSERT_TRUE(req);
    EXPECT_EQ(req->method, "REGISTER");
    registrar.AnswerRegister(*req, from);
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_REGISTERED));
    auto reports = kit.RegReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].state, RVSIP_REG_CLIENT_STATE_REGISTERING);
    EXPECT_EQ(reports[1].state, RVSIP_REG_CLIENT_STATE_REGISTERED);
    for (const auto& r : reports) {
        EXPECT_TRUE(r.onSipThread);
    }
    // Terminate from this thread: the Terminated report comes in a later pass, on the SIP thread.
    ASSERT_EQ(RvSipRegClientTerminate(client), RV_OK);
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_TERMINATED));
    EXPECT_TRUE(kit.RegReports().back().onSipThread);
}

TEST(SipThread, ContainerThreadsAndTheSipThreadWorkOnClientsTogether) {
    KitHarness kit;
    kit.autoAuthenticate = false;
    ASSERT_TRUE(kit.Start());
    RawPeer registrar;
    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    // The registrar answers everything, from a thread of its own.
    std::thread answerer([&] {
        while (!done) {
            sockaddr_in from{};
            if (auto req = registrar.Take(20, &from)) {
                registrar.AnswerRegister(*req, from);
            }
        }
    });
    auto worker = [&] {
        for (int i = 0; i < 20; ++i) {
            RvSipRegClientHandle c = nullptr;
            RvStatus rv = kit.Register(registrar.Port(), &c);
            if (c == nullptr) {
                continue; // every client in use: the stack's room is 5
            }
            ++made;
            if (rv != RV_OK) {
                RvSipRegClientTerminate(c);
                continue;
            }
            kit.WaitRegState(c, RVSIP_REG_CLIENT_STATE_REGISTERED, std::chrono::seconds(10));
            RvSipMsgHandle msg = nullptr;
            RvSipRegClientGetReceivedMsg(c, &msg);
            RvSipRegClientRegister(c); // a refresh, racing with its own answer
            RvSipRegClientTerminate(c);
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    done = true;
    answerer.join();
    ASSERT_TRUE(testutil::WaitFor([&] {
        auto r = kit.RegReports();
        int ended = 0;
        for (const auto& x : r) {
            ended += x.state == RVSIP_REG_CLIENT_STATE_TERMINATED ? 1 : 0;
        }
        return ended == made;
    }));
    EXPECT_GT(made, 0);
    for (const auto& r : kit.RegReports()) {
        EXPECT_TRUE(r.onSipThread);
    }
}

TEST(RegClientStates, RegisterAndAuthenticateOnlyWhereAllowed) {
    KitHarness kit;
    ASSERT_TRUE(kit.Start());
    RawPeer registrar;
    RvSipRegClientHandle client = nullptr;
    ASSERT_EQ(kit.Register(registrar.Port(), &client), RV_OK);
    sockaddr_in from{};
    auto req = registrar.Take(5000, &from);
    ASSERT_TRUE(req);
    // Still registering (the registrar has not answered): refused.
    EXPECT_EQ(RvSipRegClientRegister(client), RV_ERROR_ILLEGAL_ACTION);
    EXPECT_EQ(RvSipRegClientAuthenticate(client), RV_ERROR_ILLEGAL_ACTION);
    registrar.AnswerRegister(*req, from);
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_REGISTERED));
    EXPECT_EQ(RvSipRegClientAuthenticate(client), RV_ERROR_ILLEGAL_ACTION);
    EXPECT_EQ(RvSipRegClientTerminate(client), RV_OK);
    // Ended at once: refused while its Terminated report is on its way, and after it.
    auto refused = ::testing::AnyOf(RV_ERROR_ILLEGAL_ACTION, RV_ERROR_INVALID_HANDLE);
    EXPECT_THAT(RvSipRegClientRegister(client), refused);
    EXPECT_THAT(RvSipRegClientTerminate(client), refused);
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_TERMINATED));
    // Freed after its Terminated report: the handle is refused, never followed.
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return RvSipRegClientRegister(client) == RV_ERROR_INVALID_HANDLE; }));
    EXPECT_EQ(kit.RegReports().back().state, RVSIP_REG_CLIENT_STATE_TERMINATED);
}

TEST(RegClientStates, UnsendableRegisterReportsMsgSendFailure) {
    KitHarness kit;
    ASSERT_TRUE(kit.Start());
    // The broadcast address without SO_BROADCAST: the send fails locally, nothing goes out.
    RvSipRegClientHandle client = nullptr;
    RvSipRegClientMgrCreateRegClient(kit.RegMgr(), nullptr, &client);
    ASSERT_NE(client, nullptr);
    RvSipPartyHeaderHandle from = nullptr;
    RvSipPartyHeaderHandle to = nullptr;
    RvSipAddressHandle registrar = nullptr;
    ASSERT_EQ(RvSipRegClientGetNewPartyHeaderHandle(client, &from), RV_OK);
    ASSERT_EQ(RvSipRegClientGetNewPartyHeaderHandle(client, &to), RV_OK);
    ASSERT_EQ(RvSipPartyHeaderParse(from, RV_FALSE, "From:<sip:1001@255.255.255.255>"), RV_OK);
    ASSERT_EQ(RvSipPartyHeaderParse(to, RV_TRUE, "To:<sip:1001@255.255.255.255>"), RV_OK);
    ASSERT_EQ(RvSipRegClientSetFromHeader(client, from), RV_OK);
    ASSERT_EQ(RvSipRegClientSetToHeader(client, to), RV_OK);
    // Without a registrar the REGISTER cannot be built.
    EXPECT_EQ(RvSipRegClientRegister(client), RV_ERROR_BADPARAM);
    ASSERT_EQ(RvSipRegClientGetNewAddressHandle(client, RVSIP_ADDRTYPE_URL, &registrar), RV_OK);
    ASSERT_EQ(RvSipAddrParse(registrar, "sip:255.255.255.255"), RV_OK);
    ASSERT_EQ(RvSipRegClientSetRegistrar(client, registrar), RV_OK);
    EXPECT_LT(RvSipRegClientRegister(client), 0);
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_MSG_SEND_FAILURE));
    EXPECT_EQ(kit.CountRegState(client, RVSIP_REG_CLIENT_STATE_REGISTERING), 0);
}

// Headers and messages are handles checked at each use: once the client that owns them is
// freed they are refused, and a pointer that was never handed out is refused too.
TEST(RegClientStates, HandlesOfAFreedClientAreRefused) {
    KitHarness kit;
    ASSERT_TRUE(kit.Start());
    RawPeer registrar;
    RvSipRegClientHandle client = nullptr;
    ASSERT_TRUE(kit.RegisterAt(registrar, &client));

    RvSipMsgHandle msg = nullptr;
    ASSERT_EQ(RvSipRegClientGetReceivedMsg(client, &msg), RV_OK);
    EXPECT_EQ(RvSipMsgGetStatusCode(msg), 200);
    RvSipContactHeaderHandle contact = RvSipRegClientGetFirstContactHeader(client);
    ASSERT_NE(contact, nullptr);
    RvSipPartyHeaderHandle party = nullptr;
    ASSERT_EQ(RvSipRegClientGetNewPartyHeaderHandle(client, &party), RV_OK);
    const char* text = "Contact:sip:1001@127.0.0.1:5060;expires=0";
    EXPECT_EQ(RvSipContactHeaderParse(contact, text), RV_OK);

    ASSERT_EQ(RvSipRegClientTerminate(client), RV_OK);
    ASSERT_TRUE(kit.WaitRegState(client, RVSIP_REG_CLIENT_STATE_TERMINATED));
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return RvSipContactHeaderParse(contact, text) == RV_ERROR_INVALID_HANDLE; }));
    EXPECT_EQ(RvSipPartyHeaderParse(party, RV_FALSE, "From:<sip:1001@127.0.0.1>"),
              RV_ERROR_INVALID_HANDLE);
    EXPECT_EQ(RvSipMsgGetStatusCode(msg), 0);
    EXPECT_EQ(RvSipMsgGetFromHeader(msg), nullptr);

    sipkit::PartyHeader stray;
    EXPECT_EQ(RvSipPartyHeaderParse(reinterpret_cast<RvSipPartyHeaderHandle>(&stray), RV_FALSE,
                                    "From:<sip:1001@127.0.0.1>"),
              RV_ERROR_INVALID_HANDLE);
    EXPECT_FALSE(stray.valid);
}
