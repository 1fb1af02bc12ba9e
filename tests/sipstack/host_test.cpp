// The SIP thread's start handshake and the wake-up that returns a waiting pass to idle.
#include "port/net.h"
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sipstack/sipstack.h"
#include "sipstack_peer.h"

using namespace sipstack_test;

namespace {

std::string CallIdOf(const std::string& msg) {
    size_t p = msg.find("\nCall-ID:");
    if (p == std::string::npos)
        p = msg.find("\ni:");
    if (p == std::string::npos)
        return "";
    p = msg.find(':', p) + 1;
    size_t e = msg.find('\r', p);
    std::string v = msg.substr(p, e - p);
    return v.substr(v.find_first_not_of(' '));
}

// The stack is built with the wrapper's configuration; a second start starts nothing.
TEST(SipHost, StartBuildsTheStackOnce) {
    StartStackOnce();
    SysThread* thread = g_sipThread;
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(g_sipThreadRun.load(), 1);
    EXPECT_EQ(ZEK_SIPSTACK_Start(), 0);
    EXPECT_EQ(g_sipThread, thread);
    EXPECT_NE(std::string(g_sipStackCfg.localUdpAddress), "0.0.0.0");
    EXPECT_EQ(g_regPeriodMs, 20000);
    EXPECT_EQ(g_sipStackCfg.maxCallLegs, 20);
    EXPECT_EQ(g_sipStackCfg.maxTransactions, 60);
    EXPECT_EQ(g_sipStackCfg.maxRegClients, 20);
    EXPECT_EQ(g_sipStackCfg.maxSubscriptions, 20);
    EXPECT_EQ(g_sipStackCfg.localUdpPort, g_localSipPort & 0xFFFF);
    EXPECT_STREQ(g_sipStackCfg.supportedExtensionList, "100rel,replaces");
    EXPECT_EQ(g_sipStackCfg.tcpEnabled, 0);
    EXPECT_EQ(g_sipStackCfg.numberOfProcessingThreads, 0);
    EXPECT_EQ(g_sipStackCfg.logFilter, RVSIP_LOG_FILTER_NONE);
    EXPECT_NE(g_sipStack, nullptr);
    EXPECT_NE(g_sipTimers, nullptr);
    EXPECT_NE(g_regTimer, nullptr);
}

// A stack that cannot be built (its port is taken) fails the start; a later start builds it.
TEST(SipHost, FailedStartIsTriedAgain) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    int port = testutil::FreeUdpPort();
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    g_localSipPort = port;
    sys_sock_init();
    EXPECT_EQ(ZEK_SIPSTACK_Start(), -1);
    EXPECT_EQ(g_sipThreadRun.load(), 0);
    EXPECT_EQ(g_sipStack, nullptr);
    port::CloseSocket(fd);
    EXPECT_EQ(ZEK_SIPSTACK_Start(), 0);
    EXPECT_EQ(g_sipThreadRun.load(), 1);
    EXPECT_EQ(g_sipStackCfg.localUdpPort, port);
}

// WakeStack ends a pass that waits in select: datagrams that come afterwards stay in the
// socket until processing is switched on again, and are then handled in arrival order.
TEST(SipHost, WakeStackReturnsAWaitingPassToIdle) {
    StartStackOnce();
    RawPeer peer;
    const int sipPort = g_sipStackCfg.localUdpPort;
    g_sipRunning = 1;
    // Every other thread asleep: the SIP thread's pass waits in select.
    ASSERT_TRUE(testutil::WaitFor([] { return testutil::OtherThreadsAsleep(); }));
    ZEK_SIPSTACK_WakeStack();
    EXPECT_EQ(g_sipRunning.load(), 0);
    ZEK_SIPSTACK_WakeStack(); // off already: nothing more
    // The wake-up datagram made the waiting thread runnable as it was sent; asleep again, the
    // thread has ended its pass and idles.
    ASSERT_TRUE(testutil::WaitFor([] { return testutil::OtherThreadsAsleep(); }));

    peer.Send(peer.Subscribe("first", sipPort), sipPort);
    peer.Send(peer.Subscribe("second", sipPort), sipPort);
    EXPECT_EQ(peer.Receive(1000), "") << "a datagram was handled while idle";
    // Both arrived and still wait in the stack's socket: the second has been there throughout.
    EXPECT_GT(testutil::UdpReceiveQueue(sipPort), 0);

    g_sipRunning = 1;
    std::vector<std::string> answered;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered.size() < 2 && std::chrono::steady_clock::now() < end) {
        std::string msg = peer.Receive(200);
        if (msg.rfind("SIP/2.0 200", 0) == 0)
            answered.push_back(CallIdOf(msg));
    }
    EXPECT_EQ(answered, (std::vector<std::string>{"first", "second"}));
    ZEK_SIPSTACK_WakeStack();
}

} // namespace
