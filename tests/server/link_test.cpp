// The link against the KWEL test server: connect, login answer and keep-alive, answers and
// notifications end to end, large requests byte-exact, and link faults.
#include "port/net.h"
#include <cstring>
#include <thread>
#include <vector>

#include "kwel_test.h"
#include "sipstack/sipstack.h"

using namespace kweltest;
using namespace std::chrono_literals;

namespace {

class LinkTest : public KwelFixture {
  protected:
    void SetUp() override {
        KwelFixture::SetUp();
        ASSERT_TRUE(server_.Start()) << "the KWEL test server did not start";
    }
    void TearDown() override {
        // Whatever a test sent, the server found nothing wrong with it.
        ExpectNoViolations();
        KWEL_NET_Disconnect();
        KwelFixture::TearDown();
    }

    // What the container's connect does: reset, address, connect, then the receive thread.
    int Connect() {
        KWEL_ClientReset();
        strcpy(g_kwelClient.cRemoteIp, "127.0.0.1");
        g_kwelClient.iRemotePort = server_.DataPort();
        int r = KWEL_NET_Connect(&g_kwelClient);
        if (r == 0) {
            EXPECT_NE(KWEL_NET_StartRecvThread(), nullptr);
        }
        return r;
    }
    // Connects and waits until the server has accepted the link (for sends of its own).
    void ConnectAccepted() {
        long long accepted = JsonInt(server_.Cmd(R"({"op":"status"})"), "accepted");
        ASSERT_EQ(Connect(), 0);
        Cmd(R"({"op":"wait_conn","accepted":)" + std::to_string(accepted + 1) + "}");
    }
    std::string Cmd(const std::string& json) {
        std::string reply = server_.Cmd(json);
        EXPECT_TRUE(ReplyOk(reply)) << json << " -> " << reply;
        return reply;
    }
    // Logs "alice" in against a server that accepts with port 40000.
    void LoginAccepted() {
        strcpy(g_kwelUser, "alice");
        Cmd(R"({"op":"expect","from":"alice"})");
        Cmd(R"({"op":"on","module":0,"cmd":1,"replies":[{"msg":{"template":"login","result":0,"port":40000}}]})");
        ASSERT_EQ(Connect(), 0);
        ASSERT_EQ(KWEL_REQ_Login(g_kwelClient.iSocket, "alice", "secret"), 0);
        ASSERT_EQ(g_evKwelLogin->Wait(10000), platform::WaitResult::Signalled);
    }
    // Timers still free in the pool of five (probes are parked, never fire, and are stopped).
    int FreeTimers() {
        std::vector<TimerNode*> probes;
        while (TimerNode* t = sys_timer_start(
                   100000, [](void*) {}, nullptr, 0, 0)) {
            probes.push_back(t);
        }
        for (TimerNode* t : probes) {
            sys_timer_stop(t);
        }
        return static_cast<int>(probes.size());
    }
    void ExpectNoViolations() {
        std::string v = Cmd(R"({"op":"violations"})");
        EXPECT_NE(v.find(R"("violations":[])"), std::string::npos) << v;
    }
    // Posts of module/command so far.
    size_t PostsOf(int module, int cmd) {
        size_t n = 0;
        for (const Posted& p : Of(CTRL_EVENT_KWEL, module)) {
            n += p.id == cmd ? 1 : 0;
        }
        return n;
    }
    bool PumpUntilPosted(int module, int cmd, size_t count = 1) {
        return PumpUntil([&](const std::vector<Posted>&) { return PostsOf(module, cmd) >= count; });
    }

    KwelServer server_;
};

// Request header as the server expects it, built here from the message layout.
Bytes RequestHeader(const std::string& from, const std::string& to, uint16_t seq, int module,
                    int cmd) {
    Bytes h(77, 0);
    memcpy(h.data(), from.data(), std::min<size_t>(from.size(), 36));
    memcpy(h.data() + 36, to.data(), to.size());
    h[73] = static_cast<uint8_t>(seq);
    h[74] = static_cast<uint8_t>(seq >> 8);
    h[75] = static_cast<uint8_t>(module);
    h[76] = static_cast<uint8_t>(cmd);
    return h;
}

} // namespace

TEST_F(LinkTest, ConnectPostsOneLinkUpAndRefusesASecondLink) {
    ASSERT_EQ(Connect(), 0);
    Pump();
    ASSERT_EQ(CountLink(KWEL_LINK_UP), 1);
    EXPECT_EQ(Of(CTRL_EVENT_KWEL)[0].len, 0);
    EXPECT_EQ(KWEL_NET_Connect(&g_kwelClient), -1);
    EXPECT_TRUE(KWEL_NET_IsLinked());
    Pump();
    EXPECT_EQ(CountLink(KWEL_LINK_UP), 1);
}

TEST_F(LinkTest, LoginAcceptedTakesThePortAndKeepsOneKeepAliveTimer) {
    g_b2buaPort = 5060;
    LoginAccepted();
    EXPECT_EQ(g_b2buaPort.load(), 40000);
    EXPECT_NE(g_kwelKeepAlive, nullptr);
    EXPECT_EQ(FreeTimers(), 4);
    // A second accepted answer restarts the one timer.
    ASSERT_EQ(KWEL_REQ_Login(g_kwelClient.iSocket, "alice", "secret"), 0);
    ASSERT_EQ(g_evKwelLogin->Wait(10000), platform::WaitResult::Signalled);
    EXPECT_EQ(FreeTimers(), 4);
    ASSERT_TRUE(PumpUntilPosted(0, 1, 2));
    KWEL_NET_Disconnect();
    EXPECT_EQ(g_kwelKeepAlive, nullptr);
    EXPECT_EQ(FreeTimers(), 5);
    ExpectNoViolations();
}

TEST_F(LinkTest, LoginRefusedSetsOnlyTheEvent) {
    g_b2buaPort = 5060;
    strcpy(g_kwelUser, "alice");
    Cmd(R"({"op":"on","module":0,"cmd":1,"replies":[{"msg":{"template":"login","result":1,"port":40000}}]})");
    ASSERT_EQ(Connect(), 0);
    ASSERT_EQ(KWEL_REQ_Login(g_kwelClient.iSocket, "alice", "x"), 0);
    ASSERT_EQ(g_evKwelLogin->Wait(10000), platform::WaitResult::Signalled);
    EXPECT_EQ(g_b2buaPort.load(), 5060);
    EXPECT_EQ(g_kwelKeepAlive, nullptr);
    EXPECT_EQ(FreeTimers(), 5);
}

TEST_F(LinkTest, KeepAliveGoesOutEachPeriodAndOnlyWithLinkAndUser) {
    g_kwelKeepAliveMs = 300;
    LoginAccepted();
    std::string entry =
        Cmd(R"({"op":"wait","module":0,"cmd":1,"at":[[77,"01"]],"timeout_ms":10000})");
    EXPECT_EQ(JsonInt(entry, "len"), 142);
    EXPECT_EQ(JsonStr(entry, "from"), "alice");
    // Its answer is taken like a login answer and restarts the period; the next one follows.
    Cmd(R"({"op":"wait","module":0,"cmd":1,"at":[[77,"01"]],"count":2,"timeout_ms":10000})");
    ExpectNoViolations();

    // Without a user id the callback sends nothing: the next request the server sees is the
    // friend-list request sent after it.
    KWEL_StopKeepAlive();
    const long long before = JsonInt(Cmd(R"({"op":"status"})"), "requests");
    g_kwelUser[0] = '\0';
    KWEL_OnKeepAliveTimer(nullptr);
    strcpy(g_kwelUser, "alice");
    const sys_sock_t s = g_kwelClient.iSocket.load();
    ASSERT_EQ(KWEL_REQ_GetFriendList(s, "alice"), 0);
    std::string next =
        Cmd(R"({"op":"wait","from":)" + std::to_string(before) + R"(,"timeout_ms":10000})");
    EXPECT_EQ(JsonInt(next, "i"), before) << next;
    EXPECT_EQ(JsonInt(next, "module"), KWEL_MOD_USER) << next;
    EXPECT_EQ(JsonInt(next, "cmd"), 5) << next;

    // Without a link it sends nothing either, even where the old socket's number leads to the
    // server again: the test puts a connection of its own under that number, and once the test
    // closes it the server has read it to its end without a new request.
    KWEL_NET_Disconnect();
    ASSERT_FALSE(KWEL_NET_IsLinked());
    const int old = static_cast<int>(s);
    int probe = socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
    // Winsock cannot put a socket under a chosen number, but hands freed handle values out
    // again: sockets are taken until one has the old number.
    std::vector<int> spare;
    while (probe != old && spare.size() < 256) {
        spare.push_back(probe);
        probe = socket(AF_INET, SOCK_STREAM, 0);
    }
    for (int fd : spare)
        port::CloseSocket(fd);
    ASSERT_EQ(probe, old) << "no new socket took the link's freed number";
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_.DataPort()));
    ASSERT_EQ(connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    Cmd(R"({"op":"wait_conn","accepted":2,"timeout_ms":10000})");
#ifndef _WIN32
    if (probe != old) { // the freed number is often the probe's own already
        ASSERT_EQ(dup2(probe, old), old);
        close(probe);
    }
#endif
    strcpy(g_kwelUser, "alice");
    KWEL_OnKeepAliveTimer(nullptr);
    port::CloseSocket(old);
    Cmd(R"({"op":"wait_conn","closed":2,"timeout_ms":10000})");
    EXPECT_EQ(JsonInt(Cmd(R"({"op":"status"})"), "requests"), before + 1);
    g_kwelUser[0] = '\0';
}

TEST_F(LinkTest, EachAnswerKindSetsItsEvent) {
    strcpy(g_kwelUser, "alice");
    Cmd(R"({"op":"on","module":1,"cmd":2,"replies":[{"msg":{"template":"call","conn":77}}]})");
    Cmd(R"({"op":"on","replies":[{"msg":{"template":"result"}}]})");
    ASSERT_EQ(Connect(), 0);
    int s = static_cast<int>(g_kwelClient.iSocket.load());
    struct Case {
        const char* name;
        std::function<int()> send;
        platform::Event* event;
    } cases[] = {
        {"friends", [&] { return KWEL_REQ_GetFriendList(s, "alice"); }, g_evKwelFriendList},
        {"nickname", [&] { return KWEL_REQ_ChangeNickname(s, "alice", "Al"); }, g_evKwelCommon},
        {"cfg file", [&] { return KWEL_REQ_CONFIG_GetCfgFile(s, "alice"); }, g_evKwelCfgFile},
        {"conf create",
         [&] { return KWEL_REQ_CONF_CreateImmediateConf(s, 1, "alice", 0, nullptr); },
         g_evKwelConfCreate},
        {"conf query", [&] { return KWEL_REQ_CONF_QueryConfUser(s, "c"); }, g_evKwelConfQuery},
        {"mail list", [&] { return KWEL_REQ_POSTOFFICE_GetMailList(s, "alice", 1, 0); },
         g_evKwelMailList},
        {"mail get", [&] { return KWEL_REQ_POSTOFFICE_GetMail(s, "alice", 1, 2); },
         g_evKwelMailGet},
        {"mail count", [&] { return KWEL_REQ_POSTOFFICE_GetMailCount(s, "alice"); },
         g_evKwelMailCount},
        {"resend",
         [&] {
             return KWEL_REQ_POSTOFFICE_ReSendMail(s, "alice", 1, 2, 2, 1, 0, nullptr, 0, nullptr);
         },
         g_evKwelMailSend},
        {"bind", [&] { return KWEL_REQ_CALLCONTROL_BindDevice(s, "alice", 2, ""); },
         g_evKwelCcBind},
        {"call", [&] { return KWEL_REQ_CALLCONTROL_Connect(s, "alice", "100"); },
         g_evKwelCcConnect},
        {"conn info", [&] { return KWEL_REQ_CALLCONTROL_GetConnectionInfo(s, "alice"); },
         g_evKwelCcConnInfo},
        {"fax start", [&] { return KWEL_REQ_PROCESSCONTROL_StartFax(s, "alice", 0, 5); },
         g_evKwelCommon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.send(), 0);
        EXPECT_EQ(c.event->Wait(10000), platform::WaitResult::Signalled);
    }
    ASSERT_TRUE(PumpUntilPosted(1, 2));
    EXPECT_EQ(g_kwelAnswer[75], 8); // the last answer: the fax job's
    EXPECT_EQ(g_kwelAnswer[76], 2);
    ExpectNoViolations();
}

TEST_F(LinkTest, NotificationsArePostedAndUnknownModulesAreNot) {
    ConnectAccepted();
    Cmd(R"({"op":"send","msg":{"kind":2,"module":2,"cmd":20,"body":"0102e9"}})");
    Cmd(R"({"op":"send","msg":{"kind":1,"module":6,"cmd":1,"body":"55"}})");
    Cmd(R"({"op":"send","msg":{"kind":1,"module":0,"cmd":2}})"); // marker
    ASSERT_TRUE(PumpUntilPosted(0, 2));
    ASSERT_EQ(PostsOf(2, 20), 1u);
    EXPECT_EQ(Of(CTRL_EVENT_KWEL, 2)[0].msg.back(), 0xE9);
    EXPECT_EQ(g_kwelNotify[75], 2);
    EXPECT_EQ(g_kwelNotify[76], 20);
    EXPECT_TRUE(Of(CTRL_EVENT_KWEL, 6).empty());
}

TEST_F(LinkTest, FramesFromTheServerInEveryShape) {
    ConnectAccepted();
    // Coalesced frames behind garbage, one write.
    Cmd(R"({"op":"send","msgs":[{"module":0,"cmd":6},{"module":0,"cmd":7}],"prefix":"5555"})");
    // A frame split right behind an escape byte.
    Cmd(R"({"op":"send","msg":{"module":0,"cmd":9,"body":"41e8e9eaff42"},"split_after_escape":true})");
    // A frame in many small writes.
    Cmd(R"({"op":"send","msg":{"module":0,"cmd":10,"body":"e8e8e8e8e8"},"chunks":[1,2,3,4,5,6,7]})");
    // Two start bytes: one message of two bytes, dropped; then wrong lengths, dropped.
    Cmd(R"({"op":"send","raw":"e9e941ea"})");
    Cmd(R"({"op":"send","msg":{"module":0,"cmd":3,"length":76}})");
    Cmd(R"({"op":"send","msg":{"module":0,"cmd":3,"length":114085}})");
    // The longest message, then a marker.
    Cmd(R"({"op":"send","msg":{"module":0,"cmd":4,"length":114084}})");
    Cmd(R"({"op":"send","msg":{"module":0,"cmd":2}})");
    ASSERT_TRUE(PumpUntilPosted(0, 2));
    std::vector<int> cmds;
    for (const Posted& p : Of(CTRL_EVENT_KWEL, 0)) {
        cmds.push_back(p.id);
    }
    EXPECT_EQ(cmds, (std::vector<int>{6, 7, 9, 10, 4, 2}));
    std::vector<Posted> user = Of(CTRL_EVENT_KWEL, 0);
    ASSERT_EQ(user.size(), 6u);
    EXPECT_EQ(ToHex(Bytes(user[2].msg.begin() + 77, user[2].msg.end())), "41e8e9eaff42");
    EXPECT_EQ(ToHex(Bytes(user[3].msg.begin() + 77, user[3].msg.end())), "e8e8e8e8e8");
    EXPECT_EQ(user[4].len, KWEL_MAX_MSG);
}

TEST_F(LinkTest, LargeRequestsArriveByteExact) {
    strcpy(g_kwelUser, "alice");
    Cmd(R"({"op":"expect","from":"alice"})");
    ASSERT_EQ(Connect(), 0);
    int s = static_cast<int>(g_kwelClient.iSocket.load());

    // An SMS to 100 recipients whose text is 512 bytes of 0xFF.
    std::string recipients;
    for (int i = 0; i < 100; i++) {
        std::string slot = "+4930" + std::to_string(1000 + i);
        slot.resize(48, '\0');
        recipients += slot;
    }
    std::string text(512, '\xFF');
    ASSERT_EQ(KWEL_REQ_IM_SendSMS(s, "alice", 100, recipients.data(), 2, 512, text.data()), 0);
    Bytes sms = RequestHeader("alice", "ZEKServer", 101, 0, 10);
    Bytes body(644 - 77 + 4800, 0);
    memcpy(body.data(), "alice", 5);
    body[48] = 2;
    body[49] = 0x00;
    body[50] = 0x02;
    memset(body.data() + 51, 0xFF, 512);
    body[563] = 100;
    memcpy(body.data() + 567, recipients.data(), recipients.size());
    sms.insert(sms.end(), body.begin(), body.end());

    // A mail to 127 recipients with 127 attachments.
    std::string to, att;
    for (int i = 0; i < 127; i++) {
        std::string slot = "user" + std::to_string(i);
        slot.resize(48, '\0');
        to += slot;
        std::string name = "file" + std::to_string(i) + ".tif\xE9";
        name.resize(50, '\0');
        att += name;
    }
    ASSERT_EQ(KWEL_REQ_POSTOFFICE_SendMail(s, "alice", 2, 1, 127, to.data(), 127, att.data()), 0);
    Bytes mail = RequestHeader("alice", "MailServer", 102, 3, 6);
    Bytes mb(48, 0);
    memcpy(mb.data(), "alice", 5);
    mb.insert(mb.end(), {2, 0, 1, 127});
    mb.insert(mb.end(), to.begin(), to.end());
    mb.push_back(127);
    mb.insert(mb.end(), att.begin(), att.end());
    mb.insert(mb.end(), {0, 0});
    mail.insert(mail.end(), mb.begin(), mb.end());
    ASSERT_EQ(mail.size(), 12578u);

    std::string e1 = Cmd(R"({"op":"wait","module":0,"cmd":10,"timeout_ms":10000})");
    std::string e2 = Cmd(R"({"op":"wait","module":3,"cmd":6,"timeout_ms":10000})");
    EXPECT_EQ(JsonStr(e1, "hex"), ToHex(sms));
    EXPECT_EQ(JsonStr(e2, "hex"), ToHex(mail));
    ExpectNoViolations();
}

TEST_F(LinkTest, ServerClosingTheLinkPostsOneLinkDown) {
    for (const char* how : {"fin", "rst"}) {
        SCOPED_TRACE(how);
        posted_.clear();
        LoginAccepted();
        g_kwelClient.iAsynFlag = KWEL_WAIT_NEVER;
        g_kwelClient.iTimeOut = 100;
        Cmd(std::string(R"({"op":"drop","how":")") + how + R"("})");
        ASSERT_TRUE(
            PumpUntil([&](const std::vector<Posted>&) { return CountLink(KWEL_LINK_DOWN) > 0; }));
        EXPECT_FALSE(KWEL_NET_IsLinked());
        EXPECT_STREQ(g_kwelUser, "alice");
        EXPECT_EQ(g_kwelClient.iAsynFlag, KWEL_WAIT_ALWAYS);
        EXPECT_EQ(g_kwelClient.iTimeOut, KWEL_TIMEOUT_DEFAULT);
        EXPECT_EQ(KWEL_NET_Disconnect(), 0); // finds no link: posts nothing more
        Pump();
        EXPECT_EQ(CountLink(KWEL_LINK_DOWN), 1);
        EXPECT_STREQ(g_kwelUser, "");
    }
}

TEST_F(LinkTest, DisconnectPostsOneLinkDownAndClearsTheSession) {
    LoginAccepted();
    EXPECT_EQ(KWEL_NET_Disconnect(), 0);
    EXPECT_EQ(KWEL_NET_Disconnect(), 0);
    Pump();
    EXPECT_EQ(CountLink(KWEL_LINK_DOWN), 1);
    EXPECT_STREQ(g_kwelUser, "");
    EXPECT_EQ(g_kwelKeepAlive, nullptr);
    EXPECT_EQ(g_kwelRecvThread, nullptr);
    EXPECT_FALSE(KWEL_NET_IsLinked());
    Cmd(R"({"op":"wait_conn","closed":1})");
}

TEST_F(LinkTest, QuickReconnectLeavesOneReader) {
    ASSERT_EQ(Connect(), 0);
    KWEL_NET_Disconnect();
    ASSERT_EQ(Connect(), 0);
    Cmd(R"({"op":"wait_conn","accepted":2})");
    for (int i = 1; i <= 40; i++) {
        Cmd(R"({"op":"send","msg":{"module":0,"cmd":2,"body":")" + ToHex(Bytes(300, uint8_t(i))) +
            R"("}})");
    }
    ASSERT_TRUE(PumpUntilPosted(0, 2, 40));
    std::vector<Posted> got = Of(CTRL_EVENT_KWEL, 0);
    ASSERT_EQ(got.size(), 40u);
    for (int i = 0; i < 40; i++) {
        const Bytes& m = got[static_cast<size_t>(i)].msg;
        EXPECT_EQ(Bytes(m.begin() + 77, m.end()), Bytes(300, uint8_t(i + 1)));
    }
    Pump();
    EXPECT_EQ(CountLink(KWEL_LINK_UP), 2);
    EXPECT_EQ(CountLink(KWEL_LINK_DOWN), 1);
}

TEST_F(LinkTest, FailedConnectsLeaveNoLink) {
    g_kwelClient.iRemotePort = 0;
    EXPECT_EQ(KWEL_NET_Connect(&g_kwelClient), -2);

    // A local port that cannot be bound.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t alen = sizeof(a);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    listen(holder, 1);
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &alen);
    KWEL_ClientReset();
    strcpy(g_kwelClient.cRemoteIp, "127.0.0.1");
    g_kwelClient.iRemotePort = server_.DataPort();
    g_kwelClient.iLocalPort = ntohs(a.sin_port);
    EXPECT_EQ(KWEL_NET_Connect(&g_kwelClient), -44);
    EXPECT_FALSE(KWEL_NET_IsLinked());
    port::CloseSocket(holder);

    // Nothing listens on the port: refused.
    KWEL_ClientReset();
    strcpy(g_kwelClient.cRemoteIp, "127.0.0.1");
    g_kwelClient.iRemotePort = testutil::FreeTcpPort();
    EXPECT_EQ(KWEL_NET_Connect(&g_kwelClient), -2);
    EXPECT_FALSE(KWEL_NET_IsLinked());
    Pump();
    EXPECT_EQ(CountLink(KWEL_LINK_UP), 0);

    // The failed attempts left no link behind.
    EXPECT_EQ(Connect(), 0);
    Pump();
    EXPECT_EQ(CountLink(KWEL_LINK_UP), 1);
}

TEST_F(LinkTest, AServerThatNeverAcceptsGivesMinus2) {
    Cmd(R"({"op":"listen","mode":"hang"})");
    EXPECT_EQ(Connect(), -2); // after the 6-second wait
    EXPECT_FALSE(KWEL_NET_IsLinked());
    Pump();
    EXPECT_EQ(CountLink(KWEL_LINK_UP), 0);
    Cmd(R"({"op":"listen","mode":"normal"})");
    EXPECT_EQ(Connect(), 0);
}

TEST_F(LinkTest, KeepAliveRacingLargeSendsNeverInterleaves) {
    g_kwelKeepAliveMs = 100;
    LoginAccepted();
    std::string to(48 * 127, 'r'), att(50 * 127, '\xEA');
    int s = static_cast<int>(g_kwelClient.iSocket.load());
    int sent = 0;
    // Sends until a few keep-alives have gone out in between.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 20; i++) {
            ASSERT_EQ(
                KWEL_REQ_POSTOFFICE_SendMail(s, "alice", 2, 1, 127, to.data(), 127, att.data()), 0);
            sent++;
        }
        std::string r = server_.Cmd(
            R"({"op":"wait","module":0,"cmd":1,"at":[[77,"01"]],"count":5,"timeout_ms":0})");
        if (ReplyOk(r)) {
            break;
        }
    }
    Cmd(R"({"op":"wait","module":3,"cmd":6,"count":)" + std::to_string(sent) +
        R"(,"timeout_ms":20000})");
    ExpectNoViolations();
}

TEST_F(LinkTest, AFullBufferWithoutAFrameIsDroppedAndTheLinkStays) {
    ConnectAccepted();
    // A start byte and more bytes than the receive buffer holds, with no end byte.
    Cmd(R"({"op":"send","raw":"e9)" + std::string(2 * (KWEL_RECV_BUF + 5000), '4') + R"("})");
    Cmd(R"({"op":"send","msg":{"module":0,"cmd":2,"body":"0102"}})");
    ASSERT_TRUE(PumpUntilPosted(0, 2));
    EXPECT_TRUE(KWEL_NET_IsLinked());
    EXPECT_EQ(CountLink(KWEL_LINK_DOWN), 0);
    std::vector<Posted> got = Of(CTRL_EVENT_KWEL, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].len, 79);
}
