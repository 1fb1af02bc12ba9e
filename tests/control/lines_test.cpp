// Line methods and DTMF through the control: their validity rules with the soft phone closed
// and open, and one call against sipp as the B2BUA with the RTP peer as the far end's media.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "control/control.h"
#include "host.h"
#include "media/media.h"
#include "rtp_peer_run.h"
#include "sipstack/sipstack.h"
#include "sipstack_peer.h"
#include "testutil.h"

using controltest::Arg;
using controltest::Host;
using sipstack_test::Sipp;

namespace {

std::string Scenario(const std::string& name) {
    return std::string(ZEK_CONTROL_SCENARIOS) + "/" + name;
}

// The scenario with each "{key}" replaced, written to a file of the test's own.
std::string Filled(const std::string& name, const std::string& key, const std::string& value) {
    std::ifstream in(Scenario(name));
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size()))
        text.replace(p, key.size(), value);
    std::string path = testutil::MakeTempDir("control-scn") + "/" + name;
    std::ofstream(path) << text;
    return path;
}

class LinesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(host_.Control(), nullptr);
        ctrl_ = static_cast<Czek_rowanCtrl*>(host_.Control());
        g_mediaSession.m_rtpPort = testutil::FreeUdpPort(true);
        ASSERT_EQ(host_.Put("iLocalSipPort", Arg(testutil::FreeUdpPort())), S_OK);
        ASSERT_EQ(host_.Put("iB2buaIp", Arg("127.0.0.1")), S_OK);
        ASSERT_EQ(host_.Put("RegUserId", Arg("1001")), S_OK);
        ASSERT_EQ(host_.Put("RegPassword", Arg("secret")), S_OK);
    }
    void TearDown() override { host_.CallLong("Close"); }

    // Opens the phone against sipp at `scenario` with `calls` calls; waits for the registration.
    void OpenWith(Sipp* sipp, const std::string& scenario, int calls) {
        ASSERT_TRUE(sipp->Start(scenario, 0, {"-m", std::to_string(calls)})) << sipp->Diagnostics();
        ASSERT_EQ(host_.Put("iB2buaPort", Arg(sipp->Port())), S_OK);
        ASSERT_EQ(ctrl_->Open(5), 0);
        ASSERT_TRUE(host_.WaitCallEvent(CALLEV_REGISTERED)) << sipp->Diagnostics();
    }
    size_t Disconnected(LONG line) const {
        size_t n = 0;
        for (const auto& f : host_.sink.events)
            if (f.id == 3 && f.args[0].lVal == line && f.args[1].lVal == CALLEV_DISCONNECTED &&
                f.texts[2] == "0")
                n++;
        return n;
    }

    Host host_;
    Czek_rowanCtrl* ctrl_ = nullptr;
};

// Every line method's line, number and member rules; the phone closed, then open.
TEST_F(LinesTest, ValidityRules) {
    LONG members[11] = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1};
    const std::string n47(47, '7'), n48(48, '8');
    // Closed: everything that needs the open phone refuses; Multe and Disconnect do not need it.
    EXPECT_EQ(ctrl_->Connect(0, "2002"), -1);
    EXPECT_EQ(ctrl_->Hold(1), -1);
    EXPECT_EQ(ctrl_->Transfer(1, 2), -1);
    EXPECT_EQ(ctrl_->BlindTransfer(1, "2003"), -1);
    EXPECT_EQ(ctrl_->Accept(1), -1);
    EXPECT_EQ(ctrl_->Reject(1, 486), -1);
    EXPECT_EQ(ctrl_->Conf(0, members, 2), -1);
    EXPECT_EQ(ctrl_->SetActive(1), -1);
    EXPECT_EQ(ctrl_->Multe(), 0);
    EXPECT_EQ(ctrl_->Disconnect(1), -1);
    EXPECT_TRUE(host_.PumpUntil([&] { return Disconnected(1) == 1; }));

    Sipp sipp;
    OpenWith(&sipp, Scenario("../sipstack/registrar.xml"), 1);
    struct Case {
        const char* what;
        LONG got, want;
    };
    const Case cases[] = {
        {"Connect line 6", ctrl_->Connect(6, "2002"), -1},
        {"Connect line -1", ctrl_->Connect(-1, "2002"), -1},
        {"Connect 48 characters", ctrl_->Connect(0, n48.c_str()), -1},
        {"Hold line 0", ctrl_->Hold(0), -1},
        {"Hold line 6", ctrl_->Hold(6), -1},
        {"Hold free line", ctrl_->Hold(5), -1},
        {"Accept free line", ctrl_->Accept(1), -1},
        {"Reject free line", ctrl_->Reject(1, 486), 0},
        {"Transfer line 0", ctrl_->Transfer(0, 1), -1},
        {"Transfer to line 6", ctrl_->Transfer(1, 6), -1},
        {"Transfer to a line without call", ctrl_->Transfer(1, 2), -1},
        {"BlindTransfer line 6", ctrl_->BlindTransfer(6, "2003"), -1},
        {"BlindTransfer free line", ctrl_->BlindTransfer(1, "2003"), 0},
        {"Conf 0 members", ctrl_->Conf(0, members, 0), -1},
        {"Conf 11 members", ctrl_->Conf(0, members, 11), -1},
        {"Conf line 6", ctrl_->Conf(6, members, 1), -1},
        {"SetActive line 6", ctrl_->SetActive(6), -1},
        {"SetActive none while none", ctrl_->SetActive(0), 0},
        {"Disconnect line 0", ctrl_->Disconnect(0), -1},
        {"Disconnect line 6", ctrl_->Disconnect(6), -1},
        {"SendDtmf line 0", ctrl_->SendDtmf(0, '5'), -1},
        {"SendDtmf line 6", ctrl_->SendDtmf(6, '5'), -1},
        {"SendDtmf free line", ctrl_->SendDtmf(1, '5'), -1},
        {"DtmfStart without an active line", ctrl_->DtmfStart(1, '5'), -1},
        {"DtmfStop without an active line", ctrl_->DtmfStop(1, '5'), -1},
        {"SetLocalIp 16 characters", ctrl_->SetLocalIp("1234567890123456"), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(g_callLines.activeLine, -1);
    EXPECT_EQ(std::strlen(g_callLines.localIp) < 16, true);

    // Busy lines: an explicit line with a call is not taken over, and with all five busy no
    // line is free. The markers are taken away before anything could act on them.
    auto* marker = reinterpret_cast<RvSipCallLegHandle>(&members);
    g_callLines.lines[2].leg = marker;
    EXPECT_EQ(ctrl_->Connect(3, "2002"), -1);
    EXPECT_EQ(ctrl_->Conf(3, members, 2), -1);
    for (int i = 0; i < 5; i++)
        g_callLines.lines[i].leg = marker;
    EXPECT_EQ(ctrl_->Connect(0, n47.c_str()), -1);
    EXPECT_EQ(ctrl_->Conf(0, members, 10), -1);
    for (int i = 0; i < 5; i++)
        g_callLines.lines[i].leg = nullptr;
    EXPECT_EQ(ctrl_->Disconnect(2), -1);
    EXPECT_TRUE(host_.PumpUntil([&] { return Disconnected(2) == 1; }));
    EXPECT_EQ(ctrl_->Close(), 0);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
}

// A call placed through the control: the offer that SetSDP and SetLocalIp made, telephone events
// in the RTP stream, hold and resume by re-INVITE with localHold following what was sent, a digit
// by INFO, our hang-up.
TEST_F(LinesTest, CallWithDtmfHoldResumeAndHangUp) {
    static char payloads[] = "0 8 101";
    EXPECT_EQ(host_.CallLong("SetSDP", {Arg::Ref(payloads)}), 0);
    EXPECT_EQ(ctrl_->SetLocalIp("127.0.0.1"), 0);
    mediatest::RtpPeerRun peer(testutil::MakeTempDir("control-rtp"));
    ASSERT_TRUE(peer.Start(g_mediaSession.m_rtpPort, {"--send", "none", "--duration", "15"}));
    std::string answer = "v=0\no=- 7 7 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                         "m=audio " +
                         std::to_string(peer.Port()) +
                         " RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\n"
                         "a=fmtp:101 0-15\na=sendrecv\n";
    Sipp sipp;
    OpenWith(&sipp, Filled("b2bua_call.xml", "{answer}", answer), 2);

    ASSERT_EQ(ctrl_->Connect(0, "2002"), 1);
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_CONNECTED)) << sipp.Diagnostics();
    EXPECT_EQ(g_callLines.activeLine, 0);
    EXPECT_EQ(g_callLines.lines[0].telEventPt, 101);

    // The K5_ call methods bound to the soft phone.
    ASSERT_EQ(host_.Put("iBindDeviceType", Arg(BIND_DEVICE_SOFTPHONE)), S_OK);
    EXPECT_EQ(ctrl_->K5_CALL_DtmfStart(1, "5"), 0);
    ASSERT_TRUE(testutil::WaitFor([] { return g_dtmfCount.load() >= 5; }, std::chrono::seconds(5)));
    EXPECT_EQ(ctrl_->K5_CALL_DtmfStop(1, "5"), 0);
    EXPECT_EQ(ctrl_->DtmfStop(1, '5'), 0); // no event runs: nothing more is sent

    EXPECT_EQ(ctrl_->K5_CALL_Hold(2, 1), 0); // the active line is held, whichever it is
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_HELD)) << sipp.Diagnostics();
    EXPECT_EQ(g_callLines.lines[0].localHold, 1);
    EXPECT_EQ(g_callLines.activeLine, -1);
    EXPECT_EQ(ctrl_->K5_CALL_Hold(1, 0), 0); // and resumed with its one codec
    ASSERT_TRUE(host_.WaitCallEvent(CALLEV_CONNECTED, 2)) << sipp.Diagnostics();
    EXPECT_EQ(g_callLines.lines[0].localHold, 0);

    EXPECT_EQ(ctrl_->SendDtmf(1, '5'), 0);
    host_.PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(ctrl_->Disconnect(1), 0);
    EXPECT_TRUE(host_.PumpUntil([&] { return Disconnected(1) == 1; }));
    EXPECT_EQ(g_callLines.lines[0].leg, nullptr);
    EXPECT_EQ(ctrl_->Close(), 0);
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();

    // The far end saw the digit as telephone events: starts with the marker, ends with the E bit.
    mediatest::Json r = peer.Report();
    size_t starts = 0, ends = 0;
    for (size_t i = 0; i < r["rtp"].size(); i++) {
        const mediatest::Json& p = r["rtp"][i];
        if (p["pt"].Int() != 101)
            continue;
        EXPECT_EQ(p["event"]["code"].Int(), 5);
        starts += p["m"].b ? 1 : 0;
        ends += p["event"]["end"].b ? 1 : 0;
    }
    EXPECT_EQ(starts, 3u);
    EXPECT_EQ(ends, 3u);
}

} // namespace
