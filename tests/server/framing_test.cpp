// Stuffing, the header and its sequence rule, the send path and the frame parser.
#include <cstring>
#include <random>
#include <thread>

#include "kwel_test.h"

using namespace kweltest;

namespace {

class FramingTest : public KwelFixture {
  protected:
    // Feeds `bytes` to the parser in pieces of `step` bytes, as reads would.
    void Feed(const Bytes& bytes, size_t step = 0) {
        if (step == 0) {
            step = bytes.size();
        }
        for (size_t at = 0; at < bytes.size(); at += step) {
            size_t n = std::min(step, bytes.size() - at);
            ASSERT_LE(fill_ + static_cast<int>(n), KWEL_RECV_BUF);
            memcpy(buf_.data() + fill_, bytes.data() + at, n);
            fill_ += static_cast<int>(n);
            KWEL_NET_ParseFrames(7, buf_.data(), &fill_);
        }
    }
    std::vector<Posted> Answers() {
        Pump();
        return Of(CTRL_EVENT_KWEL);
    }
    Bytes Left() const { return Bytes(buf_.begin(), buf_.begin() + fill_); }

    std::vector<uint8_t> buf_ = std::vector<uint8_t>(KWEL_RECV_BUF);
    int fill_ = 0;
};

Bytes Answer(int command, const Bytes& body = {}) {
    return Message(KWEL_KIND_ANSWER, KWEL_MOD_USER, command, body);
}

} // namespace

TEST(KwelStuffing, EscapesHighBytesAndRoundTripsAllValues) {
    struct Case {
        uint8_t in;
        Bytes out;
    } cases[] = {{0x00, {0x00}},       {0x41, {0x41}},       {0xE7, {0xE7}},
                 {0xE8, {0xE8, 0x00}}, {0xE9, {0xE8, 0x01}}, {0xEA, {0xE8, 0x02}},
                 {0xFF, {0xE8, 0x17}}};
    for (const Case& c : cases) {
        uint8_t out[2] = {};
        int n = KWEL_NET_Escape(&c.in, 1, out);
        EXPECT_EQ(Bytes(out, out + n), c.out) << int(c.in);
    }

    Bytes all(256);
    for (int i = 0; i < 256; i++) {
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    Bytes stuffed(512);
    int n = KWEL_NET_Escape(all.data(), 256, stuffed.data());
    EXPECT_EQ(n, 256 + 24); // the 24 values E8..FF double
    stuffed.resize(static_cast<size_t>(n));
    EXPECT_EQ(std::count(stuffed.begin(), stuffed.end(), 0xE9), 0);
    EXPECT_EQ(std::count(stuffed.begin(), stuffed.end(), 0xEA), 0);
    Bytes back(512);
    int m = KWEL_NET_Unescape(stuffed.data(), n, back.data());
    back.resize(static_cast<size_t>(m));
    EXPECT_EQ(back, all);
}

TEST(KwelStuffing, UnescapesPairsAndIgnoresADanglingEscape) {
    struct Case {
        Bytes in, out;
    } cases[] = {{{0xE8, 0x01}, {0xE9}},
                 {{0x41, 0xE8, 0x02, 0x42}, {0x41, 0xEA, 0x42}},
                 {{0x41, 0xE8}, {0x41}},
                 {{}, {}}};
    for (const Case& c : cases) {
        Bytes out(c.in.size() + 1);
        int n = KWEL_NET_Unescape(c.in.data(), static_cast<int>(c.in.size()), out.data());
        out.resize(static_cast<size_t>(n));
        EXPECT_EQ(out, c.out) << ToHex(c.in);
    }
}

TEST(KwelStuffing, UnescapeMatchesTheRuleAtEveryPositionAndLength) {
    // Escape bytes at every offset of the 16-byte blocks, at the end, and in pairs.
    std::mt19937 rng(3);
    for (int len = 0; len < 100; len++) {
        for (int round = 0; round < 20; round++) {
            Bytes in(static_cast<size_t>(len));
            for (uint8_t& b : in) {
                b = rng() % 4 == 0 ? 0xE8 : static_cast<uint8_t>(rng());
            }
            Bytes expected;
            for (size_t i = 0; i < in.size(); i++) {
                if (in[i] != 0xE8) {
                    expected.push_back(in[i]);
                } else if (i + 1 < in.size()) {
                    expected.push_back(static_cast<uint8_t>(in[++i] - 0x18));
                }
            }
            Bytes out(in.size() + 1, 0xAA);
            int n = KWEL_NET_Unescape(in.data(), len, out.data());
            ASSERT_EQ(Bytes(out.begin(), out.begin() + n), expected) << ToHex(in);
        }
    }
}

TEST_F(FramingTest, HeaderCarriesUserServerAndSequenceWithWrap) {
    LoopbackPair pair;
    strcpy(g_kwelUser, "0123456789012345678901234567890123456789"); // 40 characters
    ASSERT_EQ(KWEL_REQ_Logout(pair.client, "x"), 0);
    g_kwelSeq = 65534;
    ASSERT_EQ(KWEL_REQ_Logout(pair.client, "x"), 0);
    ASSERT_EQ(KWEL_REQ_Logout(pair.client, "x"), 0);
    std::vector<Bytes> got = pair.ReadFrames(3);
    ASSERT_EQ(got.size(), 3u);
    const Bytes& m = got[0];
    EXPECT_EQ(std::string(m.begin(), m.begin() + 36), std::string(g_kwelUser, 36));
    EXPECT_EQ(std::string(m.begin() + 36, m.begin() + 72),
              std::string("ZEKServer") + std::string(27, '\0'));
    EXPECT_EQ(m[72], 0);
    uint16_t seqs[3];
    for (int i = 0; i < 3; i++) {
        seqs[i] = static_cast<uint16_t>(got[static_cast<size_t>(i)][73] |
                                        got[static_cast<size_t>(i)][74] << 8);
    }
    EXPECT_EQ(seqs[0], 101); // the fixture reset the client
    EXPECT_EQ(seqs[1], 65535);
    EXPECT_EQ(seqs[2], 1);
}

TEST_F(FramingTest, SendsTheLongestMessageWholeAndRefusesLonger) {
    LoopbackPair pair;
    Bytes msg = Message(0, 0, 2, Bytes(KWEL_MAX_MSG - 77, 0xFF)); // every body byte doubles
    std::vector<Bytes> got;
    std::thread reader([&] { got = pair.ReadFrames(1, std::chrono::seconds(20)); });
    EXPECT_EQ(KWEL_NET_SendFrame(pair.client, msg.data(), KWEL_MAX_MSG), 0);
    reader.join();
    ASSERT_EQ(got.size(), 1u);
    msg[73] = 101;
    EXPECT_EQ(got[0], msg);

    uint16_t seq = g_kwelSeq;
    Bytes longer(KWEL_MAX_MSG + 1, 0x41);
    Bytes shorter(76, 0x41);
    EXPECT_EQ(KWEL_NET_SendFrame(pair.client, longer.data(), KWEL_MAX_MSG + 1), -44);
    EXPECT_EQ(KWEL_NET_SendFrame(pair.client, shorter.data(), 76), -44);
    EXPECT_EQ(g_kwelSeq, seq);
    EXPECT_TRUE(pair.PeerIdle());
}

TEST_F(FramingTest, DispatchesCoalescedFramesInOrderAndKeepsTheTail) {
    Bytes stream;
    for (int cmd : {2, 3, 4}) {
        Bytes f = Frame(Answer(cmd, {static_cast<uint8_t>(cmd), 0xE9}));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    Bytes tail = {0xE9, 0x01, 0x02};
    stream.insert(stream.end(), tail.begin(), tail.end());
    Feed(stream);
    std::vector<Posted> got = Answers();
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(got[static_cast<size_t>(i)].id, i + 2);
        EXPECT_EQ(got[static_cast<size_t>(i)].msg, Answer(i + 2, {uint8_t(i + 2), 0xE9}));
    }
    EXPECT_EQ(Left(), tail);
}

TEST_F(FramingTest, AFrameFedByteByByteIsDispatchedOnce) {
    Bytes f = Frame(Answer(6, {0xE8, 0xFF, 0x41}));
    Feed(f, 1);
    std::vector<Posted> got = Answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, Answer(6, {0xE8, 0xFF, 0x41}));
    EXPECT_EQ(fill_, 0);
}

TEST_F(FramingTest, GarbageAndMergedFrames) {
    // Bytes before the start byte are dropped with the frame.
    Bytes f = Frame(Answer(7));
    f.insert(f.begin(), 0x55);
    Feed(f);
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(fill_, 0);

    // E9 E9 41 EA is one message of two bytes, which the dispatch drops.
    Feed({0xE9, 0xE9, 0x41, 0xEA});
    EXPECT_EQ(Answers().size(), 1u);
    EXPECT_EQ(fill_, 0);

    // Bytes without a start byte stay, however many arrive.
    Feed({0x55, 0xEA, 0x56});
    Feed({0x57});
    EXPECT_EQ(Left(), (Bytes{0x55, 0xEA, 0x56, 0x57}));
    EXPECT_EQ(Answers().size(), 1u);
}

TEST_F(FramingTest, OnlyMessagesOf77To114084BytesAreDispatched) {
    struct Case {
        int len;
        bool dispatched;
    } cases[] = {
        {0, false}, {76, false}, {77, true}, {KWEL_MAX_MSG, true}, {KWEL_MAX_MSG + 1, false}};
    size_t expected = 0;
    for (const Case& c : cases) {
        Bytes m = Answer(9);
        m.resize(static_cast<size_t>(c.len), 0x41);
        Feed(Frame(m));
        expected += c.dispatched ? 1 : 0;
        std::vector<Posted> got = Answers();
        ASSERT_EQ(got.size(), expected) << c.len;
        if (c.dispatched) {
            EXPECT_EQ(got.back().len, c.len);
            EXPECT_EQ(got.back().msg, m);
        }
        EXPECT_EQ(fill_, 0);
    }
}
