// The model's memory per message: hostile datagrams (many short list values, many parameters,
// many headers, long lines) are parsed within a bound linear in their size, or refused. The
// memory is measured by a counting allocator: this binary's operator new counts the blocks the
// current thread holds while a measurement is on.
#include "sipkit/msg/message.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32
// The Windows runtime's name for a heap block's usable size.
size_t malloc_usable_size(void* p) {
    return _msize(p);
}
#endif

// Bytes held by the current thread's blocks, each counted with a malloc header's 16 bytes.
struct Counter {
    bool on = false;
    size_t live = 0;
    size_t peak = 0;
};
thread_local Counter tCounter;

constexpr size_t kBlockHeader = 16;

void* Allocate(size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    Counter& c = tCounter;
    if (c.on) {
        c.live += malloc_usable_size(p) + kBlockHeader;
        c.peak = std::max(c.peak, c.live);
    }
    return p;
}

void Release(void* p) {
    if (p == nullptr) {
        return;
    }
    Counter& c = tCounter;
    if (c.on) {
        // A block made before the measurement began counts as nothing.
        c.live -= std::min(c.live, malloc_usable_size(p) + kBlockHeader);
    }
    std::free(p);
}

} // namespace

void* operator new(size_t n) {
    return Allocate(n);
}
void* operator new[](size_t n) {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, size_t) noexcept {
    Release(p);
}

using namespace sipkit;

namespace {

// What a parse held at most, what its model holds when it is done, and what a clone holds.
struct Footprint {
    bool parsed = false;
    size_t peak = 0;
    size_t kept = 0;
    size_t clone = 0;
};

Footprint Measure(const std::string& datagram) {
    Footprint f;
    // An exact-size copy, so that a read past the datagram is caught by ASan.
    std::vector<char> exact(datagram.begin(), datagram.end());
    tCounter = Counter{true, 0, 0};
    {
        auto msg = ParseMessage(std::string_view(exact.data(), exact.size()));
        f.parsed = msg != nullptr;
        f.kept = tCounter.live;
        f.peak = tCounter.peak;
        if (msg) {
            size_t before = tCounter.live;
            auto copy = msg->Clone();
            f.clone = tCounter.live - before;
        }
    }
    tCounter.on = false;
    return f;
}

// The largest UDP datagram.
constexpr size_t kDatagram = 65507;

const char* kHead = "REGISTER sip:192.0.2.10 SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 192.0.2.20:30280;branch=z9hG4bK776asdhds\r\n"
                    "From: <sip:1001@192.0.2.10>;tag=1928301774\r\n"
                    "To: <sip:1001@192.0.2.10>\r\n"
                    "Call-ID: a84b4c76e66710@192.0.2.20\r\n"
                    "CSeq: 1 REGISTER\r\n";

// A datagram of a prefix, a unit repeated as often as fits into `size` bytes, and a suffix.
struct Flood {
    const char* name;
    std::string prefix;
    std::string unit;
    std::string suffix;

    std::string Datagram(size_t size) const {
        std::string out = prefix;
        while (out.size() + unit.size() + suffix.size() <= size) {
            out += unit;
        }
        return out + suffix;
    }
};

// A REGISTER whose last header starts with `open`, goes on with `unit` and ends with `close`.
Flood InHead(const char* name, const std::string& open, const std::string& unit,
             const std::string& close) {
    return Flood{name, std::string(kHead) + open, unit, close + "\r\n\r\n"};
}

const std::vector<Flood>& HostileDatagrams() {
    static const std::vector<Flood> k = {
        InHead("short Contacts in one header", "Contact: <sip:a>", ",<sip:a>", ""),
        InHead("shortest Contacts in one header", "m: a:b", ",a:b", ""),
        InHead("short Contact headers", "", "m:a:b\r\n", "m:a:b"),
        InHead("Contacts with parameters", "Contact: <sip:a>;x", ",<sip:a>;q;x", ""),
        InHead("URI parameters of a Contact", "Contact: <sip:a", ";a", ">"),
        InHead("header parameters of a Contact", "Contact: <sip:a>", ";a", ""),
        Flood{"parameters of the Request-URI", "OPTIONS sip:a", ";p",
              " SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\nFrom: <sip:b>;tag=1\r\n"
              "To: <sip:a>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n"},
        InHead("short Vias in one header", "Via: SIP/2.0/UDP a", ",SIP/2.0/UDP a", ""),
        InHead("parameters of a Via", "Via: SIP/2.0/UDP a", ";b", ""),
        InHead("short Allow values", "Allow: A", ",A", ""),
        InHead("empty Allow values", "Allow: A", ",", ""),
        InHead("many short headers", "", "a:\r\n", "a:"),
        InHead("many folded lines", "Subject: x", "\r\n y", ""),
        InHead("one long header", "Subject: ", "x", ""),
        InHead("one long URI", "Contact: <sip:", "a", "@b>"),
        InHead("long parameter values", "Contact: <sip:a>;p=", "v", ""),
        InHead("Content-Type parameters", "Content-Type: text/plain", ";a", ""),
        InHead("Subscription-State parameters", "Subscription-State: active", ";a", ""),
        Flood{"a long body", std::string(kHead) + "Content-Type: text/plain\r\n\r\n", "b", ""},
    };
    return k;
}

struct Sample {
    const char* name;
    std::string text;
};

// Large messages of the usual shape: a registrar's answer listing many bindings, a request that
// crossed many proxies.
const std::vector<Sample>& LargeOrdinaryMessages() {
    static const std::vector<Sample> k = [] {
        std::string bindings = "SIP/2.0 200 OK\r\n"
                               "Via: SIP/2.0/UDP 192.0.2.20:30280;branch=z9hG4bK776asdhds\r\n"
                               "From: <sip:1001@192.0.2.10>;tag=1928301774\r\n"
                               "To: <sip:1001@192.0.2.10>;tag=srv77\r\n"
                               "Call-ID: a84b4c76e66710@192.0.2.20\r\n"
                               "CSeq: 1 REGISTER\r\n";
        for (int i = 0; i < 100; ++i) {
            bindings += "Contact: <sip:1001@192.0.2." + std::to_string(i) +
                        ":30280;transport=udp>;expires=3600;q=0.5\r\n";
        }
        bindings += "Content-Length: 0\r\n\r\n";
        std::string invite = "INVITE sip:2002@192.0.2.10 SIP/2.0\r\n";
        for (int i = 0; i < 20; ++i) {
            invite += "Via: SIP/2.0/UDP proxy" + std::to_string(i) +
                      ".example.net:5060;branch=z9hG4bK" + std::to_string(i) +
                      ";received=198.51.100." + std::to_string(i) + ";rport=5060\r\n";
            invite += "Record-Route: <sip:proxy" + std::to_string(i) + ".example.net;lr>\r\n";
        }
        invite += "Max-Forwards: 50\r\nFrom: \"1001\" <sip:1001@192.0.2.10>;tag=a6c85cf\r\n"
                  "To: <sip:2002@192.0.2.10>\r\nCall-ID: big@192.0.2.20\r\nCSeq: 1 INVITE\r\n"
                  "Contact: <sip:1001@192.0.2.20:30280>\r\n"
                  "Allow: INVITE, ACK, CANCEL, BYE, REFER, NOTIFY, INFO, UPDATE, PRACK, OPTIONS\r\n"
                  "Content-Type: application/sdp\r\n\r\n";
        invite += "v=0\r\n";
        while (invite.size() < 30000) {
            invite += "a=candidate:1 1 UDP 2130706431 192.0.2.20 30300 typ host\r\n";
        }
        return std::vector<Sample>{{"a registrar's answer with 100 bindings", bindings},
                                   {"a request through 20 proxies, with a long body", invite}};
    }();
    return k;
}

// A message that parses, serialised, parses again and serialises to the same text, given the
// datagram's size at least (as bytes after the body) since its memory may grow with its size.
void ExpectSerialisedAlike(const std::string& datagram) {
    auto msg = ParseMessage(datagram);
    if (!msg) {
        return;
    }
    std::string first = EncodeMessage(*msg);
    std::string again = first;
    again.append(datagram.size() > again.size() ? datagram.size() - again.size() : 0, ' ');
    auto reread = ParseMessage(again);
    ASSERT_TRUE(reread) << "what is serialised must parse";
    EXPECT_EQ(EncodeMessage(*reread), first);
}

// The model's memory per message: at most this many bytes per byte of the datagram plus a
// constant, while parsing and after.
constexpr size_t kPerByte = 12;
constexpr size_t kConstant = 96 * 1024;

size_t Bound(size_t size) {
    return kPerByte * size + kConstant;
}

} // namespace

TEST(SipParserMemory, HostileDatagramsStayWithinTheBoundOrAreRefused) {
    for (const auto& h : HostileDatagrams()) {
        for (size_t size : {size_t{1024}, size_t{8192}, kDatagram}) {
            SCOPED_TRACE(std::string(h.name) + ", " + std::to_string(size) + " bytes");
            std::string datagram = h.Datagram(size);
            ASSERT_LE(datagram.size(), size);
            Footprint f = Measure(datagram);
            EXPECT_LE(f.peak, Bound(datagram.size()));
            EXPECT_LE(f.kept, Bound(datagram.size()));
            EXPECT_LE(f.clone, Bound(datagram.size()));
            if (!f.parsed) {
                EXPECT_EQ(f.kept, 0u) << "a refused message leaves nothing behind";
            }
            ExpectSerialisedAlike(datagram);
        }
    }
}

TEST(SipParserMemory, LargeOrdinaryMessagesParseWithinTheBound) {
    for (const auto& m : LargeOrdinaryMessages()) {
        SCOPED_TRACE(m.name);
        Footprint f = Measure(m.text);
        EXPECT_TRUE(f.parsed);
        EXPECT_LE(f.peak, Bound(m.text.size()));
        EXPECT_LE(f.kept, Bound(m.text.size()));
    }
    auto answer = ParseMessage(LargeOrdinaryMessages()[0].text);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->contacts.size(), 100u);
    auto invite = ParseMessage(LargeOrdinaryMessages()[1].text);
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->vias.size(), 20u);
    EXPECT_EQ(invite->allows.size(), 10u);
}

// Serialised, a message has one line per value of its list headers, and a Content-Length: what
// parses, at the limits of header lines and values, serialises to what parses again.
TEST(SipParserMemory, MessagesAtTheHeaderLimitsSerialiseToWhatParses) {
    auto repeat = [](const std::string& unit, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += unit;
        }
        return out;
    };
    const std::string end = "\r\n\r\n";
    const std::string cases[] = {
        kHead + ("Allow: A" + repeat(",A", 600)) + end,
        kHead + ("Allow: A" + repeat(",A", 470)) + end,
        kHead + ("Contact: <sip:a>" + repeat(",<sip:a>", 600)) + end,
        kHead + ("Via: SIP/2.0/UDP a" + repeat(",SIP/2.0/UDP a", 300)) + "\r\n" +
            ("Via: SIP/2.0/UDP b" + repeat(",SIP/2.0/UDP b", 300)) + end,
        kHead + repeat("X-A: 1\r\n", 495) + "\r\n",
        kHead + repeat("X-A: 1\r\n", 470) + "Content-Length: 0" + end,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.substr(std::string(kHead).size(), 40));
        ExpectSerialisedAlike(c);
    }
    // Most of the values the model may hold, and the lines of their serialised form.
    auto many = ParseMessage(cases[1]);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->allows.size(), 471u);
}
