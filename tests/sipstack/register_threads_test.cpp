// Registration under pressure, against a registrar of the test that challenges every
// REGISTER: driven from several threads at once (one register client at a time, reports acting
// on their own client, no thread touching what another writes; run under TSan too), and
// refreshed on time while strangers flood the phone.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/net.h"

#include <gtest/gtest.h>

#include "sipkit/stack/stack.h"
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

// A stranger on a loopback address of its own (127.0.0.x) that sends out-of-dialog requests
// to the phone and counts the responses it gets.
class Stranger {
  public:
    explicit Stranger(int lastByte) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000000u + static_cast<uint32_t>(lastByte));
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "stranger cannot bind";
        host_ = "127.0.0." + std::to_string(lastByte) + ":" + std::to_string(ntohs(a.sin_port));
    }
    ~Stranger() { port::CloseSocket(fd_); }

    void Send(const std::string& method, int n) {
        std::string id = host_ + "-" + std::to_string(n);
        std::string them = "127.0.0.1:" + std::to_string(g_sipStackCfg.localUdpPort);
        std::string text = method + " sip:1001@" + them + " SIP/2.0\r\nVia: SIP/2.0/UDP " + host_ +
                           ";branch=z9hG4bK" + std::to_string(n) + "\r\nMax-Forwards: 70\r\n" +
                           "From: <sip:stranger@" + host_ + ">;tag=" + std::to_string(n) +
                           "\r\nTo: <sip:1001@" + them + ">\r\nCall-ID: " + id + "\r\nCSeq: 1 " +
                           method + "\r\nContact: <sip:stranger@" + host_ + ">\r\n" +
                           (method == "SUBSCRIBE" ? "Event: presence\r\n" : "") +
                           "Content-Length: 0\r\n\r\n";
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(g_sipStackCfg.localUdpPort);
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++sent_;
    }
    // Reads until every request sent so far has its response, at most `ms` per datagram.
    bool AwaitAnswers(int ms) {
        while (answered_ < sent_) {
            pollfd p = port::PollIn(fd_);
            if (port::Poll(&p, 1, ms) <= 0)
                return false;
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 8 && std::string(buf, 8) == "SIP/2.0 ")
                ++answered_;
        }
        return true;
    }

  private:
    int fd_ = -1;
    std::string host_;
    int sent_ = 0;
    int answered_ = 0;
};

void SetRegistrar(int port) {
    std::snprintf(g_b2buaIp, sizeof g_b2buaIp, "127.0.0.1");
    g_b2buaPort = port;
    g_sipRunning = 1;
}

// What the control's Proc does, toward the registrar.
void StartAt(const ChallengingRegistrar& registrar) {
    StartStackOnce();
    SetRegistrar(registrar.Port());
    ASSERT_EQ(ZEK_SIPSTACK_StartRegister(), 0);
}

} // namespace

// Two container threads start the registration and send removals over and over while the SIP
// thread answers challenges and refreshes: the Contact is rewritten and copied on different
// threads (TSan watches), and whichever thread asks, only one client lives at a time, so once
// everything has stopped the stack has its whole room of clients again.
TEST(RegisterThreads, StartAndRemovalFromTwoThreadsAgainstRefreshesAndChallenges) {
    EventSink sink;
    ChallengingRegistrar registrar;
    ASSERT_NO_FATAL_FAILURE(StartAt(registrar));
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

// Hundreds of OPTIONS and SUBSCRIBEs from four strangers while the phone refreshes its
// registration every second: every request is answered, the refresh keeps its pace and never
// fails, and what the stack holds stays within its table.
TEST(RegisterThreads, RefreshKeepsItsPaceUnderAFloodFromStrangers) {
    EventSink sink;
    ChallengingRegistrar registrar;
    ASSERT_NO_FATAL_FAILURE(StartAt(registrar));
    // The first refresh comes from the timer armed when the SIP thread started (20 s); from
    // then on every second.
    ASSERT_TRUE(sink.WaitForEvent(CALLEV_REGISTERED, 2, std::chrono::seconds(40)));

    std::vector<std::unique_ptr<Stranger>> strangers;
    for (int i = 0; i < 4; i++)
        strangers.push_back(std::make_unique<Stranger>(50 + i));
    const size_t before = sink.Count(CALLEV_REGISTERED);
    sipkit::Stack* stack = sipkit::StackOf(g_regClientMgr);
    ASSERT_NE(stack, nullptr);
    size_t most = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 15; round++) {
        for (int i = 0; i < 10; i++)
            for (auto& s : strangers)
                s->Send(i % 3 == 0 ? "SUBSCRIBE" : "OPTIONS", round * 10 + i);
        for (auto& s : strangers)
            ASSERT_TRUE(s->AwaitAnswers(5000)) << "round " << round;
        {
            std::lock_guard<std::mutex> lock(stack->mu);
            most = std::max(most, stack->txns->Count());
        }
        // The flood lasts a few refresh periods; the registrar's answers are pumped meanwhile.
        sink.PumpFor(std::chrono::milliseconds(200));
    }
    const auto flood = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(sink.WaitForEvent(CALLEV_REGISTERED, before + 1));

    // One refresh a second went on through the flood (a slow machine may lose one period).
    std::vector<std::chrono::steady_clock::time_point> at;
    for (const auto& e : sink.Events())
        if (e.event == CALLEV_REGISTERED && e.at >= start)
            at.push_back(e.at);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(flood).count();
    EXPECT_GE(static_cast<long>(at.size()), seconds - 1) << "over " << seconds << " s";
    for (size_t i = 1; i < at.size(); i++)
        EXPECT_LT(at[i] - at[i - 1], std::chrono::milliseconds(2500)) << i;
    EXPECT_EQ(sink.Count(CALLEV_UNREGISTERED), 0u);
    EXPECT_LE(most, static_cast<size_t>(g_sipStackCfg.maxTransactions));
    EXPECT_EQ(ZEK_SIPSTACK_StopRegister(), 0);
    ZEK_SIPSTACK_WakeStack();
}
