// zekhost as the container: it registers the control's module in a registration store of the
// test's own, loads it by ProgID and runs scripts, against sipp as the registrar and B2BUA, and
// the main job against its peers.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "sipstack_peer.h"
#include "testutil.h"

using sipstack_test::Sipp;

namespace {

std::string Script(const std::string& name) {
    return std::string(ZEKHOST_SCRIPTS) + "/" + name;
}

// Each line in order in `log`, each after the one before.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing \"" << line << "\" in:\n" << log;
        at = found;
    }
}

class ZekhostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeTempDir("zekhost");
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        ASSERT_EQ(Run({"--register", ZEK_ROWAN_LIBRARY}), 0) << log_;
    }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

    // Runs zekhost with the arguments; its exit status, its output in log_.
    int Run(const std::vector<std::string>& args,
            std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::vector<std::string> argv = {ZEKHOST};
#ifdef WINE_CHILD
        // Every child of a test under Wine starts as a Unix program: the runner starts Wine,
        // with the environment given here.
        argv.insert(argv.begin(), wineEnv_.begin(), wineEnv_.end());
        argv.insert(argv.begin(), {WINE_CHILD});
#endif
        argv.insert(argv.end(), args.begin(), args.end());
        testutil::ChildProcess p;
        std::string path = dir_ + "/zekhost." + std::to_string(runs_++) + ".log";
        if (!p.Start(argv, path))
            return -1;
        int status = p.Wait(timeout);
        log_ = p.ReadLog();
        return status;
    }

    std::string dir_;
    std::string log_;
    int runs_ = 0;
    std::vector<std::string> wineEnv_; // NAME=VALUE for zekhost.exe under Wine
};

TEST_F(ZekhostTest, RegistersAndUnregistersThroughTheControl) {
    Sipp sipp;
    ASSERT_TRUE(sipp.Start("registrar.xml")) << sipp.Diagnostics();
    setenv("B2BUA_IP", "127.0.0.1", 1);
    setenv("B2BUA_PORT", std::to_string(sipp.Port()).c_str(), 1);
    setenv("SIP_PORT", std::to_string(testutil::FreeUdpPort()).c_str(), 1);
    setenv("SIP_USER", "1001", 1);
    setenv("SIP_PASSWORD", "secret", 1);
    ASSERT_EQ(Run({Script("register.zek")}), 0) << log_;
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    // Every event as it arrives, in order, between the lines that caused them.
    ExpectInOrder(log_, {"Open(5) = 0", "OnCallEventMsg(0, 24, 0x", "OnCallEvent(0, 24, \"\")",
                         "registered", "Close() = 0", "OnCallEvent(0, 23, \"\")", "unregistered"});
    // The password went to the registrar but never into the trace.
    EXPECT_NE(log_.find("RegPassword = \"***\""), std::string::npos) << log_;
    EXPECT_EQ(log_.find("secret"), std::string::npos) << log_;
}

// call.zek against sipp as the B2BUA checking each request (its scenario's verdict): a call
// placed, held, resumed, given a digit by INFO and hung up. zekhost's exit status and the
// sipp verdict, its output in log_.
class ZekhostCallTest : public ZekhostTest {
  protected:
    void RunCall() {
        std::ifstream in(std::string(ZEK_CONTROL_SCENARIOS) + "/b2bua_call.xml");
        std::stringstream ss;
        ss << in.rdbuf();
        std::string scenario = ss.str();
        const std::string answer =
            "v=0\no=- 7 7 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
            "m=audio " +
            std::to_string(testutil::FreeUdpPort(true)) +
            " RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=sendrecv\n";
        for (size_t p = scenario.find("{answer}"); p != std::string::npos;
             p = scenario.find("{answer}"))
            scenario.replace(p, 8, answer);
        std::ofstream(dir_ + "/b2bua_call.xml") << scenario;
        Sipp sipp;
        ASSERT_TRUE(sipp.Start(dir_ + "/b2bua_call.xml", 0, {"-m", "2"})) << sipp.Diagnostics();
        setenv("B2BUA_IP", "127.0.0.1", 1);
        setenv("B2BUA_PORT", std::to_string(sipp.Port()).c_str(), 1);
        setenv("SIP_PORT", std::to_string(testutil::FreeUdpPort()).c_str(), 1);
        setenv("SIP_USER", "1001", 1);
        setenv("SIP_PASSWORD", "secret", 1);
        setenv("CALLEE", "2002", 1);
        ASSERT_EQ(Run({Script("call.zek")}), 0) << log_;
        ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
        ExpectInOrder(log_, {"Connect(0, \"2002\") = 1", "OnCallEvent(1, 4, ", "connected",
                             "OnCallEvent(1, 18, ", "held", "resumed", "SendDtmf(1, '5') = 0",
                             "OnCallEvent(1, 12, \"0\")", "done"});
    }
};

TEST_F(ZekhostCallTest, PlacesAndEndsACallThroughTheControl) {
    RunCall();
}

#ifdef _WIN32
// The winmm device with no sound driver (Wine's audio drivers switched off): the wave open
// fails with the system's error text on stderr, and the call goes on without audio to its
// end, the process with it.
TEST_F(ZekhostCallTest, WithoutASoundDeviceTheCallGoesOnWithoutAudio) {
    unsetenv("ZEK_WAVE");
    wineEnv_ = {"WINEDLLOVERRIDES=mscoree,mshtml,winealsa.drv,winepulse.drv="};
    ASSERT_NO_FATAL_FAILURE(RunCall());
    EXPECT_NE(log_.find("wave: cannot open input device -1: There is no driver installed"),
              std::string::npos)
        << log_;
    // The call reached its end after the failed open.
    ExpectInOrder(log_, {"wave: cannot open input device -1", "connected", "done"});
}
#endif

// The main job as scripts/demo runs it, against the same peers (tests/peers/main_job_peers.py):
// the KWEL test server, whose login answer names sipp's port as the B2BUA's (the script sets
// none), sipp as the B2BUA checking each request, the far end's media hearing the virtual
// microphone's 1 kHz tone and the telephone events. Every peer's verdict is read.
TEST_F(ZekhostTest, RunsTheMainJob) {
    testutil::ChildProcess peers;
    ASSERT_TRUE(peers.Start({"python3", testutil::SourceDir() + "/tests/peers/main_job_peers.py",
                             "--work", dir_, "--max-seconds", "120"},
                            dir_ + "/peers.log"));
    int kwel = 0;
    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            std::string log = peers.ReadLog();
            size_t at = log.find("READY kwel=");
            return at != std::string::npos && sscanf(log.c_str() + at, "READY kwel=%d", &kwel) == 1;
        },
        std::chrono::seconds(60)))
        << peers.ReadLog();
    setenv("KWEL_IP", "127.0.0.1", 1);
    setenv("KWEL_PORT", std::to_string(kwel).c_str(), 1);
    setenv("SIP_PORT", std::to_string(testutil::FreeUdpPort()).c_str(), 1);
    setenv("SIP_USER", "1001", 1);
    setenv("SIP_PASSWORD", "secret", 1);
    setenv("CALLEE", "2002", 1);
    setenv("ZEK_WAVE", "virtual", 1);
    setenv("ZEK_WAVE_IN", "tone:1000", 1);
    setenv("ZEK_WAVE_OUT", "null", 1);
    EXPECT_EQ(Run({Script("main_job.zek")}, std::chrono::seconds(150)), 0) << log_;
    ASSERT_EQ(peers.Wait(std::chrono::seconds(150)), 0) << peers.ReadLog() << "\n" << log_;
    EXPECT_NE(peers.ReadLog().find("peers: OK"), std::string::npos) << peers.ReadLog();
    ExpectInOrder(log_, {"session open", "call connected", "telephone events", "call held",
                         "call resumed", "by INFO", "instant message", "friend list", "hung up",
                         "session closed"});
}

// On Windows the registry is the machine's, shared by the tests that run beside this one; the
// unregistration is checked there by the fixture that ends them (tests/control/win32).
#ifndef _WIN32
TEST_F(ZekhostTest, UnregisteredTheControlCannotBeCreated) {
    ASSERT_EQ(Run({"--unregister", ZEK_ROWAN_LIBRARY}), 0) << log_;
    std::ofstream(dir_ + "/one.zek") << "print iTag\n";
    EXPECT_EQ(Run({dir_ + "/one.zek"}), 3) << log_;
    EXPECT_NE(log_.find("cannot create ZEK_ROWAN.zek_rowanCtrl.1"), std::string::npos) << log_;
}
#endif

TEST_F(ZekhostTest, AFailingExpectExitsOne) {
    EXPECT_EQ(Run({Script("expect_fails.zek")}), 1) << log_;
    EXPECT_NE(log_.find("expect_fails.zek:3: expected iTimeOut 3001, got 3000"), std::string::npos)
        << log_;
    EXPECT_EQ(log_.find("not reached"), std::string::npos) << log_;
}

// A line that cannot be read, a member that does not exist, arguments that do not fit: the file,
// the line and what was expected, exit 2, nothing run past it.
TEST_F(ZekhostTest, BadLinesGiveClearErrors) {
    EXPECT_EQ(Run({Script("bad_line.zek")}), 2) << log_;
    EXPECT_NE(log_.find("bad_line.zek:4: expected the closing \""), std::string::npos) << log_;
    EXPECT_EQ(log_.find("iTimeOut is"), std::string::npos) << log_; // parsed whole before running
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"Frobnicate 1", ":1: unknown member 'Frobnicate'"},
        {"Open", ":1: Open(long) takes 1 argument(s), got 0"},
        {"Open \"five\"", ":1: argument 1 of Open(long): type mismatch"},
        {"KWEL_PROCESSCONTROL_Cancel 1 70000",
         ":1: argument 2 of KWEL_PROCESSCONTROL_Cancel(long, short): out of range"},
        {"Connect 0 2002", ":1: argument 2 of Connect(long, char*) is char*: give a \"text\""},
        {"Open = 5", ":1: Open is a method"},
        {"iTag 5", ":1: iTag is a property"},
        {"wait OnNothing 10", ":1: unknown event 'OnNothing'"},
        {"wait OnCallEvent", ":1: expected the time-out"},
        {"wait OnCallEvent 0 \"x\"", ":1: expected the time-out"},
        {"iTimeOut = ${ZEKHOST_TEST_UNSET}", ":1: the variable ZEKHOST_TEST_UNSET is not set"},
        {"sleep -5", ":1: expected milliseconds of 0 or more"},
        {"print iTag extra", ":1: expected the end of the line"},
        {"\x01\x02\x03", ":1: expected a member name or a verb"},
    };
    for (const auto& c : cases) {
        std::string path = dir_ + "/case.zek";
        std::ofstream(path) << c.line << "\n";
        EXPECT_EQ(Run({path}), 2) << c.line << "\n" << log_;
        EXPECT_NE(log_.find(std::string("case.zek") + c.message), std::string::npos)
            << c.line << "\n"
            << log_;
    }
}

TEST_F(ZekhostTest, HelpListsTheVerbs) {
    EXPECT_EQ(Run({"--help"}), 0);
    for (const char* verb : {"--register", "--unregister", "wait", "expect", "sleep", "print"})
        EXPECT_NE(log_.find(verb), std::string::npos) << verb;
    EXPECT_EQ(Run({"--bogus"}), 2);
}

} // namespace
