// SDP texts written byte for byte, and the readers of a peer's SDP.
#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sipstack/sipstack.h"

namespace {

// Compares the SDP texts the phone writes with literal ones, and checks what its readers take from
// a peer's text. The writers work on the shared g_callLines, so their tests set an address, port
// or payload list there, call a builder and compare the result. Every fixture test starts from a
// zeroed g_callLines, which makes an empty field mean that nothing is known yet; g_sipStackCfg is
// not reset, so a test that changes it must put it back. The parser and the small readers are
// driven from tables and need none of this state.
class SdpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to come first, as it would wipe the two values set below. Port 30300 is therefore
        // what appears in the texts of tests that set no port.
        std::memset(&g_callLines, 0, sizeof g_callLines);
        g_callLines.lineCount = 5;
        g_callLines.localRtpPort = 30300;
    }
};

// The address and port must match what the test stores in g_callLines. The two numbers of the o=
// line are the same in every text here, which is what allows comparing whole strings.
const char* const kOffer = "v=0\r\n"
                           "o=- 88316899 88370050 IN IP4 192.168.1.20\r\n"
                           "s=-\r\n"
                           "c=IN IP4 192.168.1.20\r\n"
                           "t=0 0\r\n"
                           "m=audio 30302 RTP/AVP 8 18 0 101\r\n"
                           "a=fmtp:101 0-15\r\n"
                           "a=rtpmap:101 telephone-event/8000\r\n"
                           "a=sendrecv\r\n";

const char* const kHold = "v=0\r\n"
                          "o=- 88316899 88370050 IN IP4 0.0.0.0\r\n"
                          "s=-\r\n"
                          "c=IN IP4 0.0.0.0\r\n"
                          "t=0 0\r\n"
                          "m=audio 30302 RTP/AVP 8 18 0 101\r\n"
                          "a=fmtp:101 0-15\r\n"
                          "a=rtpmap:101 telephone-event/8000\r\n"
                          "a=sendonly\r\n";

TEST_F(SdpTest, RebuildWritesOfferAndHoldByteForByte) {
    std::strcpy(g_callLines.localIp, "192.168.1.20");
    g_callLines.localRtpPort = 30302;
    ZEK_SDP_Rebuild("8 18 0 101");
    EXPECT_STREQ(g_callLines.sdpNormal, kOffer);
    EXPECT_STREQ(g_callLines.sdpHold, kHold);

    // One buffer serves both copies, so the second comparison also shows that the hold text fully
    // replaced the normal one.
    char copy[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(copy);
    EXPECT_STREQ(copy, kOffer);
    ZEK_SDP_CopyHold(copy);
    EXPECT_STREQ(copy, kHold);
}

TEST_F(SdpTest, RebuildWithoutAddressLeavesItEmptyAndCutsLongTexts) {
    ZEK_SDP_Rebuild("0 8 101");
    // With no address the text keeps its lines, each ending in the space after IP4; Rebuild does
    // not fall back to the stack's address as ZEK_SDP_Build does.
    EXPECT_NE(std::strstr(g_callLines.sdpNormal, "IN IP4 \r\ns=-\r\nc=IN IP4 \r\n"), nullptr);
    EXPECT_NE(std::strstr(g_callLines.sdpNormal, "m=audio 30300 RTP/AVP 0 8 101\r\n"), nullptr);
    EXPECT_NE(std::strstr(g_callLines.sdpHold, "m=audio 30300 RTP/AVP 0 8 101\r\n"), nullptr);

    // The 600 digits alone exceed the field, so both texts must be cut to 499 characters, which
    // with the terminator makes 500 bytes.
    std::string longList(600, '9');
    ZEK_SDP_Rebuild(longList.c_str());
    EXPECT_EQ(std::strlen(g_callLines.sdpNormal), 499u);
    EXPECT_EQ(std::strlen(g_callLines.sdpHold), 499u);
}

TEST_F(SdpTest, AnswerAndResumeByteForByte) {
    std::strcpy(g_callLines.localIp, "10.1.2.3");
    g_callLines.localRtpPort = 30304;
    std::strcpy(g_callLines.lines[2].payloadList, "8 0 101");
    // Codec 18 is deliberately absent from the payload list, so each text reveals its source: the
    // answer writes the list 8 0 101, the resume writes only 18 and drops the telephone-event
    // lines.
    g_callLines.lines[2].codec = 18;

    char out[ZEK_SDP_TEXT_SIZE];
    const char* answer = "v=0\r\n"
                         "o=- 88316899 88370050 IN IP4 10.1.2.3\r\n"
                         "s=-\r\n"
                         "c=IN IP4 10.1.2.3\r\n"
                         "t=0 0\r\n"
                         "m=audio 30304 RTP/AVP 8 0 101\r\n"
                         "a=fmtp:101 0-15\r\n"
                         "a=rtpmap:101 telephone-event/8000\r\n"
                         "a=sendrecv\r\n";
    // The builders return the text length without the terminator.
    EXPECT_EQ(ZEK_SDP_Build(2, out), static_cast<int>(std::strlen(answer)));
    EXPECT_STREQ(out, answer);

    const char* resume = "v=0\r\n"
                         "o=- 88316899 88370050 IN IP4 10.1.2.3\r\n"
                         "s=-\r\n"
                         "c=IN IP4 10.1.2.3\r\n"
                         "t=0 0\r\n"
                         "m=audio 30304 RTP/AVP 18\r\n"
                         "a=sendrecv\r\n";
    EXPECT_EQ(ZEK_SDP_BuildResume(2, out), static_cast<int>(std::strlen(resume)));
    EXPECT_STREQ(out, resume);
}

// A peer that sent no SDP leaves the line's list empty: the answer then offers what our own
// offer offers, never an empty media line.
TEST_F(SdpTest, AnswerWithoutPeerListUsesTheOfferList) {
    std::strcpy(g_callLines.localIp, "10.1.2.3");
    char out[ZEK_SDP_TEXT_SIZE];

    // On cleared state with no Rebuild yet, the fallback list is 8 18 0 101; after the Rebuild
    // below it follows the new list.
    ZEK_SDP_Build(0, out);
    EXPECT_NE(std::strstr(out, "m=audio 30300 RTP/AVP 8 18 0 101\r\n"), nullptr) << out;

    ZEK_SDP_Rebuild("0 8 101");
    ZEK_SDP_Build(0, out);
    EXPECT_NE(std::strstr(out, "m=audio 30300 RTP/AVP 0 8 101\r\n"), nullptr) << out;
}

TEST_F(SdpTest, AnswerWithoutLocalAddressUsesTheStacksAddress) {
    // SetUp left localIp empty, which is the condition for taking the address from the stack's
    // configuration.
    std::snprintf(g_sipStackCfg.localUdpAddress, sizeof g_sipStackCfg.localUdpAddress, "%s",
                  "172.16.5.9");
    char out[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_Build(0, out);
    EXPECT_NE(std::strstr(out, "o=- 88316899 88370050 IN IP4 172.16.5.9\r\n"), nullptr) << out;
    EXPECT_NE(std::strstr(out, "c=IN IP4 172.16.5.9\r\n"), nullptr) << out;
    // The fixture does not clear this structure, so the address would otherwise carry over into
    // later tests.
    g_sipStackCfg.localUdpAddress[0] = '\0';
}

// The control rebuilds the texts on its thread while SIP handlers copy them on theirs: every
// copy is one whole text, never a mix of two.
TEST_F(SdpTest, ReadersNeverSeeAHalfWrittenText) {
    std::strcpy(g_callLines.localIp, "10.0.0.1");
    char a[ZEK_SDP_TEXT_SIZE];
    char b[ZEK_SDP_TEXT_SIZE];
    // The two legal texts are formatted straight into local buffers, with the same address and
    // port that Rebuild takes from g_callLines. Any difference in those would make every copy
    // count as torn.
    ZEK_SDP_FormatOffer(a, sizeof a, "10.0.0.1", 30300, "8 18 0 101");
    ZEK_SDP_FormatOffer(b, sizeof b, "10.0.0.1", 30300, "0 8 18 101 96 97 98 99 100 102");
    // Runs before the writer starts, because a copy taken from the still empty text would match
    // neither a nor b.
    ZEK_SDP_Rebuild("8 18 0 101");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; i++)
            ZEK_SDP_Rebuild(i % 2 ? "8 18 0 101" : "0 8 18 101 96 97 98 99 100 102");
    });
    int torn = 0;
    for (int i = 0; i < 20000; i++) {
        char copy[ZEK_SDP_TEXT_SIZE];
        ZEK_SDP_CopyNormal(copy);
        if (std::strcmp(copy, a) != 0 && std::strcmp(copy, b) != 0)
            torn++;
    }
    // Must precede the join, since the writer loops until it sees the flag. The torn copies are
    // only counted in the loop, so a failure gives one message instead of thousands.
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

// One peer text with the values expected in each output afterwards. Failing cases list them as
// well, because the parser may fill some outputs before it gives up: with no m= line the result is
// -1, yet the address is already 1.2.3.4.
struct ParseCase {
    const char* name;
    const char* text;
    int result;
    // The value "keep" means the parser did not write the address.
    const char* addr;
    // The value -7 means the port was left alone, which can go with result 0 when the m=audio line
    // carries no port number.
    int port;
    // The first payload type of the peer's list that the phone accepts, or 8 when there is none.
    int codec;
    // Accepted types in the peer's order with 101 put last, so "0 8" becomes "0 8 101". With
    // nothing accepted it is the default "8 18 0 101"; a failed parse leaves "8 18 0 " with its
    // trailing space.
    const char* list;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// The limits follow from 20-byte outputs. Eight times "8 " plus "101" is 19 characters and just
// fits; five times "18 " plus "101" is 18, and a sixth would make 21, so it is dropped. An address
// of 20 characters loses its last one. Only ten payload numbers are read, so a 0 in eleventh place
// is missed and the default list results. A port too large for 32 bits becomes 2147483647.
const ParseCase kParseCases[] = {
    {"offer_18_0_101", "v=0\r\nc=IN IP4 10.0.0.7\r\nm=audio 5004 RTP/AVP 18 0 101\r\n", 0,
     "10.0.0.7", 5004, 18, "18 0 101"},
    {"order_0_8", "c=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0 8\r\n", 0, "1.2.3.4", 4000, 0,
     "0 8 101"},
    {"only_97_101", "c=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 97 101\r\na=rtpmap:97 x\r\n", 0,
     "1.2.3.4", 4000, 8, "8 18 0 101"},
    {"no_c", "m=audio 4000 RTP/AVP 0\r\n", -1, "keep", -7, 8, "8 18 0 "},
    {"c_without_in_ip4", "c=IN IP6 ::1\r\nm=audio 4000 RTP/AVP 0\r\n", -1, "keep", -7, 8,
     "8 18 0 "},
    {"no_m", "c=IN IP4 1.2.3.4\r\n", -1, "1.2.3.4", -7, 8, "8 18 0 "},
    {"m_without_audio", "c=IN IP4 1.2.3.4\r\nm=video 4000 RTP/AVP 0\r\n", -1, "1.2.3.4", -7, 8,
     "8 18 0 "},
    {"no_rtp_avp", "c=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/SAVP 0\r\n", -1, "1.2.3.4", 4000, 8,
     "8 18 0 "},
    {"audio_without_port", "c=IN IP4 1.2.3.4\r\nm=audio RTP/AVP 0\r\n", 0, "1.2.3.4", -7, 0,
     "0 101"},
    {"c_inside_attribute_first",
     "o=- 1 1 IN IP4 9.9.9.9\r\na=abc=1\r\nc=IN IP4 5.6.7.8\r\n"
     "m=audio 4000 RTP/AVP 8\r\n",
     0, "5.6.7.8", 4000, 8, "8 101"},
    {"duplicates", "c=IN IP4 1.2.3.4\r\nm=audio 1 RTP/AVP 8 8 8 8 8 8 8 8 8 8\r\n", 0, "1.2.3.4", 1,
     8, "8 8 8 8 8 8 8 8 101"},
    {"list_overflow", "c=IN IP4 1.2.3.4\r\nm=audio 1 RTP/AVP 18 18 18 18 18 18 0 0\r\n", 0,
     "1.2.3.4", 1, 18, "18 18 18 18 18 101"},
    {"address_of_20_chars", "c=IN IP4 123.123.123.123.1234\r\nm=audio 1 RTP/AVP 0\r\n", 0,
     "123.123.123.123.123", 1, 0, "0 101"},
    {"only_ten_numbers_read",
     "c=IN IP4 1.2.3.4\r\nm=audio 1 RTP/AVP 97 97 97 97 97 97 97 97 97 97 0\r\n", 0, "1.2.3.4", 1,
     8, "8 18 0 101"},
    {"huge_numbers", "c=IN IP4 1.2.3.4\r\nm=audio 99999999999999 RTP/AVP 99999999999 8\r\n", 0,
     "1.2.3.4", 2147483647, 8, "8 101"},
    {"empty", "", -1, "keep", -7, 8, "8 18 0 "},
    // A connection line of the audio section wins over the session's.
    {"media_level_c_wins",
     "v=0\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP4 10.0.0.2\r\n"
     "a=sendrecv\r\n",
     0, "10.0.0.2", 4000, 0, "0 101"},
    {"media_level_c_after_attributes",
     "c=IN IP4 10.0.0.1\r\nm=audio 4000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n"
     "c=IN IP4 10.0.0.3\r\n",
     0, "10.0.0.3", 4000, 8, "8 101"},
    {"media_level_c_only", "v=0\r\nm=audio 4000 RTP/AVP 18\r\nc=IN IP4 10.0.0.4\r\n", 0, "10.0.0.4",
     4000, 18, "18 101"},
    {"media_level_c_with_lf_endings",
     "c=IN IP4 10.0.0.1\nm=audio 4000 RTP/AVP 0\nc=IN IP4 10.0.0.5\n", 0, "10.0.0.5", 4000, 0,
     "0 101"},
    // Another section's connection line is not the audio's.
    {"c_of_a_later_section",
     "c=IN IP4 10.0.0.1\r\nm=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 31\r\n"
     "c=IN IP4 10.0.0.6\r\n",
     0, "10.0.0.1", 4000, 0, "0 101"},
    {"c_of_an_earlier_section",
     "c=IN IP4 10.0.0.1\r\nm=video 4002 RTP/AVP 31\r\nc=IN IP4 10.0.0.6\r\n"
     "m=audio 4000 RTP/AVP 0\r\n",
     0, "10.0.0.1", 4000, 0, "0 101"},
    // An audio connection line that is not IPv4 leaves the session's address.
    {"media_level_c_not_ip4",
     "c=IN IP4 10.0.0.1\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP6 ::1\r\na=x IN IP4 9.9.9.9\r\n", 0,
     "10.0.0.1", 4000, 0, "0 101"},
};

class SdpParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SdpParseTest, Reads) {
    const ParseCase& c = GetParam();
    // Guard bytes around each output catch a write past its field.
    struct {
        char addr[20];
        char guard1[8];
        char list[20];
        char guard2[8];
    } out;
    // Fills the guards and also the unused part of the outputs, so a string left without its
    // terminator would run on into G characters and fail the comparison.
    std::memset(&out, 'G', sizeof out);
    std::strcpy(out.addr, "keep");
    int32_t port = -7;
    // No case expects 99, so a parser that left the codec unset would be caught even where it
    // returns -1.
    int32_t codec = 99;
    EXPECT_EQ(ZEK_SDP_Parse(c.text, out.addr, &port, &codec, out.list), c.result);
    EXPECT_STREQ(out.addr, c.addr);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(codec, c.codec);
    EXPECT_STREQ(out.list, c.list);
    EXPECT_EQ(std::string(out.guard1, 8), std::string(8, 'G'));
    EXPECT_EQ(std::string(out.guard2, 8), std::string(8, 'G'));
}

INSTANTIATE_TEST_SUITE_P(Cases, SdpParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The value 0 covers sendrecv, no attribute at all and inactive; 1 is sendonly and 2 recvonly. In
// both texts with two attributes the expected value is that of the second, so a reader that
// stopped at the first would fail.
TEST(SdpReaders, Direction) {
    const struct {
        const char* text;
        int direction;
    } cases[] = {
        {"", 0},
        {"a=sendrecv\r\n", 0},
        {"a=sendonly\r\n", 1},
        {"a=recvonly\r\n", 2},
        {"a=sendonly\r\na=sendrecv\r\n", 0},
        {"a=recvonly\r\na=sendonly\r\n", 1},
        {"a=inactive\r\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZEK_SDP_GetDirection(c.text), c.direction) << c.text;
}

// Here 0 means no telephone-event was found. The number must come from the rtpmap of the same
// line: after a PCMU line with 0, the result is 96. A missing rtpmap or a missing number gives 0.
TEST(SdpReaders, TelephoneEventPayloadType) {
    const struct {
        const char* text;
        int pt;
    } cases[] = {
        {"a=rtpmap:101 telephone-event/8000\r\n", 101},
        {"a=rtpmap:0 PCMU/8000\r\na=rtpmap:96 telephone-event/8000\r\n", 96},
        {"a=rtpmap:0 PCMU/8000\r\n", 0},
        {"telephone-event/8000", 0},
        {"a=rtpmap: x telephone-event/8000", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZEK_SDP_GetTelephoneEventPt(c.text), c.pt) << c.text;
}

TEST_F(SdpTest, StoreRemoteFillsTheLine) {
    // The peer's number 96 is kept only in telEventPt. The payload list drops it and gets the
    // phone's own 101, so "0 96" is stored as "0 101".
    const char* offer = "v=0\r\nc=IN IP4 10.0.0.7\r\nm=audio 5004 RTP/AVP 0 96\r\n"
                        "a=rtpmap:96 telephone-event/8000\r\n";
    ZEK_SDP_StoreRemote(1, offer);
    // A reference, so the checks after the later stores see the updated line.
    const CallLine& l = g_callLines.lines[1];
    EXPECT_STREQ(l.remoteSdp, offer);
    EXPECT_STREQ(l.remoteIp, "10.0.0.7");
    EXPECT_EQ(l.remoteRtpPort, 5004);
    EXPECT_EQ(l.codec, 0);
    EXPECT_STREQ(l.payloadList, "0 101");
    EXPECT_EQ(l.telEventPt, 96);

    // An empty text changes nothing; a text too long for the field is kept cut.
    ZEK_SDP_StoreRemote(1, "");
    EXPECT_STREQ(l.remoteSdp, offer);
    // The c= and m= lines stand at the front, well inside the 499 characters kept, so the line
    // still gets codec 18. With no telephone-event in this text, the 96 from the earlier store
    // must go back to 0.
    std::string big =
        std::string("c=IN IP4 1.1.1.1\r\nm=audio 7 RTP/AVP 18\r\n") + std::string(700, 'x');
    ZEK_SDP_StoreRemote(1, big.c_str());
    EXPECT_EQ(std::strlen(l.remoteSdp), 499u);
    EXPECT_EQ(l.codec, 18);
    EXPECT_EQ(l.telEventPt, 0);
}

} // namespace
