// What the call tests share: the fixture that opens the phone against sipp as the B2BUA or far
// end, SDP texts of the far ends, scenario endings and the RTP peer as the far end's media.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "phone.h"
#include "rtp_peer_run.h"
#include "sipstack_peer.h"
#include "wav_read.h"

namespace sipstack_test {

// A far end's SDP on 127.0.0.1 (or `ip`): one audio line with the payload list, telephone
// events on 101, the direction attribute. Lines end in LF; sipp sends them with CR LF.
std::string FarSdp(int port, const std::string& list, const std::string& dir = "a=sendrecv",
                   const std::string& ip = "127.0.0.1");

// The far party of a call the B2BUA answered, and of one sipp placed.
inline const std::string kB2buaParty = "[$far]";
inline const std::string kCallerParty =
    "<sip:3003@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]";

// Scenario steps after the call is up.
extern const char* const kAwaitBye; // the far end waits for our BYE and answers 200
// The far end hangs up after a pause; `from` is its own party (with its tag).
std::string SendByeAfter(int pauseMs, const std::string& from = kB2buaParty);
extern const char* const kNothingMore; // the scenario ends with the ACK

// The far end's in-dialog request to the phone (`from` its own party) with a body of that
// type (none when empty); the phone's final answer must be `code` and, for 200, its body must
// match `answerRe` (empty: no check); `headers` are added lines. An INVITE is acknowledged.
std::string FarRequest(const std::string& method, int cseq, const std::string& from,
                       const std::string& type, const std::string& body, int code = 200,
                       const std::string& answerRe = "", const std::string& headers = "");
// The far end takes the phone's in-dialog request: its body must match `re`; answered `code`
// with the SDP (none when empty); a re-INVITE's ACK is awaited.
std::string TakeRequest(const std::string& method, const std::string& re, int code = 200,
                        const std::string& sdp = "");
// A pause in the far end's script.
std::string Pause(int ms);

// The first message sipp received whose first line starts with `start`.
const SippMessage* FindReceived(const std::vector<SippMessage>& msgs, const std::string& start,
                                size_t nth = 0);
// A message's body ("" when it has none).
std::string BodyOf(const SippMessage& m);

struct Ev {
    int line;
    int event;
    std::string text;
    bool operator==(const Ev& o) const {
        return line == o.line && event == o.event && text == o.text;
    }
};
void PrintTo(const Ev& e, std::ostream* os);
// The events of one line, in order.
std::vector<Ev> OfLine(const std::vector<Ev>& all, int line);

class CallTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The B2BUA as sipp's server at a fresh port, with the scenario's variables.
    void StartB2bua(Sipp& sipp, const std::string& scenario,
                    const std::map<std::string, std::string>& vars,
                    const std::vector<std::string>& extra = {});
    // A far end calling the phone's SIP port.
    void StartCaller(Sipp& sipp, const std::string& scenario,
                     const std::map<std::string, std::string>& vars,
                     const std::vector<std::string>& extra = {});
    // The B2BUA answers a call to `user` after `ringMs` (after `early`, the steps before the
    // answer) with `answer` of type `type` (a Content-Type line, or ""), then plays `ending`.
    void StartAnsweringB2bua(Sipp& sipp, const std::string& user, const std::string& answer,
                             const std::string& ending, int ringMs = 0,
                             const std::string& early = "",
                             const std::string& type = "Content-Type: application/sdp");
    // A far end `user` calls with an offer of `codecs` at its media port; our answer must match
    // `answerRe`; then it plays `ending`.
    void StartFarCaller(Sipp& sipp, const std::string& user, int mediaPort,
                        const std::string& ending, const std::string& answerRe = "a=sendrecv",
                        const std::string& codecs = "8 101");
    // The control calls `number` on `line`; the B2BUA answers at once with A-law, then plays
    // `ending`. Returns once the line is connected.
    void CallOut(Sipp& sipp, int line, const std::string& number, const std::string& ending);
    // The far end `user` calls (its media at `mediaPort`) and the control accepts, making the
    // line active first when `active`. Returns once the line is connected; `line` gets its
    // number.
    void CallIn(Sipp& sipp, const std::string& user, int mediaPort, const std::string& ending,
                bool active = false, int* line = nullptr);
    // An RTP peer toward the phone's media port.
    std::unique_ptr<mediatest::RtpPeerRun> StartRtpPeer(const std::vector<std::string>& extra);
    std::vector<Ev> Events() const;
    // Waits for the scenario's clean end and the events to settle.
    void Finish(Sipp& sipp);

    std::string mic_ = "silence";
    std::string dir_;
    std::unique_ptr<EventSink> sink_;
};

// The call tests whose microphone plays a 1000 Hz tone.
class ToneCallTest : public CallTest {
  protected:
    ToneCallTest() { mic_ = "tone:1000"; }
};

std::string SpeakerPath(const std::string& dir);
using testutil::ReadWav;

} // namespace sipstack_test
