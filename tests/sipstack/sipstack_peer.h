// Test harness for the SIP wrapper: the control's stand-in that collects line events, the SIP
// thread started once per process, and sipp as the peer on loopback.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testutil.h"

namespace sipstack_test {

struct LineEvent {
    int line;
    int event;
    std::string text;
    std::chrono::steady_clock::time_point at;
};

// Owns a ControlBase as g_control on the test's thread and keeps every record it receives.
class EventSink {
  public:
    EventSink();
    ~EventSink();
    // Pumps until `count` events with that code have arrived, at most `timeout`.
    bool WaitForEvent(int event, size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Pumps for `ms` and returns what arrived meanwhile.
    void PumpFor(std::chrono::milliseconds ms);
    // Takes what is posted already.
    void Pump();
    size_t Count(int event) const;
    std::vector<int> Codes() const;
    const std::vector<LineEvent>& Events() const { return events_; }
    void Clear() { events_.clear(); }

  private:
    std::unique_ptr<platform::ControlBase> control_;
    std::vector<LineEvent> events_;
};

// One message that sipp logged as received.
struct SippMessage {
    std::string firstLine;
    std::map<std::string, std::string> headers; // lower-case name -> first value, trimmed
    std::string raw;
    // The first value of the header `name` (lower case), "" when the message has none.
    std::string Header(const std::string& name) const;
};

// sipp playing one scenario from tests/peers/sipp/sipstack/ (or a file path).
class Sipp {
  public:
    Sipp() = default;
    ~Sipp() = default;
    // Starts sipp on 127.0.0.1 (or `ip`) at `port`, or at a free port when `port` is 0 (tried
    // again on another when it was taken meanwhile); `remote` set makes it a client toward
    // it. Waits until it listens. false when it did not come up.
    bool Start(const std::string& scenario, int port = 0,
               const std::vector<std::string>& extra = {}, const std::string& remote = "",
               const std::string& ip = "127.0.0.1");
    int Port() const { return port_; }
    // Whether the last Start failed because the port was taken.
    bool PortTaken() const { return portTaken_; }
    // Exit status (0: every call of the scenario succeeded), -1 on time-out.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(40));
    // Messages sipp received, in order.
    std::vector<SippMessage> Received() const;
    std::string Diagnostics() const;

  private:
    bool StartOnce(const std::string& scenario, int port, const std::vector<std::string>& extra,
                   const std::string& remote, const std::string& ip);
    std::string dir_;
    int port_ = 0;
    bool portTaken_ = false;
    testutil::ChildProcess proc_;
};

// A UDP socket of the test on 127.0.0.1 that speaks to the stack's SIP port.
class RawPeer {
  public:
    RawPeer();
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    int Port() const { return port_; }
    void Send(const std::string& text, int port);
    // The next datagram within `ms`, or "".
    std::string Receive(int ms);
    // An out-of-dialog SUBSCRIBE to user 1001 at the given port of 127.0.0.1.
    std::string Subscribe(const std::string& callId, int target) const;

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Two requests answered in turn by the SIP thread (processing on): a pass that began after
// this call has ended, so every report queued before it has been handled and posted.
bool SipPassesDone();

std::string ScenarioPath(const std::string& name);
// Reads a scenario, replaces every "{key}" by its value and writes it to a temp file.
std::string WriteScenario(const std::string& name, const std::map<std::string, std::string>& vars);

// Starts the SIP thread once per process with a free local SIP port, user 1001, password
// "secret".
void StartStackOnce();

// Removes ";tag=..." and blanks around ':' '<' and between a quote and '<', so headers can be
// compared with the texts the wrapper formats.
std::string Compact(const std::string& header);

} // namespace sipstack_test
