// Open, Close, Proc, Stop and Check against sipp as the registrar on loopback. Each test runs in
// its own process: a fresh module with its own SIP thread.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "control/control.h"
#include "host.h"
#include "loopback_udp.h"
#include "media/media.h"
#include "sipstack/sipstack.h"
#include "sipstack_peer.h"
#include "testutil.h"

using controltest::Arg;
using controltest::Host;
using sipstack_test::Sipp;
using sipstack_test::SippMessage;

namespace {

std::string Scenario(const std::string& name) {
    return std::string(ZEK_CONTROL_SCENARIOS) + "/" + name;
}

bool IsRemoval(const SippMessage& m) {
    return m.Header("contact").find("expires=0") != std::string::npos;
}

std::vector<SippMessage> Registers(const Sipp& sipp) {
    std::vector<SippMessage> out;
    for (const auto& m : sipp.Received())
        if (m.firstLine.rfind("REGISTER ", 0) == 0)
            out.push_back(m);
    return out;
}

class SoftPhoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(host_.Control(), nullptr);
        ctrl_ = static_cast<Czek_rowanCtrl*>(host_.Control());
        // Ports of this process, not the defaults other runs on the machine may hold.
        // The media session may move up by 2 twice: three even pairs in a row are this test's.
        for (int tries = 0; tries < 20 && rtpBase_ == 0; tries++) {
            int a = testutil::FreeUdpPort(true);
            int b = testutil::FreeUdpPort(true);
            int c = testutil::FreeUdpPort(true);
            if (b == a + 2 && c == a + 4)
                rtpBase_ = a;
        }
        ASSERT_NE(rtpBase_, 0);
        g_mediaSession.m_rtpPort = rtpBase_;
        ASSERT_EQ(host_.Put("iLocalSipPort", Arg(testutil::FreeUdpPort())), S_OK);
        ASSERT_EQ(host_.Put("iB2buaIp", Arg("127.0.0.1")), S_OK);
        ASSERT_EQ(host_.Put("RegUserId", Arg("1001")), S_OK);
        ASSERT_EQ(host_.Put("RegPassword", Arg("secret")), S_OK);
    }
    void TearDown() override { host_.CallLong("Close"); }

    bool StartRegistrar(Sipp* sipp, const std::string& scenario, int calls = 1) {
        if (!sipp->Start(scenario, 0, {"-m", std::to_string(calls)}))
            return false;
        return host_.Put("iB2buaPort", Arg(sipp->Port())) == S_OK;
    }

    Host host_;
    Czek_rowanCtrl* ctrl_ = nullptr;
    int rtpBase_ = 0;
};

// Open registers the user at the B2BUA and reports it; Close takes the registration away and
// reports that; a second Close does nothing.
TEST_F(SoftPhoneTest, OpenRegistersAndCloseUnregisters) {
    Sipp sipp;
    ASSERT_TRUE(StartRegistrar(&sipp, Scenario("../sipstack/registrar.xml"))) << sipp.Diagnostics();
    EXPECT_EQ(host_.CallLong("Open", {Arg(5)}), 0);
    EXPECT_EQ(ctrl_->m_bOpened, 1);
    EXPECT_EQ(ctrl_->m_nStackState, CTRL_STACK_STARTED);
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_REGISTERED)) << sipp.Diagnostics();
    EXPECT_EQ(g_callLines.lineCount, 5);
    EXPECT_EQ(g_callLines.activeLine, -1);
    EXPECT_EQ(host_.CallLong("Close"), 0);
    EXPECT_EQ(ctrl_->m_bOpened, 0);
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_UNREGISTERED)) << sipp.Diagnostics();
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();

    auto regs = Registers(sipp);
    ASSERT_EQ(regs.size(), 2u) << sipp.Diagnostics();
    std::string hostPort = "127.0.0.1:" + std::to_string(sipp.Port());
    EXPECT_EQ(regs[0].firstLine, "REGISTER sip:" + hostPort + " SIP/2.0");
    EXPECT_NE(regs[0].Header("from").find("<sip:1001@127.0.0.1>"), std::string::npos);
    EXPECT_NE(regs[0].Header("to").find("<sip:1001@" + hostPort + ">"), std::string::npos);
    std::string contact = std::string("sip:1001@") + g_sipStackCfg.localUdpAddress + ":" +
                          std::to_string(g_sipStackCfg.localUdpPort);
    EXPECT_NE(regs[0].Header("contact").find(contact), std::string::npos);
    EXPECT_NE(regs[0].Header("contact").find("expires=3600"), std::string::npos);
    EXPECT_TRUE(IsRemoval(regs[1]));

    // The events on the container's side: line 0, empty text, both events per record.
    std::vector<std::string> seen;
    for (const auto& f : host_.sink.events)
        if (f.id == 3)
            seen.push_back(f.Describe());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"OnCallEvent(0, 24, \"\")", "OnCallEvent(0, 23, \"\")"}));
    EXPECT_EQ(host_.sink.events.size(), 4u);

    size_t before = host_.sink.events.size();
    EXPECT_EQ(host_.CallLong("Close"), 0);
    host_.PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(host_.sink.events.size(), before);
}

// Open on an open phone closes it first (the registration removed), clears the lines and
// registers again; any line count gives 5 lines.
TEST_F(SoftPhoneTest, OpenOnAnOpenPhoneRegistersAgain) {
    Sipp sipp;
    ASSERT_TRUE(StartRegistrar(&sipp, Scenario("../sipstack/registrar.xml"), 2))
        << sipp.Diagnostics();
    ASSERT_EQ(host_.CallLong("Open", {Arg(5)}), 0);
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_REGISTERED)) << sipp.Diagnostics();
    g_callLines.lines[3].status = CALLEV_HELD; // a trace on a line, cleared by the next open
    g_callLines.lineCount = 2;
    EXPECT_EQ(host_.CallLong("Open", {Arg(2)}), 0);
    EXPECT_EQ(g_callLines.lineCount, 5);
    EXPECT_EQ(g_callLines.lines[3].status, 0);
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_REGISTERED, 2)) << sipp.Diagnostics();
    // The close's own report, and possibly a second one: the old client's Terminated report
    // is handled on the SIP thread and may find events on again for the new registration.
    EXPECT_GE(host_.CountCallEvent(CALLEV_UNREGISTERED), 1u);
    EXPECT_LE(host_.CountCallEvent(CALLEV_UNREGISTERED), 2u);
    EXPECT_EQ(host_.CallLong("Close"), 0);
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    auto regs = Registers(sipp);
    ASSERT_EQ(regs.size(), 4u) << sipp.Diagnostics();
    EXPECT_FALSE(IsRemoval(regs[0]));
    EXPECT_TRUE(IsRemoval(regs[1]));
    EXPECT_FALSE(IsRemoval(regs[2]));
    EXPECT_TRUE(IsRemoval(regs[3]));
}

// The media session's port taken: the next even one up is used and advertised in both texts.
TEST_F(SoftPhoneTest, TheRtpPortMovesUpWhenItsPortIsTaken) {
    testutil::Udp taken(static_cast<uint16_t>(rtpBase_));
    testutil::Udp rtcpOfNext(static_cast<uint16_t>(rtpBase_ + 3)); // +2 free, its RTCP not
    ASSERT_TRUE(taken.Bound() && rtcpOfNext.Bound());
    Sipp sipp;
    ASSERT_TRUE(StartRegistrar(&sipp, Scenario("../sipstack/registrar.xml"))) << sipp.Diagnostics();
    EXPECT_EQ(host_.Put("iLocalRtpPort", Arg(1234)), S_OK); // overridden by Open
    ASSERT_EQ(host_.CallLong("Open", {Arg(5)}), 0);
    EXPECT_EQ(host_.GetLong("iLocalRtpPort"), rtpBase_ + 4);
    std::string want = "m=audio " + std::to_string(rtpBase_ + 4) + " RTP/AVP 8 18 0 101";
    EXPECT_EQ(controltest::AudioLine(controltest::SdpNormal()), want);
    EXPECT_EQ(controltest::AudioLine(controltest::SdpHold()), want);
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_REGISTERED)) << sipp.Diagnostics();
    EXPECT_EQ(host_.CallLong("Close"), 0);
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
}

// All three ports taken: Open fails, and the phone is closed, having registered nothing.
TEST_F(SoftPhoneTest, OpenFailsWhenAllThreePortsAreTaken) {
    testutil::Udp a(static_cast<uint16_t>(rtpBase_));
    testutil::Udp b(static_cast<uint16_t>(rtpBase_ + 2));
    testutil::Udp c(static_cast<uint16_t>(rtpBase_ + 4));
    ASSERT_TRUE(a.Bound() && b.Bound() && c.Bound());
    EXPECT_EQ(host_.CallLong("Open", {Arg(5)}), -1);
    EXPECT_EQ(ctrl_->m_bOpened, 0);
    EXPECT_EQ(host_.CallLong("Proc"), -1);
    host_.PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(host_.sink.events.size(), 0u);
}

// Proc needs an open phone, and a second Proc sends no second REGISTER.
TEST_F(SoftPhoneTest, ProcTwiceSendsOneRegister) {
    EXPECT_EQ(host_.CallLong("Proc"), -1);
    Sipp sipp;
    ASSERT_TRUE(StartRegistrar(&sipp, Scenario("../sipstack/registrar.xml"))) << sipp.Diagnostics();
    ASSERT_EQ(host_.CallLong("Open", {Arg(5)}), 0);
    EXPECT_EQ(host_.CallLong("Proc"), 0);
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_REGISTERED)) << sipp.Diagnostics();
    EXPECT_EQ(host_.CallLong("Proc"), 0);
    host_.PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(host_.CallLong("Close"), 0);
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    auto regs = Registers(sipp);
    ASSERT_EQ(regs.size(), 2u) << sipp.Diagnostics();
    EXPECT_TRUE(IsRemoval(regs[1]));
}

// Stop ends the registration without a removal and reports it once; SIP processing goes on, so
// the refresh registers again at its next tick, silently.
TEST_F(SoftPhoneTest, StopThenTheRefreshRegistersAgainSilently) {
    Sipp sipp;
    ASSERT_TRUE(StartRegistrar(&sipp, Scenario("registrar_once.xml"), 2)) << sipp.Diagnostics();
    ASSERT_EQ(host_.CallLong("Open", {Arg(5)}), 0);
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_REGISTERED)) << sipp.Diagnostics();
    EXPECT_EQ(host_.CallLong("Stop"), 0);
    EXPECT_EQ(g_regClient.load(), nullptr);
    EXPECT_EQ(g_sipRunning.load(), 1);
    // The refresh's first tick comes 20 s after the SIP thread started.
    ASSERT_EQ(sipp.Wait(std::chrono::seconds(40)), 0) << sipp.Diagnostics();
    host_.PumpFor(std::chrono::milliseconds(200));
    auto regs = Registers(sipp);
    ASSERT_EQ(regs.size(), 2u) << sipp.Diagnostics();
    EXPECT_FALSE(IsRemoval(regs[0]));
    EXPECT_FALSE(IsRemoval(regs[1]));
    EXPECT_NE(regs[0].Header("call-id"), regs[1].Header("call-id"));
    EXPECT_EQ(host_.CountCallEvent(CALLEV_REGISTERED), 1u);
    EXPECT_EQ(host_.CountCallEvent(CALLEV_UNREGISTERED), 1u);
    // Stop with no register client left only switches events off.
    EXPECT_EQ(host_.CallLong("Stop"), 0);
    host_.PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(host_.CountCallEvent(CALLEV_UNREGISTERED), 1u);
}

// Check on an open phone pauses SIP processing; the next Proc sends a new REGISTER.
TEST_F(SoftPhoneTest, CheckPausesAndProcRegistersAgain) {
    Sipp sipp;
    ASSERT_TRUE(StartRegistrar(&sipp, Scenario("registrar_once.xml"), 2)) << sipp.Diagnostics();
    ASSERT_EQ(host_.CallLong("Open", {Arg(5)}), 0);
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_REGISTERED)) << sipp.Diagnostics();
    EXPECT_EQ(host_.CallLong("Check", {Arg(0)}), 0);
    EXPECT_EQ(g_sipRunning.load(), 0);
    EXPECT_EQ(host_.CallLong("Proc"), 0);
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_REGISTERED, 2)) << sipp.Diagnostics();
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
}

} // namespace
