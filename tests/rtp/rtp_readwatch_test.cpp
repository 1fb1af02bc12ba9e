// The read watch in each of its ways (the kernel's completion ring, and plain polls) against a
// real socket on loopback.
#include "port/net.h"
#include "rtp/readwatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// A bound, non-blocking UDP socket on 127.0.0.1.
struct Socket {
    Socket() {
        port::StartSockets();
        fd = port::OpenUdpSocket();
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t sl = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
        port = ntohs(sa.sin_port);
    }
    ~Socket() { Close(); }
    void Close() {
        if (fd >= 0)
            port::CloseSocket(fd);
        fd = -1;
    }
    void SendTo(uint16_t to) const {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(to);
        const char b[4] = {1, 2, 3, 4};
        ::sendto(fd, b, sizeof b, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    }
    // Waits until a datagram is there to read.
    bool Readable() const {
        pollfd p = port::PollIn(fd);
        return port::Poll(&p, 1, 2000) > 0;
    }
    bool ReadOne() const {
        char b[64];
        return ::recv(fd, b, sizeof b, 0) > 0;
    }
    int fd = -1;
    uint16_t port = 0;
};

class ReadWatchTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReadWatchTest, SaysWhetherDatagramsWaitAndMissesNone) {
    Socket rx, tx;
    rtp::ReadWatch w;
    w.Open(rx.fd, GetParam());
    RecordProperty("ring", w.UsesRing() ? "yes" : "no");
    EXPECT_FALSE(w.Waiting());
    w.Drained();
    EXPECT_FALSE(w.Waiting()) << "nothing came";
    // Rounds of one to three datagrams: each is seen, a part left unread is seen again, and
    // once all is read the watch is quiet until the next.
    for (int round = 0; round < 300; round++) {
        const int sent = round % 3 + 1;
        for (int i = 0; i < sent; i++)
            tx.SendTo(rx.port);
        ASSERT_TRUE(rx.Readable());
        ASSERT_TRUE(w.Waiting()) << "round " << round;
        ASSERT_TRUE(w.Waiting()) << "a look changes nothing";
        int read = 0;
        if (sent > 1) {
            ASSERT_TRUE(rx.ReadOne());
            read++;
            w.Drained();
            ASSERT_TRUE(w.Waiting()) << "round " << round << ": datagrams left unread";
        }
        while (read < sent) {
            ASSERT_TRUE(rx.ReadOne());
            read++;
        }
        w.Drained();
        ASSERT_FALSE(w.Waiting()) << "round " << round << ": all read";
    }
    w.Close();
    EXPECT_FALSE(w.Waiting());
}

TEST_P(ReadWatchTest, TheSocketsPortIsFreeOnceItClosesUnderTheWatch) {
    Socket rx;
    rtp::ReadWatch w;
    w.Open(rx.fd, GetParam());
    const uint16_t port = rx.port;
    rx.Close();
    const int again = port::OpenUdpSocket();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    EXPECT_EQ(::bind(again, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    port::CloseSocket(again);
    w.Close();
}

INSTANTIATE_TEST_SUITE_P(Ways, ReadWatchTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("Ring") : std::string("Polls");
                         });

} // namespace
