#include "system/system.h"

#include "port/net.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs first in this binary: every wrapper refuses to work before the library is started.
TEST(SysSocketBeforeInit, WrappersRefuse) {
    sys_sock_t s = 12345;
    EXPECT_EQ(sys_sock_tcp(&s), SYS_ERR_SOCKET);
    EXPECT_EQ(sys_sock_udp(&s), SYS_ERR_SOCKET);
    EXPECT_EQ(s, 12345) << "the output is untouched on failure";
    EXPECT_EQ(sys_sock_send(0, "x", 1), SYS_ERR_SOCKET);
    EXPECT_EQ(sys_sock_recv(0, &s, 1), SYS_ERR_SOCKET);
}

class SysSocket : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sys_sock_init(), 0);
        ASSERT_EQ(sys_sock_init(), 0) << "a second init is a no-op";
    }

    // A listening TCP socket on 127.0.0.1; returns its port.
    int Listen(int* fd) {
        *fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(*fd, 4), 0);
        socklen_t len = sizeof a;
        getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    // A connected pair: our wrapper's TCP socket and the accepted peer.
    void Connect(sys_sock_t* ours, int* peer) {
        int lfd;
        int port = Listen(&lfd);
        ASSERT_EQ(sys_sock_tcp(ours), 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(connect(static_cast<int>(*ours), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        *peer = accept(lfd, nullptr, nullptr);
        ASSERT_GE(*peer, 0);
        port::CloseSocket(lfd);
    }
};

TEST_F(SysSocket, InvalidSocketGivesSocketError) {
    char buf[4];
    int port = 0;
    EXPECT_EQ(sys_sock_close(SYS_INVALID_SOCKET), SYS_ERR_SOCKET);
    EXPECT_EQ(sys_sock_bind(SYS_INVALID_SOCKET, 0, 0), SYS_ERR_SOCKET);
    EXPECT_EQ(sys_sock_send(SYS_INVALID_SOCKET, buf, 1), SYS_ERR_SOCKET);
    EXPECT_EQ(sys_sock_sendto(SYS_INVALID_SOCKET, buf, 1, "127.0.0.1", 9), SYS_ERR_SOCKET);
    EXPECT_EQ(sys_sock_recv(SYS_INVALID_SOCKET, buf, 1), SYS_ERR_SOCKET);
    EXPECT_EQ(sys_sock_getname(SYS_INVALID_SOCKET, buf, 4, &port), SYS_ERR_SOCKET);
}

TEST_F(SysSocket, BindAndGetnameBounds) {
    sys_sock_t s;
    ASSERT_EQ(sys_sock_udp(&s), 0);
    ASSERT_EQ(sys_sock_bind(s, INADDR_LOOPBACK, 0), 0);
    char text[16];
    int port = -1;
    ASSERT_EQ(sys_sock_getname(s, text, sizeof text, &port), 0);
    EXPECT_STREQ(text, "127.0.0.1");
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(port, ntohs(a.sin_port)) << "the port is stored in host order";

    // A buffer exactly as long as the text has no room for the NUL: nothing is written.
    char tight[9];
    memset(tight, 'Q', sizeof tight);
    int untouched = 4242;
    EXPECT_EQ(sys_sock_getname(s, tight, sizeof tight, &untouched), -1);
    EXPECT_EQ(untouched, 4242);
    EXPECT_EQ(tight[0], 'Q');
    char ten[10];
    EXPECT_EQ(sys_sock_getname(s, ten, sizeof ten, &untouched), 0);
    EXPECT_STREQ(ten, "127.0.0.1");
    EXPECT_EQ(sys_sock_close(s), 0);
}

TEST_F(SysSocket, BindToABusyPortFails) {
    sys_sock_t a, b;
    ASSERT_EQ(sys_sock_tcp(&a), 0);
    ASSERT_EQ(sys_sock_bind(a, INADDR_LOOPBACK, 0), 0);
    ASSERT_EQ(listen(static_cast<int>(a), 1), 0);
    char text[16];
    int port = 0;
    ASSERT_EQ(sys_sock_getname(a, text, sizeof text, &port), 0);
    ASSERT_EQ(sys_sock_tcp(&b), 0);
    EXPECT_EQ(sys_sock_bind(b, INADDR_LOOPBACK, port), SYS_ERR_SOCKET);
    sys_sock_close(a);
    sys_sock_close(b);
}

TEST_F(SysSocket, RecvGivesZeroAfterPeerCloses) {
    sys_sock_t s;
    int peer;
    Connect(&s, &peer);
    ASSERT_EQ(send(peer, "ab", 2, 0), 2);
    port::CloseSocket(peer);
    char buf[8];
    EXPECT_EQ(sys_sock_recv(s, buf, sizeof buf), 2);
    EXPECT_EQ(sys_sock_recv(s, buf, sizeof buf), 0);
    sys_sock_close(s);
}

TEST_F(SysSocket, LargeSendArrivesWhole) {
    sys_sock_t s;
    int peer;
    Connect(&s, &peer);
    std::vector<unsigned char> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    std::vector<unsigned char> got;
    std::thread reader([&] {
        unsigned char buf[65536];
        ssize_t n;
        while ((n = recv(peer, reinterpret_cast<char*>(buf), sizeof buf, 0)) > 0)
            got.insert(got.end(), buf, buf + n);
    });
    EXPECT_EQ(sys_sock_send(s, data.data(), static_cast<int>(data.size())), 0);
    shutdown(static_cast<int>(s), SHUT_WR);
    reader.join();
    EXPECT_TRUE(got == data) << "received " << got.size() << " bytes";
    port::CloseSocket(peer);
    sys_sock_close(s);
}

TEST_F(SysSocket, SendToAResetPeerFailsWithoutEndingTheProcess) {
    sys_sock_t s;
    int peer;
    Connect(&s, &peer);
    linger lg{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
    port::CloseSocket(peer); // RST
    std::vector<char> data(65536, 'x');
    int rc = 0;
    for (int i = 0; i < 50 && rc == 0; ++i)
        rc = sys_sock_send(s, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(rc, SYS_ERR_SOCKET);
    sys_sock_close(s);
}

TEST_F(SysSocket, SendtoDeliversADatagram) {
    sys_sock_t rx, tx;
    ASSERT_EQ(sys_sock_udp(&rx), 0);
    ASSERT_EQ(sys_sock_bind(rx, INADDR_LOOPBACK, 0), 0);
    char text[16];
    int port = 0;
    ASSERT_EQ(sys_sock_getname(rx, text, sizeof text, &port), 0);
    ASSERT_EQ(sys_sock_udp(&tx), 0);
    EXPECT_EQ(sys_sock_sendto(tx, "B", 1, "127.0.0.1", port), 0);
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(static_cast<int>(rx), &rd);
    timeval tv{2, 0};
    ASSERT_EQ(sys_sock_select(static_cast<int>(rx) + 1, &rd, nullptr, nullptr, &tv), 1);
    char buf[4];
    EXPECT_EQ(sys_sock_recv(rx, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 'B');
    sys_sock_close(rx);
    sys_sock_close(tx);
}

} // namespace
