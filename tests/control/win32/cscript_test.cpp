// Wine's cscript, a client none of us wrote, calls the control's methods that need no events:
// server methods waiting for the KWEL test server's answers, and the soft phone's Open and Close
// against sipp as the registrar (methods.js). The test starts both peers, answers the friend
// list itself once the registrar's answer has reached the control, and reads the script's whole
// output and both peers' verdicts.
#include <gtest/gtest.h>

#include <string>

#include "kwel_test.h"
#include "sipstack_peer.h"
#include "testutil.h"

namespace {

using kweltest::KwelServer;
using kweltest::ReplyOk;
using sipstack_test::Sipp;

class CscriptTest : public ::testing::Test {
  protected:
    std::string Cmd(const std::string& json) {
        std::string reply = kwel_.Cmd(json);
        EXPECT_TRUE(ReplyOk(reply)) << json << " -> " << reply;
        return reply;
    }

    KwelServer kwel_;
};

TEST_F(CscriptTest, ServerMethodsWaitForTheirAnswersAndOpenRegisters) {
    ASSERT_TRUE(kwel_.Start()) << "the KWEL test server did not start";
    Cmd(R"({"op":"expect","from":"alice"})");
    Cmd(R"({"op":"on","module":0,"cmd":1,"at":[[77,"00"]],"replies":[{"delay_ms":300,"msg":{"template":"login"}}]})");
    Cmd(R"({"op":"on","module":0,"cmd":10,"replies":[{"delay_ms":300,"msg":{"template":"sms","value":42}}]})");
    Cmd(R"({"op":"on","module":2,"cmd":2,"replies":[{"msg":{"template":"conf_create","conf_id":"conf-0042"}}]})");
    Cmd(R"({"op":"on","module":5,"cmd":2,"replies":[]})"); // the configuration: never answered

    Sipp sipp;
    ASSERT_TRUE(sipp.Start("registrar.xml")) << sipp.Diagnostics();
    const int sipPort = testutil::FreeUdpPort();

    const std::string dir = testutil::MakeTempDir("cscript");
    testutil::ChildProcess script;
    ASSERT_TRUE(script.Start({WINE_CHILD, "cscript", "//nologo", CSCRIPT_METHODS,
                              std::to_string(kwel_.DataPort()), std::to_string(sipp.Port()),
                              std::to_string(sipPort)},
                             dir + "/cscript.log"));

    // The friend list goes out after Open; its answer is the test's to give.
    std::string asked =
        kwel_.Cmd(R"({"op":"wait","module":0,"cmd":5,"from":0,"timeout_ms":90000})");
    ASSERT_TRUE(ReplyOk(asked)) << asked << "\n" << script.ReadLog();
    // Until the registrar's answer to the REGISTER has been read by the control.
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return !sipp.Received().empty() && testutil::UdpReceiveQueue(sipPort) == 0; },
        std::chrono::seconds(30)))
        << sipp.Diagnostics();
    // Meanwhile the script is held in the method, which has no answer yet.
    EXPECT_TRUE(script.Running());
    EXPECT_EQ(script.ReadLog().find("KWEL_GetFriendList() ="), std::string::npos)
        << script.ReadLog();
    Cmd(R"({"op":"send","msg":{"template":"result","module":0,"cmd":5}})");

    ASSERT_EQ(script.Wait(std::chrono::seconds(90)), 0) << script.ReadLog();
    const std::string log = script.ReadLog();
    const char* expected[] = {"iAsynFlag = 0",
                              "K5_Open(alice) = 0",
                              "KWEL_IM_SendSMS(bob,carol) = 42",
                              "K5_CONF_CreateImmediateConf(bob,carol) = conf-0042",
                              "KWEL_CONFIG_GetCfgFile() = -1",
                              "Open(5) = 0",
                              "KWEL_GetFriendList() = 0",
                              "Close() = 0",
                              "Proc() after Close = -1",
                              "KWEL_Close() = 0",
                              "KWEL_GetFriendList() after KWEL_Close = -1",
                              "methods.js: 0 failures"};
    size_t at = 0;
    for (const char* line : expected) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing \"" << line << "\" in:\n" << log;
        at = found;
    }

    // The registrar granted the registration and took its removal (sipp's verdict): both
    // REGISTERs came from the user and the SIP port the script set.
    ASSERT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    const auto got = sipp.Received();
    ASSERT_EQ(got.size(), 2u) << sipp.Diagnostics();
    const std::string contact = "<sip:1001@127.0.0.1:" + std::to_string(sipPort) + ">;expires=";
    EXPECT_EQ(got[0].firstLine.rfind("REGISTER ", 0), 0u) << got[0].raw;
    EXPECT_EQ(got[0].Header("contact"), contact + "3600") << got[0].raw;
    EXPECT_EQ(got[1].firstLine.rfind("REGISTER ", 0), 0u) << got[1].raw;
    EXPECT_EQ(got[1].Header("contact"), contact + "0") << got[1].raw;

    // The KWEL test server: every request sound, in the script's order, and the link closed.
    std::string closed = Cmd(R"({"op":"wait_conn","closed":1,"timeout_ms":10000})");
    EXPECT_TRUE(ReplyOk(closed)) << closed;
    std::string v = Cmd(R"({"op":"violations"})");
    EXPECT_NE(v.find(R"("violations":[])"), std::string::npos) << v;
    long long from = 0;
    for (const char* request :
         {R"("module":0,"cmd":1)", R"("module":0,"cmd":10)", R"("module":2,"cmd":2)",
          R"("module":5,"cmd":2)", R"("module":0,"cmd":5)"}) {
        std::string entry = Cmd(std::string(R"({"op":"wait",)") + request + R"(,"from":)" +
                                std::to_string(from) + "}");
        ASSERT_TRUE(ReplyOk(entry)) << request;
        from = kweltest::JsonInt(entry, "i") + 1;
    }
}

} // namespace
