/*
 * Builds sipp scenario steps as text and drives the phone against sipp running them. The step
 * builders return XML pieces that a test joins in the order they shall play; the fixture hands the
 * result to a scenario as its `ending`, starts sipp, and then works the phone through `Phone`
 * calls. Events gather in `sink_` from SetUp on, so waits count occurrences rather than look for a
 * first one. A test closes with `Finish`, after which the event list can be compared.
 */
#include "call_flows.h"

#include <filesystem>
#include <ostream>

#include "sipstack/sipstack.h"

namespace sipstack_test {

// `ip` goes into both the o= and the c= line. The two lines for payload 101 are written whatever
// `list` holds: port 40040 with list "97" gives "m=audio 40040 RTP/AVP 97", still followed by the
// rtpmap of 101.
std::string FarSdp(int port, const std::string& list, const std::string& dir,
                   const std::string& ip) {
    return "v=0\no=- 7 7 IN IP4 " + ip + "\ns=-\nc=IN IP4 " + ip + "\nt=0 0\nm=audio " +
           std::to_string(port) + " RTP/AVP " + list +
           "\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n" + dir + "\n";
}

// The [last_...] fields copy the BYE's own headers into the 200, which is how the phone's stack
// matches the answer to its request.
const char* const kAwaitBye = R"(<recv request="BYE"/>
  <send><![CDATA[

SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>)";

const char* const kNothingMore = "";

// `[$contact]` and `[$phone]` must have been set by the scenario before this step. The CSeq is
// fixed at 7, so requests sent earlier in the same dialog need lower numbers, as the 2 and 3 used
// with FarRequest.
std::string SendByeAfter(int pauseMs, const std::string& from) {
    return "<pause milliseconds=\"" + std::to_string(pauseMs) + R"("/>
  <send retrans="500"><![CDATA[

BYE [$contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: )" + from +
           R"(
To: [$phone]
[last_Call-ID:]
CSeq: 7 BYE
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="200"/>)";
}

namespace {

// It is not reset between tests, so names run chk0, chk1 and on, and several checks can stand in
// one scenario without sharing a variable.
int g_check = 0; // numbers the regular-expression variables of a test's scenarios

// A checked regular expression inside a recv, and the Reference that follows the recv so that
// sipp does not call its variable unused.
struct Check {
    std::string ereg;
    std::string reference;
};

// The text as an XML attribute value.
std::string Attr(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        // An apostrophe can stay as it is, because Ereg puts the value between double quotes.
        default:
            out.push_back(c);
        }
    }
    return out;
}

// `check_it` makes sipp fail the call when the expression does not match. `where` is sipp's search
// scope: "body" for the body alone, "msg" for the whole message.
Check Ereg(const std::string& re, const std::string& where) {
    const std::string v = "chk" + std::to_string(g_check++);
    return {"<ereg regexp=\"" + Attr(re) + "\" search_in=\"" + where +
                "\" check_it=\"true\" assign_to=\"" + v + "\"/>",
            "<Reference variables=\"" + v + "\"/>\n"};
}

} // namespace

std::string Pause(int ms) {
    return "<pause milliseconds=\"" + std::to_string(ms) + "\"/>";
}

// Plays as send, final answer, then an ACK for an INVITE. `headers` is put directly before the
// next header line, so each line in it must end in LF. The variables `[$contact]` and `[$phone]`
// must be set by then.
std::string FarRequest(const std::string& method, int cseq, const std::string& from,
                       const std::string& type, const std::string& body, int code,
                       const std::string& answerRe, const std::string& headers) {
    const std::string n = std::to_string(cseq);
    std::string out = R"(<send retrans="500"><![CDATA[

)" + method + R"( [$contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: )" + from + R"(
To: [$phone]
[last_Call-ID:]
CSeq: )" + n + " " + method +
                      R"(
Contact: <sip:far@[local_ip]:[local_port]>
Max-Forwards: 70
)" + headers + (type.empty() ? "" : "Content-Type: " + type + "\n") +
                      "Content-Length: [len]\n\n" + body + "]]></send>\n";
    // The phone may send a 100 before its final answer or leave it out; without the optional step
    // sipp would take a 100 for an unexpected message.
    if (method == "INVITE")
        out += "<recv response=\"100\" optional=\"true\"/>\n";
    out += "<recv response=\"" + std::to_string(code) + "\"";
    // The check goes with whatever `code` is awaited. The Reference has to stand after the closed
    // recv, not inside it.
    if (!answerRe.empty()) {
        Check c = Ereg(answerRe, "body");
        out += "><action>" + c.ereg + "</action></recv>\n" + c.reference;
    } else {
        out += "/>\n";
    }
    // The ACK carries the INVITE's number: `cseq` 2 gives "CSeq: 2 ACK".
    if (method == "INVITE")
        out += R"(<send><![CDATA[

ACK [$contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: )" + from +
               R"(
To: [$phone]
[last_Call-ID:]
CSeq: )" + n + R"( ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
)";
    return out;
}

// The expression is searched in the whole message, so it can match headers too, unlike
// FarRequest's, which sees the body only. "SIP/2.0 100" picks the NOTIFY that reports a call in
// progress.
std::string TakeRequest(const std::string& method, const std::string& re, int code,
                        const std::string& sdp) {
    Check c = Ereg(re, "msg");
    std::string out =
        "<recv request=\"" + method + "\"><action>" + c.ereg + "</action></recv>\n" + c.reference;
    out += R"(<send><![CDATA[

SIP/2.0 )" +
           std::to_string(code) + R"( Answer
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:far@[local_ip]:[local_port]>
)" + (sdp.empty() ? "" : "Content-Type: application/sdp\n") +
           "Content-Length: [len]\n\n" + sdp + "]]></send>\n";
    if (method == "INVITE")
        out += "<recv request=\"ACK\"/>\n";
    return out;
}

// `nth` counts from 0, so "BYE" with 1 finds the second BYE; nullptr means there are fewer. The
// pointer leads into `msgs`, which must outlive it unchanged.
const SippMessage* FindReceived(const std::vector<SippMessage>& msgs, const std::string& start,
                                size_t nth) {
    for (const auto& m : msgs) {
        if (m.firstLine.compare(0, start.size(), start) == 0) {
            if (nth == 0)
                return &m;
            nth--;
        }
    }
    return nullptr;
}

std::string BodyOf(const SippMessage& m) {
    // The body starts after the first empty line, four characters past the match. The search needs
    // CR LF line ends; text with bare LF gives "".
    size_t p = m.raw.find("\r\n\r\n");
    return p == std::string::npos ? "" : m.raw.substr(p + 4);
}

void PrintTo(const Ev& e, std::ostream* os) {
    *os << "{" << e.line << ", " << e.event << ", \"" << e.text << "\"}";
}

std::vector<Ev> OfLine(const std::vector<Ev>& all, int line) {
    std::vector<Ev> out;
    for (const auto& e : all)
        if (e.line == line)
            out.push_back(e);
    return out;
}

// `mic_` is read here, so a derived fixture must set it in its constructor, as ToneCallTest does.
// The directory comes first because the speaker file lies in it.
void CallTest::SetUp() {
    StartStackOnce();
    dir_ = testutil::MakeTempDir("sipstack-call");
    sink_ = std::make_unique<EventSink>();
    ASSERT_TRUE(Phone::Open(mic_, SpeakerPath(dir_)));
}

// Undoes SetUp backwards: the phone closes while the sink still exists, and the directory with the
// speaker file goes last. The error_code form keeps a failed removal from throwing.
void CallTest::TearDown() {
    Phone::Close();
    ZEK_SIPSTACK_WakeStack();
    sink_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void CallTest::StartB2bua(Sipp& sipp, const std::string& scenario,
                          const std::map<std::string, std::string>& vars,
                          const std::vector<std::string>& extra) {
    // The port is known only once sipp runs, so the globals are set after Start, and a test must
    // call this before it dials. A failed ASSERT leaves just this function; the caller goes on.
    ASSERT_TRUE(sipp.Start(WriteScenario(scenario, vars), 0, extra)) << sipp.Diagnostics();
    std::snprintf(g_b2buaIp, sizeof g_b2buaIp, "127.0.0.1");
    g_b2buaPort = sipp.Port();
}

void CallTest::StartCaller(Sipp& sipp, const std::string& scenario,
                           const std::map<std::string, std::string>& vars,
                           const std::vector<std::string>& extra) {
    // The B2BUA globals stay untouched, so a far caller can run beside a B2BUA started earlier in
    // the same test.
    const std::string target = "127.0.0.1:" + std::to_string(g_sipStackCfg.localUdpPort);
    ASSERT_TRUE(sipp.Start(WriteScenario(scenario, vars), 0, extra, target)) << sipp.Diagnostics();
}

void CallTest::StartAnsweringB2bua(Sipp& sipp, const std::string& user, const std::string& answer,
                                   const std::string& ending, int ringMs, const std::string& early,
                                   const std::string& type) {
    StartB2bua(sipp, "b2bua_answer.xml",
               {{"to_user", user},
                {"early", early},
                {"ring_ms", std::to_string(ringMs)},
                {"answer_type", type},
                {"answer", answer},
                {"ending", ending}});
}

// `user` sets the caller of the first INVITE only. An ending built with kCallerParty names 3003 in
// its From, so it fits a call from "3003".
void CallTest::StartFarCaller(Sipp& sipp, const std::string& user, int mediaPort,
                              const std::string& ending, const std::string& answerRe,
                              const std::string& codecs) {
    StartCaller(sipp, "far_caller.xml",
                {{"from_user", user},
                 {"offer", FarSdp(mediaPort, codecs)},
                 {"answer_re", answerRe},
                 {"ending", ending}});
}

void CallTest::CallOut(Sipp& sipp, int line, const std::string& number, const std::string& ending) {
    StartAnsweringB2bua(sipp, number, FarSdp(40000, "8 101"), ending);
    // Counted before dialling, so an earlier call's event does not end the wait: with one line
    // already connected, it waits for the second CALLEV_CONNECTED.
    const size_t before = sink_->Count(CALLEV_CONNECTED);
    ASSERT_EQ(Phone::Connect(line, number), line);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_CONNECTED, before + 1)) << sipp.Diagnostics();
}

void CallTest::CallIn(Sipp& sipp, const std::string& user, int mediaPort, const std::string& ending,
                      bool active, int* line) {
    // Both counts are taken before the caller starts, so that events of this call cannot slip into
    // them.
    const size_t offered = sink_->Count(CALLEV_OFFERED);
    const size_t connected = sink_->Count(CALLEV_CONNECTED);
    StartFarCaller(sipp, user, mediaPort, ending);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_OFFERED, offered + 1)) << sipp.Diagnostics();
    int n = 0;
    for (const auto& e : sink_->Events())
        n = e.event == CALLEV_OFFERED ? e.line : n;
    // Stored before the accept, so the caller has the number even when a later step fails.
    if (line != nullptr)
        *line = n;
    if (active) {
        ASSERT_EQ(Phone::SetActive(n), 0);
    }
    ASSERT_EQ(Phone::Accept(n), 0);
    ASSERT_TRUE(sink_->WaitForEvent(CALLEV_CONNECTED, connected + 1)) << sipp.Diagnostics();
}

std::unique_ptr<mediatest::RtpPeerRun>
CallTest::StartRtpPeer(const std::vector<std::string>& extra) {
    auto peer = std::make_unique<mediatest::RtpPeerRun>(testutil::MakeTempDir("sipstack-rtp"));
    // EXPECT, not ASSERT, since ASSERT can only be used in a function returning void; the peer is
    // returned even when its start failed.
    EXPECT_TRUE(peer->Start(Phone::MediaPort(), extra));
    return peer;
}

std::vector<Ev> CallTest::Events() const {
    std::vector<Ev> out;
    for (const auto& e : sink_->Events())
        out.push_back(Ev{e.line, e.event, e.text});
    return out;
}

// Waits for sipp to end by itself, so whatever the scenario still awaits must come first: with
// kAwaitBye, the test hangs up before calling this. The 300 ms of pumping let events that trail
// the last SIP message reach the sink; without them a comparison could miss the final ones.
void CallTest::Finish(Sipp& sipp) {
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    sink_->PumpFor(std::chrono::milliseconds(300));
}

std::string SpeakerPath(const std::string& dir) {
    return dir + "/speaker.wav";
}

} // namespace sipstack_test
