// Shared test helpers of the server client: a fixture standing in for the control (answer
// events, g_control and its window), a loopback pair to capture frames, and a driver of the
// KWEL test server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "server/server.h"
#include "testutil.h"

namespace kweltest {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& b);
// Builds a message: header with kind, module, command, then `body`.
Bytes Message(int kind, int module, int command, const Bytes& body = {});
// Frames a message by the protocol's stuffing rule, written here independently of the client.
Bytes Frame(const Bytes& msg);
// Takes complete frames out of `stream` (consumed bytes removed); returns their messages.
std::vector<Bytes> Deframe(Bytes* stream);

// What the control's window received.
struct Posted {
    uintptr_t wParam = 0;
    int type = 0; // KwelPostRecord
    int id = 0;
    int len = 0;
    Bytes msg;
    int line = 0; // CallEventRecord
    int event = 0;
    std::string text;
};

class KwelFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Hands one received message to the dispatcher, as the frame parser does.
    static void Dispatch(const Bytes& m) {
        KWEL_NET_DispatchMsg(9, m.data(), static_cast<int>(m.size()));
    }
    // Delivers what is queued; returns everything received so far.
    const std::vector<Posted>& Pump();
    // Pumps until `cond` holds on the received records, at most `timeout`.
    bool PumpUntil(const std::function<bool(const std::vector<Posted>&)>& cond,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Records of one wParam (and, for CTRL_EVENT_KWEL, one module when module >= 0).
    std::vector<Posted> Of(uintptr_t wParam, int module = -1) const;
    int CountLink(int event) const;

    // Names of the answer events that are signalled (taking them).
    std::vector<std::string> TakeSignalled();

    std::unique_ptr<platform::ControlBase> control_;
    std::vector<std::unique_ptr<platform::Event>> events_;
    std::vector<Posted> posted_;
};

// A connected TCP pair on 127.0.0.1: `client` is handed to the code under test, the test reads
// and writes `peer`.
struct LoopbackPair {
    LoopbackPair();
    ~LoopbackPair();
    // Reads from the peer until `count` frames arrived or `timeout` passed.
    std::vector<Bytes> ReadFrames(size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when nothing is waiting on the peer's side right now (after a short grace).
    bool PeerIdle();
    int client = -1;
    int peer = -1;
    Bytes pending;
};

// The KWEL test server as a child process with its control channel.
class KwelServer {
  public:
    KwelServer() = default;
    ~KwelServer();
    bool Start(const std::vector<std::string>& extra = {});
    // One command, one reply line.
    std::string Cmd(const std::string& json);
    int DataPort() const { return data_; }

  private:
    testutil::ChildProcess proc_;
    int data_ = 0;
    int control_ = 0;
    int ctl_ = -1;
    std::string buffered_;
};

// Field helpers on the server's compact JSON replies.
bool ReplyOk(const std::string& reply);
long long JsonInt(const std::string& reply, const std::string& key, long long dflt = -1);
std::string JsonStr(const std::string& reply, const std::string& key);
// Count of occurrences of `needle` in `text`.
int CountOf(const std::string& text, const std::string& needle);

} // namespace kweltest
