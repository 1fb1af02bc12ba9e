// The RTP peer of the tests (tests/peers/rtp_peer.py, written from the RFCs on its own) as a
// child process: started on a fresh even port towards a session, read back from its JSON report
// when it ends.
#pragma once

#include "json_lite.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mediatest {

// The peer script: from the source tree CTest names, else from where this file lies.
inline std::string RtpPeerScript() {
    std::string root = testutil::SourceDir();
    if (std::getenv("ZEK_SOURCE_DIR") == nullptr) {
        root = __FILE__;
        root = root.substr(0, root.rfind("/tests/media/"));
    }
    return root + "/tests/peers/rtp_peer.py";
}

class RtpPeerRun {
  public:
    // dir holds the peer's log and report.
    explicit RtpPeerRun(std::string dir) : dir_(std::move(dir)) {}

    // Starts the peer on a fresh even port, sending to sessionPort, with the given extra
    // arguments; beforeStart, when given, learns each port tried before the peer runs on it
    // (to point the session there first). False when no port worked.
    bool Start(int sessionPort, const std::vector<std::string>& extra,
               const std::function<void(int)>& beforeStart = {}) {
        report_ = dir_ + "/report.json";
        for (int attempt = 0; attempt < 10; attempt++) {
            port_ = testutil::FreeUdpPort(true);
            if (beforeStart)
                beforeStart(port_);
            std::vector<std::string> argv = {"python3",  RtpPeerScript(),
                                             "--port",   std::to_string(port_),
                                             "--remote", std::to_string(sessionPort),
                                             "--report", report_};
            argv.insert(argv.end(), extra.begin(), extra.end());
            child_ = std::make_unique<testutil::ChildProcess>();
            if (!child_->Start(argv, dir_ + "/peer.log"))
                return false;
            if (WaitLog("ready " + std::to_string(port_) + "\n", std::chrono::seconds(20)))
                return true;
            child_.reset(); // the port was taken meanwhile: try another
        }
        return false;
    }

    int Port() const { return port_; }
    std::string Log() const { return child_ ? child_->ReadLog() : std::string(); }

    // Waits until the peer's log holds text, or the peer has ended.
    bool WaitLog(const std::string& text, std::chrono::milliseconds timeout) {
        testutil::WaitFor(
            [&] { return Log().find(text) != std::string::npos || !child_->Running(); }, timeout);
        return Log().find(text) != std::string::npos;
    }

    // Waits for the peer to end and reads its whole verdict: a clean exit, and a report with
    // no malformed RTP packet and no invalid RTCP compound.
    Json Report() {
        Json j;
        if (!child_) {
            ADD_FAILURE() << "no peer ran";
            return j;
        }
        EXPECT_EQ(child_->Wait(std::chrono::seconds(30)), 0) << Log();
        std::ifstream f(report_);
        std::stringstream ss;
        ss << f.rdbuf();
        EXPECT_TRUE(JsonReader(ss.str()).Parse(&j)) << Log();
        EXPECT_EQ(j["errors"].size(), 0u) << ss.str().substr(0, 4000);
        for (size_t i = 0; i < j["rtcp"].size(); i++)
            EXPECT_TRUE(j["rtcp"][i]["valid"].b) << "RTCP compound " << i;
        return j;
    }

  private:
    std::string dir_, report_;
    int port_ = 0;
    std::unique_ptr<testutil::ChildProcess> child_;
};

} // namespace mediatest
