// The request sequence and its wait against the KWEL test server: the wait modes, answers at
// once, late, never and twice, foreign and late answers on the same event, link loss during a
// wait without time limit, and a server that stops reading.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "kwel_test.h"
#include "port/net.h"

using namespace kweltest;
using namespace std::chrono_literals;

namespace {

void Nothing(void*) {}

class WaitTest : public KwelFixture {
  protected:
    void SetUp() override {
        KwelFixture::SetUp();
        ASSERT_TRUE(server_.Start()) << "the KWEL test server did not start";
        strcpy(g_kwelUser, "alice");
        Cmd(R"({"op":"expect","from":"alice"})");
    }
    void TearDown() override {
        KWEL_NET_Disconnect();
        KwelFixture::TearDown();
    }

    std::string Cmd(const std::string& json) {
        std::string reply = server_.Cmd(json);
        EXPECT_TRUE(ReplyOk(reply)) << json << " -> " << reply;
        return reply;
    }
    // The container's connect, keeping the user id; waits until the server has the link.
    void Connect() {
        long long accepted = JsonInt(server_.Cmd(R"({"op":"status"})"), "accepted");
        KWEL_ClientReset();
        strcpy(g_kwelClient.cRemoteIp, "127.0.0.1");
        g_kwelClient.iRemotePort = server_.DataPort();
        ASSERT_EQ(KWEL_NET_Connect(&g_kwelClient), 0);
        ASSERT_NE(KWEL_NET_StartRecvThread(), nullptr);
        Cmd(R"({"op":"wait_conn","accepted":)" + std::to_string(accepted + 1) + "}");
    }
    // Connects and has the server accept the login, which starts the keep-alive.
    void ConnectLoggedIn() {
        Cmd(R"({"op":"on","module":0,"cmd":1,"replies":[{"msg":{"template":"login"}}]})");
        Connect();
        ASSERT_EQ(KWEL_SendAndWait(KWEL_EV_LOGIN, false,
                                   [](sys_sock_t s) { return KWEL_REQ_Login(s, "alice", "pw"); }),
                  0);
        ASSERT_NE(g_kwelKeepAlive, nullptr);
    }
    size_t PostsOf(int module, int cmd) {
        size_t n = 0;
        for (const Posted& p : Of(CTRL_EVENT_KWEL, module)) {
            n += p.id == cmd ? 1 : 0;
        }
        return n;
    }
    bool PumpUntilPosted(int module, int cmd, size_t count) {
        return PumpUntil([&](const std::vector<Posted>&) { return PostsOf(module, cmd) >= count; });
    }
    bool PumpUntilLinkDown() {
        return PumpUntil([&](const std::vector<Posted>&) { return CountLink(KWEL_LINK_DOWN) > 0; },
                         30s);
    }
    void ExpectNoViolations() {
        std::string v = Cmd(R"({"op":"violations"})");
        EXPECT_NE(v.find(R"("violations":[])"), std::string::npos) << v;
    }
    // Fills the link's socket with bytes the server, which stopped reading, never takes, until
    // not even a byte more goes in for 300 ms.
    static void FillUntilStuck(sys_sock_t s) {
        int fd = static_cast<int>(s);
        std::vector<uint8_t> junk(65536, 0x41);
        for (;;) {
            size_t taken = 0;
            for (size_t chunk = junk.size(); chunk > 0; chunk /= 4) {
                ssize_t n;
                while ((n = send(fd, reinterpret_cast<const char*>(junk.data()), chunk,
                                 port::kDontWait | port::kSendFlags)) > 0) {
                    taken += static_cast<size_t>(n);
                }
                const int err = port::LastSocketError();
                ASSERT_TRUE(port::WouldBlock(err)) << strerror(err);
            }
            if (taken == 0) {
                return;
            }
            pollfd p = port::PollOut(fd);
            port::Poll(&p, 1, 300); // room may come back as the kernel moves bytes on
        }
    }

    KwelServer server_;
};

// The three kinds of request: with an event of its own, on the common event, without an event.
struct Kind {
    const char* name;
    int ev;
    int cmd; // module 0
    KwelSender send;
};

const Kind kOwn{"own event", KWEL_EV_FRIENDLIST, 5,
                [](sys_sock_t s) { return KWEL_REQ_GetFriendList(s, g_kwelUser); }};
const Kind kCommon{"common event", KWEL_EV_COMMON, 6,
                   [](sys_sock_t s) { return KWEL_REQ_AddFriend(s, g_kwelUser, "bob"); }};
const Kind kNone{"no event", KWEL_EV_NONE, 4,
                 [](sys_sock_t s) { return KWEL_REQ_ChangeState(s, g_kwelUser, 1); }};

// The three wait modes and a value outside them.
const int kModes[] = {KWEL_WAIT_ALWAYS, KWEL_WAIT_NEVER, KWEL_WAIT_OWN, 7};

std::string Rule(int cmd, const std::string& replies) {
    return R"({"op":"on","module":0,"cmd":)" + std::to_string(cmd) + R"(,"replies":)" + replies +
           "}";
}

} // namespace

TEST_F(WaitTest, WaitModesAgainstAnswersAtOnceLateNeverAndTwice) {
    Connect();
    struct Behaviour {
        const char* name;
        const char* replies;
        size_t answers;
        bool answeredInTime;
    } behaviours[] = {
        {"at once", R"([{"msg":{"template":"result","result":17}}])", 1, true},
        {"late", R"([{"delay_ms":700,"msg":{"template":"result","result":17}}])", 1, false},
        {"never", "[]", 0, false},
        {"twice",
         R"([{"msg":{"template":"result","result":17}},)"
         R"({"delay_ms":50,"msg":{"template":"result","result":34}}])",
         2, true},
    };
    for (int mode : kModes) {
        for (const Kind* kind : {&kOwn, &kCommon, &kNone}) {
            for (const Behaviour& b : behaviours) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", " << kind->name << ", " << b.name);
                Cmd(Rule(kind->cmd, b.replies));
                g_kwelClient.iAsynFlag = mode;
                g_kwelClient.iTimeOut = 300;
                size_t before = PostsOf(0, kind->cmd);
                KwelReply reply;
                int r = KWEL_SendAndWait(kind->ev, true, kind->send, &reply);
                bool waits = kind->ev != KWEL_EV_NONE && mode != KWEL_WAIT_NEVER &&
                             !(mode == KWEL_WAIT_OWN && kind->ev == KWEL_EV_COMMON);
                EXPECT_EQ(reply.waited, waits);
                if (!waits) {
                    EXPECT_EQ(r, 0);
                    EXPECT_FALSE(reply.timedOut);
                    if (b.answers == 0 || kind->ev == KWEL_EV_NONE) {
                        EXPECT_EQ(reply.len, 0);
                    }
                } else if (b.answeredInTime) {
                    EXPECT_EQ(r, 0);
                    ASSERT_EQ(reply.len, 78);
                    EXPECT_EQ(reply.msg[76], kind->cmd);
                    EXPECT_EQ(reply.msg[77], 17); // the first of two answers
                } else {
                    EXPECT_EQ(r, -1);
                    EXPECT_TRUE(reply.timedOut);
                    EXPECT_EQ(reply.len, 0);
                }
                // Every answer the server sends has come before the next case.
                ASSERT_TRUE(PumpUntilPosted(0, kind->cmd, before + b.answers));
                Cmd(R"({"op":"off"})");
            }
        }
    }
    EXPECT_TRUE(KWEL_NET_IsLinked());
    ExpectNoViolations();
}

TEST_F(WaitTest, OnlyTheExpectedAnswerEndsAWaitOnTheCommonEvent) {
    Connect();
    g_kwelClient.iTimeOut = 1500;
    struct Case {
        const char* name;
        const char* replies; // to the friend request, 0/6
        int result;
    } cases[] = {
        // Another request's answer on the same event comes first.
        {"foreign, then own",
         R"([{"msg":{"template":"result","cmd":7,"result":1}},)"
         R"({"delay_ms":200,"msg":{"template":"result","result":2}}])",
         0},
        {"foreign only", R"([{"msg":{"template":"result","cmd":7,"result":1}}])", -1},
        // An answer on another event does not wake the wait at all.
        {"another event's answer, then own",
         R"([{"msg":{"template":"result","cmd":5,"result":1}},)"
         R"({"delay_ms":200,"msg":{"template":"result","result":2}}])",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cmd(Rule(6, c.replies));
        KwelReply reply;
        EXPECT_EQ(KWEL_SendAndWait(KWEL_EV_COMMON, true, kCommon.send, &reply), c.result);
        if (c.result == 0) {
            ASSERT_EQ(reply.len, 78);
            EXPECT_EQ(reply.msg[75], 0);
            EXPECT_EQ(reply.msg[76], 6);
            EXPECT_EQ(reply.msg[77], 2);
            EXPECT_EQ(g_kwelAnswer[76], 6); // the last answer of any kind
        } else {
            EXPECT_EQ(reply.len, 0);
            EXPECT_EQ(g_kwelAnswer[76], 7);
        }
        Cmd(R"({"op":"off"})");
    }
    ExpectNoViolations();
}

TEST_F(WaitTest, ALateAnswerDoesNotCompleteTheNextWaitOnTheSameEvent) {
    Connect();
    // The friend request (0/6) times out; its answer comes while the next request on the common
    // event, the nickname change (0/4), waits.
    long long lateRule = JsonInt(
        Cmd(Rule(6, R"([{"delay_ms":600,"msg":{"template":"result","result":1}}])")), "rule");
    struct Case {
        const char* name;
        const char* replies; // to the nickname change
        int result;
    } cases[] = {
        {"its own answer comes after the late one",
         R"([{"delay_ms":900,"msg":{"template":"result","result":2}}])", 0},
        {"its own answer never comes", "[]", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long long ownRule = JsonInt(Cmd(Rule(4, c.replies)), "rule");
        size_t late = PostsOf(0, 6);
        g_kwelClient.iTimeOut = 300;
        EXPECT_EQ(KWEL_SendAndWait(KWEL_EV_COMMON, true, kCommon.send), -1);
        g_kwelClient.iTimeOut = 2000;
        KwelReply reply;
        int r = KWEL_SendAndWait(
            KWEL_EV_COMMON, true,
            [](sys_sock_t s) { return KWEL_REQ_ChangeNickname(s, g_kwelUser, "Al"); }, &reply);
        EXPECT_EQ(r, c.result);
        // The late answer came during that wait.
        Pump();
        EXPECT_EQ(PostsOf(0, 6), late + 1);
        if (c.result == 0) {
            ASSERT_EQ(reply.len, 78);
            EXPECT_EQ(reply.msg[76], 4);
            EXPECT_EQ(reply.msg[77], 2);
        } else {
            EXPECT_TRUE(reply.timedOut);
            EXPECT_EQ(reply.len, 0);
        }
        Cmd(R"({"op":"off","rule":)" + std::to_string(ownRule) + "}");
    }
    Cmd(R"({"op":"off","rule":)" + std::to_string(lateRule) + "}");
    ExpectNoViolations();
}

TEST_F(WaitTest, ALinkLossEndsAWaitWithoutTimeLimit) {
    for (const char* how : {"fin", "rst"}) {
        SCOPED_TRACE(how);
        posted_.clear();
        Connect();
        Cmd(Rule(5, std::string(R"([{"delay_ms":300,"drop":")") + how + R"("}])"));
        g_kwelClient.iTimeOut = -1;
        KwelReply reply;
        EXPECT_EQ(KWEL_SendAndWait(KWEL_EV_FRIENDLIST, true, kOwn.send, &reply), -1);
        EXPECT_FALSE(reply.timedOut);
        EXPECT_FALSE(KWEL_NET_IsLinked());
        EXPECT_STREQ(g_kwelUser, "alice");
        ASSERT_TRUE(PumpUntilLinkDown());
        EXPECT_EQ(CountLink(KWEL_LINK_DOWN), 1);
        // Without a link the next request returns at once.
        EXPECT_EQ(KWEL_SendAndWait(KWEL_EV_FRIENDLIST, true, kOwn.send), -1);
        Cmd(R"({"op":"off"})");
    }
}

TEST_F(WaitTest, TimeOutsOfZeroAndWithoutLimit) {
    Connect();
    struct Case {
        int32_t timeOut;
        const char* replies;
        int result;
    } cases[] = {
        {0, "[]", -1},
        {-1, R"([{"delay_ms":200,"msg":{"template":"result"}}])", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeOut);
        Cmd(Rule(5, c.replies));
        g_kwelClient.iTimeOut = c.timeOut;
        EXPECT_EQ(KWEL_SendAndWait(KWEL_EV_FRIENDLIST, true, kOwn.send), c.result);
        Cmd(R"({"op":"off"})");
    }
}

TEST_F(WaitTest, ChecksComeFirstAndARefusedRequestReturnsAtOnceInEveryMode) {
    // No link: -1, even without a user; nothing is sent.
    g_kwelUser[0] = '\0';
    int calls = 0;
    KwelSender counted = [&](sys_sock_t) {
        calls++;
        return 0;
    };
    EXPECT_EQ(KWEL_SendAndWait(KWEL_EV_COMMON, true, counted), -1);
    Connect();
    EXPECT_EQ(KWEL_SendAndWait(KWEL_EV_COMMON, true, counted), -2);
    EXPECT_EQ(calls, 0);
    strcpy(g_kwelUser, "alice");

    // An SMS text of length 0 is refused by its builder: nothing goes out and no request waits,
    // though nothing would answer within the time-out.
    KwelSender refused = [](sys_sock_t s) {
        return KWEL_REQ_IM_SendSMS(s, g_kwelUser, 1, nullptr, 0, 0, "");
    };
    g_kwelClient.iTimeOut = 60000;
    for (int mode : kModes) {
        SCOPED_TRACE(mode);
        g_kwelClient.iAsynFlag = mode;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(KWEL_SendAndWait(KWEL_EV_COMMON, true, refused), -1);
        EXPECT_EQ(KWEL_SendAndWait(KWEL_EV_NONE, true, refused), -1); // the builder's result
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    }
    EXPECT_EQ(JsonInt(Cmd(R"({"op":"status"})"), "requests"), 0);
}

// The server stops reading while the keep-alive runs: the request whose send finds the link full
// gives up at its deadline and the link drops; the timer pool works on throughout.
TEST_F(WaitTest, ASendThatMissesItsDeadlineDropsTheLink) {
    g_kwelKeepAliveMs = 200;
    ConnectLoggedIn();
    std::atomic<int> ticks{0};
    TimerNode* steady = sys_timer_start(
        100, [](void* n) { static_cast<std::atomic<int>*>(n)->fetch_add(1); }, &ticks, 1, 1);
    ASSERT_NE(steady, nullptr);
    Cmd(R"({"op":"reading","on":false})");
    FillUntilStuck(g_kwelClient.iSocket);

    std::atomic<bool> sending{true};
    std::atomic<int> startsDuringSend{0};
    std::thread starter([&] {
        while (sending.load()) {
            TimerNode* t = sys_timer_start(1000, Nothing, nullptr, 1, 0);
            if (t != nullptr && sending.load()) {
                startsDuringSend++;
            }
            sys_timer_stop(t);
            std::this_thread::yield();
        }
    });
    g_kwelClient.iTimeOut = 1000; // the send's deadline is the shortest one
    KwelReply reply;
    int r = KWEL_SendAndWait(KWEL_EV_FRIENDLIST, true, kOwn.send, &reply);
    sending = false;
    starter.join();
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(reply.timedOut); // it never got to wait
    EXPECT_GT(startsDuringSend.load(), 0);
    ASSERT_TRUE(PumpUntilLinkDown());
    EXPECT_FALSE(KWEL_NET_IsLinked());
    int seen = ticks.load();
    EXPECT_TRUE(testutil::WaitFor([&] { return ticks.load() >= seen + 3; }, 10s))
        << "the tick stopped";
    sys_timer_stop(steady);
}

// The keep-alive's own send finds the link full: it drops the link after its deadline, which
// ends a wait without time limit; starts and stops of timers go through meanwhile.
TEST_F(WaitTest, AKeepAliveThatCannotBeSentDropsTheLinkAndEndsTheWait) {
    g_kwelKeepAliveMs = 300;
    ConnectLoggedIn();
    g_kwelClient.iTimeOut = -1;
    std::atomic<bool> done{false};
    int result = 0;
    std::thread container([&] {
        result = KWEL_SendAndWait(KWEL_EV_FRIENDLIST, true, kOwn.send);
        done = true;
    });
    Cmd(R"({"op":"wait","module":0,"cmd":5,"timeout_ms":10000})");
    Cmd(R"({"op":"reading","on":false})");
    FillUntilStuck(g_kwelClient.iSocket);
    int starts = 0;
    bool ended = testutil::WaitFor(
        [&] {
            TimerNode* t = sys_timer_start(1000, Nothing, nullptr, 1, 0);
            starts += t != nullptr ? 1 : 0;
            sys_timer_stop(t);
            return done.load();
        },
        30s);
    EXPECT_TRUE(ended) << "the wait did not end";
    if (!ended) {
        KWEL_NET_Disconnect(); // ends the wait
    }
    container.join();
    EXPECT_EQ(result, -1);
    EXPECT_GT(starts, 0);
    ASSERT_TRUE(PumpUntilLinkDown());
    EXPECT_FALSE(KWEL_NET_IsLinked());
    EXPECT_STREQ(g_kwelUser, "alice");
}

// A send of the request sequence goes only on the link's current socket: a descriptor kept from
// a link that has gone may name another socket by now.
TEST_F(WaitTest, ARequestSendsOnlyOnTheLinksSocket) {
    LoopbackPair other;
    {
        KwelSendScope scope(KWEL_SEND_MIN_MS, KWEL_EV_COMMON);
        EXPECT_EQ(KWEL_REQ_AddFriend(other.client, g_kwelUser, "bob"), SYS_ERR_SOCKET);
    }
    EXPECT_TRUE(other.PeerIdle());
    // Without the scope the builder sends where it is told.
    EXPECT_EQ(KWEL_REQ_AddFriend(other.client, g_kwelUser, "bob"), 0);
    EXPECT_EQ(other.ReadFrames(1).size(), 1u);
}
