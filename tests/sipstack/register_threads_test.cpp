// Registration driven from several threads at once, against a registrar of the test that
// challenges every REGISTER: one register client at a time, reports acting on their own
// client, and no thread touching what another writes (run under TSan too).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sipstack/sipstack.h"
#include "sipstack_peer.h"

using namespace sipstack_test;

namespace {

// The header lines of a request that a response copies.
std::string CopiedLines(const std::string& req) {
    std::string out;
    size_t pos = req.find("\r\n") + 2;
    while (pos < req.size()) {
        size_t end = req.find("\r\n", pos);
        if (end == std::string::npos || end == pos)
            break;
        std::string line = req.substr(pos, end - pos);
        for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"})
            if (line.rfind(name, 0) == 0)
                out += line + (std::string(name) == "To:" ? ";tag=reg" : "") + "\r\n";
        pos = end + 2;
    }
    return out;
}

// Answers every REGISTER from a thread of its own: 401 without credentials, else 200 granting
// one second, so the refresh timer ticks every second.
class ChallengingRegistrar {
  public:
    ChallengingRegistrar() {
        thread_ = std::thread([this] {
            while (!stop_) {
                std::string req = peer_.Receive(20);
                if (req.rfind("REGISTER ", 0) != 0)
                    continue;
                ++registers_;
                std::string lines = CopiedLines(req);
                if (req.find("\r\nAuthorization:") == std::string::npos)
                    Send("SIP/2.0 401 Unauthorized\r\n" + lines +
                         "WWW-Authenticate: Digest realm=\"zek.test\", nonce=\"n" +
                         std::to_string(registers_) + "\", algorithm=MD5\r\n");
                else
                    Send("SIP/2.0 200 OK\r\n" + lines + "Expires: 1\r\n");
            }
        });
    }
    ~ChallengingRegistrar() {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return peer_.Port(); }
    int Registers() const { return registers_; }

  private:
    void Send(const std::string& head) {
        peer_.Send(head + "Content-Length: 0\r\n\r\n", g_sipStackCfg.localUdpPort);
    }
    RawPeer peer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> registers_{0};
    std::thread thread_;
};

// How many register clients the stack can still make (and ends again): all 20 once every
// client but those in use has ended.
int FreeClientRoom() {
    std::vector<RvSipRegClientHandle> made;
    for (int i = 0; i < 40; i++) {
        RvSipRegClientHandle h = nullptr;
        if (RvSipRegClientMgrCreateRegClient(g_regClientMgr, nullptr, &h) != 0)
            break;
        made.push_back(h);
    }
    for (auto h : made)
        RvSipRegClientTerminate(h);
    return static_cast<int>(made.size());
}

// Whether the stack still knows the client (ended clients are freed after their last report).
bool Known(RvSipRegClientHandle h) {
    RvSipMsgHandle msg = nullptr;
    return RvSipRegClientGetReceivedMsg(h, &msg) != RV_ERROR_INVALID_HANDLE;
}

void SetRegistrar(int port) {
    std::snprintf(g_b2buaIp, sizeof g_b2buaIp, "127.0.0.1");
    g_b2buaPort = port;
    g_sipRunning = 1;
}

} // namespace

// Two container threads start the registration and send removals over and over while the SIP
// thread answers challenges and refreshes: the Contact is rewritten and copied on different
// threads (TSan watches), and whichever thread asks, only one client lives at a time, so once
// everything has stopped the stack has its whole room of clients again.
TEST(RegisterThreads, StartAndRemovalFromTwoThreadsAgainstRefreshesAndChallenges) {
    StartStackOnce();
    EventSink sink;
    ChallengingRegistrar registrar;
    SetRegistrar(registrar.Port());
    ASSERT_EQ(ZEK_SIPSTACK_StartRegister(), 0);
    ASSERT_TRUE(sink.WaitForEvent(CALLEV_REGISTERED)) << registrar.Registers();

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<int> ready{0};
    auto worker = [&](int seed) {
        // First a burst from both threads at once, then paced by the registrar, so that
        // transactions do not fill the stack's table.
        ++ready;
        while (ready < 2) {
        }
        for (int i = 0; i < 8; i++)
            ZEK_SIPSTACK_StartRegister();
        for (int i = 0; i < 40 && std::chrono::steady_clock::now() < until; i++) {
            int seen = registrar.Registers();
            if ((i + seed) % 3 == 0)
                ZEK_SIPSTACK_Unregister(g_callLines.regUserId, &g_regClient);
            else
                ZEK_SIPSTACK_StartRegister();
            testutil::WaitFor([&] { return registrar.Registers() > seen + 1; },
                              std::chrono::milliseconds(200));
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    sink.PumpFor(std::chrono::milliseconds(3000));
    a.join();
    b.join();

    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    EXPECT_EQ(g_regClient.load(), nullptr);
    // Every client ended reports Terminated in a later pass and is then freed.
    EXPECT_TRUE(testutil::WaitFor([] { return FreeClientRoom() == 20; }));
    EXPECT_GT(registrar.Registers(), 10);
    ZEK_SIPSTACK_WakeStack();
}

// A Failed report acts on the client that reports it: an older client's failure leaves the
// current registration alone, and the current one's failure posts one CALLEV_UNREGISTERED.
TEST(RegisterThreads, FailureActsOnTheReportingClientOnly) {
    StartStackOnce();
    EventSink sink;
    RawPeer silent; // never answers: the registration stays in Registering
    SetRegistrar(silent.Port());
    ASSERT_EQ(ZEK_SIPSTACK_StartRegister(), 0);
    RvSipRegClientHandle current = g_regClient.load();
    ASSERT_NE(current, nullptr);
    RvSipRegClientHandle older = nullptr;
    ASSERT_EQ(RvSipRegClientMgrCreateRegClient(g_regClientMgr, nullptr, &older), 0);

    ZEK_SIPSTACK_OnRegStateChanged(older, nullptr, RVSIP_REG_CLIENT_STATE_FAILED,
                                   RVSIP_REG_CLIENT_REASON_RESPONSE_REQUEST_FAILURE_RECVD);
    EXPECT_EQ(g_regClient.load(), current);
    // The older client was ended (refused from now on); the current one lives on.
    EXPECT_TRUE(testutil::WaitFor([&] { return !Known(older); }));
    sink.PumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(Known(current));
    EXPECT_EQ(RvSipRegClientRegister(current), RV_ERROR_ILLEGAL_ACTION); // still registering
    EXPECT_EQ(sink.Count(CALLEV_UNREGISTERED), 1u); // the older client's own end

    ZEK_SIPSTACK_OnRegStateChanged(current, nullptr, RVSIP_REG_CLIENT_STATE_MSG_SEND_FAILURE,
                                   RVSIP_REG_CLIENT_REASON_NETWORK_ERROR);
    EXPECT_EQ(g_regClient.load(), nullptr);
    EXPECT_TRUE(testutil::WaitFor([&] { return !Known(current); }));
    sink.PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(sink.Count(CALLEV_UNREGISTERED), 2u); // the loss once, not again when it ends
    ZEK_SIPSTACK_StopRegister();
    ZEK_SIPSTACK_WakeStack();
}
