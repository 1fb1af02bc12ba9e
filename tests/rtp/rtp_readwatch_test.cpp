// The read watch in each of its ways (the kernel's completion ring, and plain polls) against a
// real socket on loopback.
#include "loopback_udp.h"
#include "port/net.h"
#include "rtp/readwatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using testutil::Udp;

// Waits until a datagram is there to read.
bool Readable(const Udp& u) {
    pollfd p = port::PollIn(u.Fd());
    return port::Poll(&p, 1, 2000) > 0;
}

const std::vector<uint8_t> kDatagram = {1, 2, 3, 4};

class ReadWatchTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReadWatchTest, SaysWhetherDatagramsWaitAndMissesNone) {
    Udp rx, tx;
    rtp::ReadWatch w;
    w.Open(rx.Fd(), GetParam());
    RecordProperty("ring", w.UsesRing() ? "yes" : "no");
    EXPECT_FALSE(w.Waiting());
    w.Drained();
    EXPECT_FALSE(w.Waiting()) << "nothing came";
    // Rounds of one to three datagrams: each is seen, a part left unread is seen again, and
    // once all is read the watch is quiet until the next.
    for (int round = 0; round < 300; round++) {
        const int sent = round % 3 + 1;
        for (int i = 0; i < sent; i++)
            tx.SendTo(rx.Port(), kDatagram);
        ASSERT_TRUE(Readable(rx));
        ASSERT_TRUE(w.Waiting()) << "round " << round;
        ASSERT_TRUE(w.Waiting()) << "a look changes nothing";
        int read = 0;
        if (sent > 1) {
            ASSERT_FALSE(rx.Recv(0).empty());
            read++;
            w.Drained();
            ASSERT_TRUE(w.Waiting()) << "round " << round << ": datagrams left unread";
        }
        while (read < sent) {
            ASSERT_FALSE(rx.Recv(0).empty());
            read++;
        }
        w.Drained();
        ASSERT_FALSE(w.Waiting()) << "round " << round << ": all read";
    }
    w.Close();
    EXPECT_FALSE(w.Waiting());
}

TEST_P(ReadWatchTest, TheSocketsPortIsFreeOnceItClosesUnderTheWatch) {
    auto rx = std::make_unique<Udp>();
    rtp::ReadWatch w;
    w.Open(rx->Fd(), GetParam());
    const uint16_t port = rx->Port();
    rx.reset();
    EXPECT_TRUE(Udp(port).Bound());
    w.Close();
}

INSTANTIATE_TEST_SUITE_P(Ways, ReadWatchTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("Ring") : std::string("Polls");
                         });

} // namespace
