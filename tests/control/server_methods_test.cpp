// The control's server methods against the KWEL test server: the session (open, login, connect,
// close, the last answer), the wait modes of the request sequence, every method's request on the
// wire with its result rule, and the K5_ methods of both bindings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "control/control.h"
#include "control/dispatch_table.h"
#include "host.h"
#include "kwel_test.h"
#include "media/media.h"
#include "server/server.h"
#include "sipstack/sipstack.h"
#include "system/md5.h"

using controltest::Host;
using kweltest::JsonInt;
using kweltest::JsonStr;
using kweltest::KwelServer;
using kweltest::ReplyOk;

namespace {

// Used both to build the blocks of user ids and to work out the expected length of messages that
// carry them.
constexpr int kSlot = KWEL_SLOT_LEN;

// Zero-filled 48-byte slots holding `ids`.
std::string Slots(const std::vector<std::string>& ids, size_t count = 0) {
    // The block has room for the larger of `count` and the number of ids, so a small count never
    // drops an id and a large one adds empty slots. For {"bob", "carol"} it is 96 bytes, with
    // "carol" at offset 48. An id must be shorter than a slot, or it runs into the next one or
    // leaves no closing NUL.
    std::string block(kSlot * (count > ids.size() ? count : ids.size()), '\0');
    for (size_t i = 0; i < ids.size(); i++)
        block.replace(i * kSlot, ids[i].size(), ids[i]);
    return block;
}

std::string Appendage(const std::string& name) {
    // The name is followed by zeros up to the full field length. The methods get only a pointer to
    // this block and no length, so it must not be shorter.
    std::string a(KWEL_APPENDAGE_LEN, '\0');
    a.replace(0, name.size(), name);
    return a;
}

// The text of a BSTR result, which is freed.
std::string ConfId(BSTR b) {
    // The text is copied out before the BSTR is freed, so the result does not refer to freed
    // memory.
    std::string text = controltest::Narrow(b);
    SysFreeString(b);
    return text;
}

// The message hex with the sequence number masked.
std::string Unsequenced(std::string hex) {
    // Characters 146 to 149 are bytes 73 and 74, the two just before the module and command bytes.
    // The mask has the same length as what it replaces, so later offsets still hold. Two builds of
    // the same request then compare equal whatever was sent before them. Text too short to contain
    // the number is returned unchanged.
    if (hex.size() >= 150)
        hex.replace(146, 4, "xxxx");
    return hex;
}

// Hosts the control in a test container and points it at a KWEL server that is scripted with JSON
// commands. A test usually sets reply rules, calls a method on the control, then compares the
// method's result with the server's request log and the events in the host's sink. The control
// keeps its session in globals such as g_kwelUser and g_ccConnId, which the tests read and
// sometimes set directly.
class ServerMethodsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(host_.Control(), nullptr);
        ctrl_ = static_cast<Czek_rowanCtrl*>(host_.Control());
        ASSERT_TRUE(server_.Start()) << "the KWEL test server did not start";
        // The default sender for the session tests. Tests that work without a logged-in user
        // replace it with an empty name, and TearDown fails on any violation the server has noted.
        Cmd(R"({"op":"expect","from":"alice"})");
    }
    void TearDown() override {
        // The link is closed before the violations are read, so no further request can follow the
        // check.
        ctrl_->KWEL_Close();
        // The reply is searched for the empty list, so a failed command fails the test as well.
        std::string v = server_.Cmd(R"({"op":"violations"})");
        EXPECT_NE(v.find(R"("violations":[])"), std::string::npos) << v;
    }

    std::string Cmd(const std::string& json) {
        // A refused command is reported but does not stop the test, and the reply is still
        // returned because some callers need a number from it, such as a rule's id.
        std::string reply = server_.Cmd(json);
        EXPECT_TRUE(ReplyOk(reply)) << json << " -> " << reply;
        return reply;
    }
    // The count serves two purposes. Read before a call, it is the log index of the next request,
    // to be passed to WaitRequest. Read before and after a call, equal counts show that nothing
    // was sent.
    long long Requests() { return JsonInt(Cmd(R"({"op":"status"})"), "requests"); }
    long long Accepted() { return JsonInt(Cmd(R"({"op":"status"})"), "accepted"); }
    // The first request of module/cmd from index `from` on, as its log entry.
    std::string WaitRequest(int module, int cmd, long long from, int timeoutMs = 3000) {
        // Goes to the server directly instead of through Cmd, so a timeout is not reported here
        // and the caller must check the entry. Starting at `from` keeps an older request of the
        // same kind from being taken for the new one.
        return server_.Cmd(R"({"op":"wait","module":)" + std::to_string(module) + R"(,"cmd":)" +
                           std::to_string(cmd) + R"(,"from":)" + std::to_string(from) +
                           R"(,"timeout_ms":)" + std::to_string(timeoutMs) + "}");
    }
    void AcceptLogins(int result = 0) {
        // The rule matches only when byte 77, the login's form byte, is zero. Other forms of the
        // same command stay unanswered. `result` becomes the answer's result byte, where 0 accepts
        // the login.
        Cmd(R"({"op":"on","module":0,"cmd":1,"at":[[77,"00"]],"replies":[{"msg":{"template":"login","result":)" +
            std::to_string(result) + "}}]}");
    }
    // Opens the session as alice: the server accepts the login; the link is the server's current.
    void OpenAlice() {
        // The rule must exist before KWEL_Open, which waits for the login's answer. The number of
        // accepted connections is read first as well, so that the wait at the end is for this
        // connection and not an earlier one. Without that wait, a later "drop" or "send" could
        // reach the server before it has taken over the new link.
        AcceptLogins();
        long long accepted = Accepted();
        ASSERT_EQ(ctrl_->KWEL_Open("127.0.0.1", server_.DataPort(), "alice", "pw", 0), 0);
        Cmd(R"({"op":"wait_conn","accepted":)" + std::to_string(accepted + 1) + "}");
    }
    // Counts the KWEL events that the container has received so far for one module and command,
    // which are arguments 1 and 2 of the event. The argument count is checked first so that
    // neither is read out of range. Tests compare the count before and after a call, because the
    // sink keeps earlier events.
    size_t KwelEvents(int module, int cmd) const {
        size_t n = 0;
        for (const auto& f : host_.sink.events)
            if (f.id == DISPID_OnKWELMsg && f.args.size() == 5 && f.args[1].lVal == module &&
                f.args[2].lVal == cmd)
                n++;
        return n;
    }

    Host host_;
    Czek_rowanCtrl* ctrl_ = nullptr;
    KwelServer server_;
};

// ---------------------------------------------------------------------------------------------
// The session

TEST_F(ServerMethodsTest, OpenSharesTheAccountAndSendsTheDigestOrThePlainPassword) {
    // Both forms run in one test, each with its own session, so the second also shows that closing
    // leaves nothing that disturbs the next login.
    for (int encrypt : {1, 0}) {
        SCOPED_TRACE(encrypt);
        ctrl_->SetiEncrypt(encrypt);
        AcceptLogins();
        long long from = Requests();
        ASSERT_EQ(ctrl_->KWEL_Open("127.0.0.1", server_.DataPort(), "alice", "secret", 0), 0);
        std::string entry = WaitRequest(0, 1, from);
        ASSERT_TRUE(ReplyOk(entry)) << entry;
        // The password field follows the form byte and the 48-byte user id: 126, 16 bytes.
        std::string hex = JsonStr(entry, "hex");
        std::string sent;
        // Two hex digits stand for one byte, so bytes 126 to 141 are characters 252 to 283. The
        // loop stops at the first NUL, or at the end of a message that is too short.
        for (size_t i = 2 * 126; i + 1 < hex.size() && i < 2 * 142; i += 2) {
            char c = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            if (c == '\0')
                break;
            sent += c;
        }
        // Room for 32 hex digits and the closing NUL.
        char digest[33];
        MD5_String("alice_secret", digest);
        // The digest is taken over user, underscore and password. Only its first 15 digits are
        // sent, which leaves one byte of the 16-byte field for a NUL. With encryption off, the
        // field holds the password as given.
        EXPECT_EQ(sent, encrypt != 0 ? std::string(digest, 15) : std::string("secret"));
        EXPECT_STREQ(g_callLines.regUserId, "alice");
        // The copy kept for the call lines is the password as the caller gave it, even when only
        // the digest went to the server.
        EXPECT_STREQ(g_callLines.regPassword, "secret");
        EXPECT_STREQ(g_b2buaIp, "127.0.0.1");
        EXPECT_STREQ(g_kwelUser, "alice");
        EXPECT_EQ(ctrl_->KWEL_Close(), 0);
        // Without a rule id this removes every rule, so the next pass works with its own login
        // rule alone.
        Cmd(R"({"op":"off"})");
    }
}

TEST_F(ServerMethodsTest, OpenEdgeCases) {
    // A null password changes nothing, not even an existing link or the slots.
    OpenAlice();
    // A marker in a slot that KWEL_Open normally frees. If it survives, the null arguments were
    // refused before anything was touched.
    g_ccConnId[2] = 44;
    EXPECT_EQ(ctrl_->KWEL_Open("127.0.0.1", server_.DataPort(), "alice", nullptr, 0), -10);
    EXPECT_EQ(ctrl_->KWEL_Open("127.0.0.1", server_.DataPort(), nullptr, "pw", 0), -10);
    EXPECT_TRUE(KWEL_NET_IsLinked());
    EXPECT_EQ(g_ccConnId[2], 44);
    EXPECT_STREQ(g_kwelUser, "alice");

    // A refused login: -2, no link, no user, the account copies kept.
    Cmd(R"({"op":"off"})");
    // Any result byte other than 0 refuses the login. KWEL_Open turns it into -2, whereas
    // KWEL_Login hands the byte itself to its caller.
    AcceptLogins(1);
    EXPECT_EQ(ctrl_->KWEL_Open("127.0.0.1", server_.DataPort(), "alice", "bad", 0), -2);
    EXPECT_FALSE(KWEL_NET_IsLinked());
    EXPECT_EQ(g_kwelUser[0], '\0');
    EXPECT_STREQ(g_callLines.regUserId, "alice");
    // The password of the refused attempt is found here, so the account is stored whether or not
    // the login succeeds.
    EXPECT_STREQ(g_callLines.regPassword, "bad");
    EXPECT_EQ(g_ccConnId[2], -1); // the slots were freed before the connect

    // An unanswered login: -1.
    Cmd(R"({"op":"off"})");
    // All rules are gone, so the login gets no answer. The short limit keeps the wait to a fifth
    // of a second.
    ctrl_->SetiTimeOut(200);
    EXPECT_EQ(ctrl_->KWEL_Open("127.0.0.1", server_.DataPort(), "alice", "pw", 0), -1);
    EXPECT_FALSE(KWEL_NET_IsLinked());

    // No server at the port, and a name that does not resolve.
    EXPECT_EQ(ctrl_->KWEL_Open("127.0.0.1", 1, "alice", "pw", 0), -1);
    EXPECT_EQ(ctrl_->KWEL_Open("no-such-host.invalid", server_.DataPort(), "alice", "pw", 0), -1);
}

// The soft phone cannot open (its three media ports are taken): -3, the session stays usable.
TEST_F(ServerMethodsTest, OpenWhoseSoftPhoneCannotOpenKeepsTheSession) {
    // Holds the sockets that occupy the media ports. They must stay open until KWEL_Open has
    // failed, and are closed at the end of the test.
    std::vector<int> held;
    // A port reported as free can be taken by another process before it is bound here, so a set
    // that cannot be completed is given up and a new base is tried, up to 50 times.
    for (int tries = 0; tries < 50 && held.size() < 3; tries++) {
        // Closes what an incomplete try has bound, so that failed tries do not use up descriptors
        // or ports.
        for (int fd : held)
            close(fd);
        held.clear();
        int base = testutil::FreeUdpPort(true);
        for (int port : {base, base + 2, base + 4}) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            // The address stays zero, which binds the port on all local interfaces.
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd);
                break;
            }
            held.push_back(fd);
        }
        // The media session is given the base only once base, base + 2 and base + 4 are all held.
        // With fewer, the soft phone might still open.
        if (held.size() == 3)
            g_mediaSession.m_rtpPort = base;
    }
    ASSERT_EQ(held.size(), 3u);
    // The SIP port is a free one, so the taken media ports are what makes the soft phone fail.
    ASSERT_EQ(host_.Put("iLocalSipPort", controltest::Arg(testutil::FreeUdpPort())), S_OK);
    AcceptLogins();
    // The last argument asks for the soft phone; the other tests pass 0 and get the session alone.
    EXPECT_EQ(ctrl_->KWEL_Open("127.0.0.1", server_.DataPort(), "alice", "pw", 1), -3);
    EXPECT_EQ(ctrl_->m_bOpened, 0);
    EXPECT_TRUE(KWEL_NET_IsLinked());
    Cmd(R"({"op":"on","module":0,"cmd":5,"replies":[{"msg":{"template":"result"}}]})");
    // This request needs both a link and a logged-in user, so its success shows that the failed
    // soft phone cost neither of them.
    EXPECT_EQ(ctrl_->KWEL_GetFriendList(), 0);
    for (int fd : held)
        close(fd);
}

TEST_F(ServerMethodsTest, EmptyUserLogsInYetCountsAsNoUser) {
    Cmd(R"({"op":"expect","from":""})");
    AcceptLogins();
    long long from = Requests();
    ASSERT_EQ(ctrl_->KWEL_Open("127.0.0.1", server_.DataPort(), "", "", 0), 0);
    EXPECT_TRUE(ReplyOk(WaitRequest(0, 1, from)));
    // The login was sent and accepted, but an empty g_kwelUser is how the methods recognise that
    // nobody is logged in. The link exists, hence -2 and not -1.
    EXPECT_EQ(ctrl_->KWEL_GetFriendList(), -2);
    EXPECT_EQ(ctrl_->KWEL_ChangeState(1), -2);
}

TEST_F(ServerMethodsTest, ConnectAndLoginAloneLeaveNoUser) {
    Cmd(R"({"op":"expect","from":""})");
    AcceptLogins(0);
    // KWEL_Connect only sets up the link and KWEL_Login only exchanges the login. Neither stores
    // the user as KWEL_Open does, so methods that need one still give -2 after both have
    // succeeded.
    ASSERT_EQ(ctrl_->KWEL_Connect("127.0.0.1", server_.DataPort()), 0);
    EXPECT_STREQ(g_callLines.localIp, "127.0.0.1"); // the link's local address
    EXPECT_EQ(ctrl_->KWEL_Login("alice", "pw"), 0);
    EXPECT_EQ(ctrl_->KWEL_GetFriendList(), -2);
    Cmd(R"({"op":"off"})");
    AcceptLogins(3);
    EXPECT_EQ(ctrl_->KWEL_Login("alice", "pw"), 3); // the server's result byte

    // An unresolvable name drops the link first.
    EXPECT_EQ(ctrl_->KWEL_Connect("no-such-host.invalid", server_.DataPort()), -1);
    // The failed lookup has also ended the session that was open before it, which is why the next
    // login gives -1 for a missing link.
    EXPECT_FALSE(KWEL_NET_IsLinked());
    EXPECT_EQ(ctrl_->KWEL_Login("alice", "pw"), -1);
    // Port 0 has its own code, distinct from the -1 of a host that cannot be resolved.
    EXPECT_EQ(ctrl_->KWEL_Connect("127.0.0.1", 0), -2);
}

TEST_F(ServerMethodsTest, AfterALinkLossANewConnectNeedsANewLogin) {
    OpenAlice();
    // Read after the session is open, so one more accepted connection can only be the reconnect
    // below.
    long long accepted = Accepted();
    Cmd(R"({"op":"drop","how":"rst"})");
    // The control notices the reset only some time after the server sends it, so the test pumps
    // messages until the link is reported down.
    ASSERT_TRUE(host_.PumpUntil([] { return !KWEL_NET_IsLinked(); }));
    ASSERT_EQ(ctrl_->KWEL_Connect("127.0.0.1", server_.DataPort()), 0);
    Cmd(R"({"op":"wait_conn","accepted":)" + std::to_string(accepted + 1) + "}");
    long long from = Requests();
    // The link is up again but the user is gone, which gives -2. A user name left over from the
    // lost link would have let this request out.
    EXPECT_EQ(ctrl_->KWEL_GetFriendList(), -2);
    EXPECT_EQ(Requests(), from); // nothing sent for a login the server no longer knows
}

TEST_F(ServerMethodsTest, TheLastAnswerIsCopiedOrPointedTo) {
    OpenAlice();
    // The filler is not zero, so bytes that were copied as zeros can be told from bytes that were
    // never written.
    std::vector<uint8_t> copy(KWEL_MAX_MSG, 0xAA);
    // A null destination is refused with -1.
    EXPECT_EQ(ctrl_->KWEL_CopyCurAnswerMsg(0), -1);
    Cmd(R"({"op":"on","module":0,"cmd":5,"replies":[{"msg":{"template":"result","result":9}}]})");
    ASSERT_EQ(ctrl_->KWEL_GetFriendList(), 0);
    EXPECT_EQ(ctrl_->KWEL_CopyCurAnswerMsg(reinterpret_cast<ULONG_PTR>(copy.data())), 0);
    // Bytes 75, 76 and 77 of a message are the module, the command and the result: here 0, 5 and
    // 9. The method still returned 0 with a result byte of 9, so it reports only that an answer
    // came, and a caller who needs the server's result must read it from the message.
    EXPECT_EQ(copy[75], 0);
    EXPECT_EQ(copy[76], 5);
    EXPECT_EQ(copy[77], 9);
    // This is the address of the control's own answer buffer, so its contents change with later
    // requests. A caller who wants to keep an answer must copy it.
    EXPECT_EQ(ctrl_->KWEL_GetCurAnswerMsg(), reinterpret_cast<ULONG_PTR>(g_kwelAnswer));

    // After a method that timed out, the buffer it cleared holds zeros.
    ctrl_->SetiTimeOut(100);
    // No rule exists for this command, so the call times out after the buffer was cleared.
    EXPECT_EQ(ctrl_->KWEL_AddFriend("nobody"), -1);
    std::fill(copy.begin(), copy.end(), 0xAA);
    ctrl_->KWEL_CopyCurAnswerMsg(reinterpret_cast<ULONG_PTR>(copy.data()));
    // Every byte of the destination was overwritten. The copy is always KWEL_MAX_MSG bytes long,
    // whatever the length of the answer, and the caller's buffer must have room for that.
    EXPECT_EQ(std::count(copy.begin(), copy.end(), 0), static_cast<long>(copy.size()));
}

// ---------------------------------------------------------------------------------------------
// The wait modes

TEST_F(ServerMethodsTest, WaitModesByEventAndAnswerTiming) {
    OpenAlice();
    // In milliseconds. The late answer comes after 700, well past this limit, so the outcome does
    // not hang on small delays.
    constexpr int kTimeOut = 300;
    // One method for each way of waiting. `anyEvent` means that the method can wait for its answer
    // at all, and `ownEvent` that it waits on an event reserved for its command instead of the
    // shared one.
    struct Method {
        const char* name;
        int module, cmd;
        std::function<LONG(Czek_rowanCtrl*)> call;
        bool ownEvent, anyEvent;
    };
    const Method methods[] = {
        {"own event", 0, 5, [](Czek_rowanCtrl* c) { return c->KWEL_GetFriendList(); }, true, true},
        {"common event", 0, 6, [](Czek_rowanCtrl* c) { return c->KWEL_AddFriend("bob"); }, false,
         true},
        {"no event", 0, 4, [](Czek_rowanCtrl* c) { return c->KWEL_ChangeState(2); }, false, false},
    };
    // `answers` is the number of events the container must receive in the end, including late
    // ones. `answeredInTime` tells whether the first answer comes within the limit.
    struct Timing {
        const char* name;
        std::string replies;
        size_t answers;
        bool answeredInTime;
    };
    const std::string once = R"({"msg":{"template":"result"}})";
    const std::string late = R"({"delay_ms":700,"msg":{"template":"result"}})";
    const Timing timings[] = {
        {"at once", "[" + once + "]", 1, true},
        {"late", "[" + late + "]", 1, false},
        {"never", "[]", 0, false},
        {"twice", "[" + once + "," + once + "]", 2, true},
    };
    // 7 is a mode without a meaning of its own. It must behave like 0.
    for (int mode : {0, 1, 2, 7}) {
        for (const Method& m : methods) {
            for (const Timing& t : timings) {
                SCOPED_TRACE(std::string("mode ") + std::to_string(mode) + ", " + m.name + ", " +
                             t.name);
                ctrl_->SetiAsynFlag(mode);
                ctrl_->SetiTimeOut(kTimeOut);
                std::string rule =
                    Cmd(R"({"op":"on","module":)" + std::to_string(m.module) + R"(,"cmd":)" +
                        std::to_string(m.cmd) + R"(,"replies":)" + t.replies + "}");
                size_t before = KwelEvents(m.module, m.cmd);
                // Mode 1 never waits, mode 2 waits only for methods with their own event, and the
                // other modes wait wherever the method can. In mode 2 with no answer,
                // KWEL_AddFriend therefore gives 0 at once, while KWEL_GetFriendList runs into the
                // limit and gives -1.
                bool waits = m.anyEvent && mode != 1 && (mode != 2 || m.ownEvent);
                LONG want = waits && !t.answeredInTime ? -1 : 0;
                EXPECT_EQ(m.call(ctrl_), want);
                // Each answer reaches the container once the method has returned.
                EXPECT_TRUE(host_.PumpUntil(
                    [&] { return KwelEvents(m.module, m.cmd) >= before + t.answers; }));
                Cmd(R"({"op":"off","rule":)" + std::to_string(JsonInt(rule, "rule")) + "}");
            }
        }
    }
}

TEST_F(ServerMethodsTest, TimeOutZeroAndNoLimitWithALinkLoss) {
    OpenAlice();
    ctrl_->SetiAsynFlag(0);
    // A limit of 0 is no wait at all, not an endless one: the answer comes after 200 ms and the
    // call has already failed.
    ctrl_->SetiTimeOut(0);
    Cmd(R"({"op":"on","module":0,"cmd":5,"replies":[{"delay_ms":200,"msg":{"template":"result"}}]})");
    EXPECT_EQ(ctrl_->KWEL_GetFriendList(), -1);
    // -1 removes the limit, so only an answer or the loss of the link can end the next call.
    ctrl_->SetiTimeOut(-1);
    Cmd(R"({"op":"off"})");
    Cmd(R"({"op":"on","module":0,"cmd":6,"replies":[{"delay_ms":300,"drop":"rst"}]})");
    EXPECT_EQ(ctrl_->KWEL_AddFriend("bob"), -1); // ends with the link, not never
    EXPECT_FALSE(KWEL_NET_IsLinked());
    // With the link gone, the call gives -1 at once even though no limit is set.
    EXPECT_EQ(ctrl_->KWEL_AddFriend("bob"), -1);
}

// ---------------------------------------------------------------------------------------------
// The catalogue: every method's request on the wire and its result rule

struct Row {
    const char* name;
    std::function<LONG(Czek_rowanCtrl*)> call;
    // Calls the request builder with the arguments the method is expected to pass on, so the bytes
    // to compare come from the builder. The test therefore checks the choice of builder and its
    // arguments, not the layout of the message.
    std::function<int(sys_sock_t)> expect; // the request the method must send
    // Empty for methods that do not wait for an answer. No rule is set for them, and both results
    // are 0.
    std::string answer;                    // the answer action
    LONG answered;                         // result with the answer in time
    LONG unanswered;                       // result with no answer
};

const std::string kResult = R"({"msg":{"template":"result"}})";

// Each row pairs a call with its expected request. The arguments are mostly different from one
// another, so that swapped ones show up in the bytes.
std::vector<Row> Catalogue() {
    // These blocks are static because the rows keep bare pointers into them and are used after
    // this function has returned.
    static const std::string users = Slots({"bob", "carol"});
    static const std::string one = Slots({"bob"});
    static const std::string app = Appendage("fax.tif");
    // A static variable needs no capture, so the lambdas below can use it directly.
    static LONG legs[2] = {7, 8};
    const char* u = users.c_str();
    const char* o = one.c_str();
    const char* a = app.c_str();
    // Some rows cover edge cases. An empty name for KWEL_IM_GetQ410CfgFile means the logged-in
    // user, and a null value for K5_CALL_SetUserPar is sent as an empty one. KWEL_IM_SendSMS gives
    // 0 and not -1 when no answer comes. K5_CONF_ModifyUser drops the high bits of its numbers:
    // 65540 is 65536 + 4 and 258 is 256 + 2, so 4 and 2 go out.
    return {
        {"KWEL_Logout", [](Czek_rowanCtrl* c) { return c->KWEL_Logout(); },
         [](sys_sock_t s) { return KWEL_REQ_Logout(s, "alice"); }, "", 0, 0},
        {"KWEL_ChangePassword",
         [](Czek_rowanCtrl* c) { return c->KWEL_ChangePassword("bob", "old1", "new2"); },
         [](sys_sock_t s) { return KWEL_REQ_ChangePassword(s, "bob", "old1", "new2"); }, kResult, 0,
         -1},
        {"KWEL_ChangeState", [](Czek_rowanCtrl* c) { return c->KWEL_ChangeState(3); },
         [](sys_sock_t s) { return KWEL_REQ_ChangeState(s, "alice", 3); }, "", 0, 0},
        {"KWEL_GetFriendList", [](Czek_rowanCtrl* c) { return c->KWEL_GetFriendList(); },
         [](sys_sock_t s) { return KWEL_REQ_GetFriendList(s, "alice"); }, kResult, 0, -1},
        {"KWEL_AddFriend", [](Czek_rowanCtrl* c) { return c->KWEL_AddFriend("carol"); },
         [](sys_sock_t s) { return KWEL_REQ_AddFriend(s, "alice", "carol"); }, kResult, 0, -1},
        {"KWEL_DeleteFriend", [](Czek_rowanCtrl* c) { return c->KWEL_DeleteFriend("dave"); },
         [](sys_sock_t s) { return KWEL_REQ_DeleteFriend(s, "alice", "dave"); }, kResult, 0, -1},
        {"KWEL_CONF_CreateImmediateConf",
         [u](Czek_rowanCtrl* c) { return c->KWEL_CONF_CreateImmediateConf(1, "alice", 2, u); },
         [u](sys_sock_t s) { return KWEL_REQ_CONF_CreateImmediateConf(s, 1, "alice", 2, u); },
         R"({"msg":{"template":"conf_create","conf_id":"c77"}})", 0, -1},
        {"KWEL_CONF_DeleteConf", [](Czek_rowanCtrl* c) { return c->KWEL_CONF_DeleteConf("c9"); },
         [](sys_sock_t s) { return KWEL_REQ_CONF_DeleteConf(s, "c9"); }, kResult, 0, -1},
        {"KWEL_CONF_AddUser", [](Czek_rowanCtrl* c) { return c->KWEL_CONF_AddUser("c9", "erin"); },
         [](sys_sock_t s) { return KWEL_REQ_CONF_AddUser(s, "c9", "erin"); }, kResult, 0, -1},
        {"KWEL_CONF_DeleteUser", [](Czek_rowanCtrl* c) { return c->KWEL_CONF_DeleteUser("c9", 4); },
         [](sys_sock_t s) { return KWEL_REQ_CONF_DeleteUser(s, "c9", 4); }, kResult, 0, -1},
        {"KWEL_CONF_Record", [](Czek_rowanCtrl* c) { return c->KWEL_CONF_Record("c9", 1); },
         [](sys_sock_t s) { return KWEL_REQ_CONF_Record(s, "c9", 1); }, kResult, 0, -1},
        {"KWEL_CONF_QueryConfUser",
         [](Czek_rowanCtrl* c) { return c->KWEL_CONF_QueryConfUser("c9"); },
         [](sys_sock_t s) { return KWEL_REQ_CONF_QueryConfUser(s, "c9"); }, kResult, 0, -1},
        {"KWEL_POSTOFFICE_GetMailList",
         [](Czek_rowanCtrl* c) { return c->KWEL_POSTOFFICE_GetMailList(2, 1); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_GetMailList(s, "alice", 2, 1); }, kResult, 0,
         -1},
        {"KWEL_POSTOFFICE_SetMailFlag",
         [](Czek_rowanCtrl* c) { return c->KWEL_POSTOFFICE_SetMailFlag(2, 77, 1); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_SetMailFlag(s, "alice", 2, 77, 1); },
         kResult, 0, -1},
        {"KWEL_POSTOFFICE_DeleteMail",
         [](Czek_rowanCtrl* c) { return c->KWEL_POSTOFFICE_DeleteMail(2, 77, 1); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_DeleteMail(s, "alice", 2, 77, 1); }, kResult,
         0, -1},
        {"KWEL_POSTOFFICE_MoveMail",
         [](Czek_rowanCtrl* c) { return c->KWEL_POSTOFFICE_MoveMail(2, 77, 3, 1); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_MoveMail(s, "alice", 2, 77, 3, 1); },
         kResult, 0, -1},
        {"KWEL_CALLCONTROL_BindDevice",
         [](Czek_rowanCtrl* c) { return c->KWEL_CALLCONTROL_BindDevice(2); },
         [](sys_sock_t s) { return KWEL_REQ_CALLCONTROL_BindDevice(s, "alice", 2, ""); }, kResult,
         0, -1},
        {"KWEL_CALLCONTROL_Connect",
         [](Czek_rowanCtrl* c) { return c->KWEL_CALLCONTROL_Connect("5551234"); },
         [](sys_sock_t s) { return KWEL_REQ_CALLCONTROL_Connect(s, "alice", "5551234"); },
         R"({"msg":{"template":"call","result":0,"conn":7}})", 7, -1},
        {"KWEL_CALLCONTROL_Disconnect",
         [](Czek_rowanCtrl* c) { return c->KWEL_CALLCONTROL_Disconnect(7); },
         [](sys_sock_t s) { return KWEL_REQ_CALLCONTROL_Disconnect(s, "alice", 7); }, "", 0, 0},
        {"KWEL_CALLCONTROL_Transfer",
         [](Czek_rowanCtrl* c) { return c->KWEL_CALLCONTROL_Transfer(7, "600"); },
         [](sys_sock_t s) { return KWEL_REQ_CALLCONTROL_Transfer(s, "alice", 7, "600"); }, "", 0,
         0},
        {"KWEL_CALLCONTROL_AttendTransfer",
         [](Czek_rowanCtrl* c) { return c->KWEL_CALLCONTROL_AttendTransfer(7, 8); },
         [](sys_sock_t s) { return KWEL_REQ_CALLCONTROL_AttendTransfer(s, "alice", 7, 8); }, "", 0,
         0},
        {"KWEL_CALLCONTROL_GetConnectionInfo",
         [](Czek_rowanCtrl* c) { return c->KWEL_CALLCONTROL_GetConnectionInfo(); },
         [](sys_sock_t s) { return KWEL_REQ_CALLCONTROL_GetConnectionInfo(s, "alice"); },
         R"({"msg":{"template":"conn_list","records":[]}})", 0, -1},
        {"KWEL_CALLCONTROL_Conference",
         [](Czek_rowanCtrl* c) { return c->KWEL_CALLCONTROL_Conference(2, legs); },
         [](sys_sock_t s) { return KWEL_REQ_CALLCONTROL_Conference(s, "alice", 2, legs); }, "", 0,
         0},
        {"KWEL_POSTOFFICE_GetMail",
         [](Czek_rowanCtrl* c) { return c->KWEL_POSTOFFICE_GetMail(2, 77); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_GetMail(s, "alice", 2, 77); }, kResult, 0,
         -1},
        {"KWEL_CONFIG_GetCfgFile", [](Czek_rowanCtrl* c) { return c->KWEL_CONFIG_GetCfgFile(); },
         [](sys_sock_t s) { return KWEL_REQ_CONFIG_GetCfgFile(s, "alice"); }, kResult, 0, -1},
        {"KWEL_CONFIG_SetCfgFile",
         [](Czek_rowanCtrl* c) { return c->KWEL_CONFIG_SetCfgFile("cfg.txt"); },
         [](sys_sock_t s) { return KWEL_REQ_CONFIG_SetCfgFile(s, "alice", "cfg.txt"); }, kResult, 0,
         -1},
        {"KWEL_ChangeNickname", [](Czek_rowanCtrl* c) { return c->KWEL_ChangeNickname("Al"); },
         [](sys_sock_t s) { return KWEL_REQ_ChangeNickname(s, "alice", "Al"); }, kResult, 0, -1},
        {"KWEL_POSTOFFICE_GetMailCount",
         [](Czek_rowanCtrl* c) { return c->KWEL_POSTOFFICE_GetMailCount(); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_GetMailCount(s, "alice"); }, "", 0, 0},
        {"KWEL_POSTOFFICE_SendMail",
         [u, a](Czek_rowanCtrl* c) { return c->KWEL_POSTOFFICE_SendMail(1, 2, u, a); },
         [u, a](sys_sock_t s) {
             // The 2 just before the user block is the number of its slots, and the 1 before the
             // appendage is the number of appendages. The caller does not pass the latter; the
             // method adds it.
             return KWEL_REQ_POSTOFFICE_SendMail(s, "alice", 2, 1, 2, u, 1, a);
         },
         kResult, 0, -1},
        {"KWEL_PROCESSCONTROL_Cancel",
         [](Czek_rowanCtrl* c) { return c->KWEL_PROCESSCONTROL_Cancel(55, 3); },
         [](sys_sock_t s) { return KWEL_REQ_PROCESSCONTROL_Cancel(s, "alice", 0, 55, 3); }, kResult,
         0, -1},
        {"KWEL_CALLCONTROL_Hold", [](Czek_rowanCtrl* c) { return c->KWEL_CALLCONTROL_Hold(7, 1); },
         [](sys_sock_t s) { return KWEL_REQ_CALLCONTROL_Hold(s, "alice", 7, 1); }, kResult, 0, -1},
        {"KWEL_POSTOFFICE_ReSendMail",
         [o](Czek_rowanCtrl* c) { return c->KWEL_POSTOFFICE_ReSendMail(2, 77, 1, o); },
         [o](sys_sock_t s) {
             // A resent mail carries no new appendage, so the count is 0 and the pointer null. The
             // user block holds a single slot.
             return KWEL_REQ_POSTOFFICE_ReSendMail(s, "alice", 2, 77, 2, 1, 1, o, 0, nullptr);
         },
         kResult, 0, -1},
        {"KWEL_CALLCONTROL_Dtmf",
         [](Czek_rowanCtrl* c) { return c->KWEL_CALLCONTROL_Dtmf(7, 1, '5'); },
         [](sys_sock_t s) { return KWEL_REQ_CALLCONTROL_Dtmf(s, "alice", 1, 7, '5'); }, kResult, 0,
         -1},
        {"KWEL_CONF_ModifyUser",
         [](Czek_rowanCtrl* c) { return c->KWEL_CONF_ModifyUser("c9", 4, 2); },
         [](sys_sock_t s) { return KWEL_REQ_CONF_ModifyUser(s, "c9", 4, 2); }, kResult, 0, -1},
        {"KWEL_PROCESSCONTROL_StartFax",
         [](Czek_rowanCtrl* c) { return c->KWEL_PROCESSCONTROL_StartFax(55); },
         [](sys_sock_t s) { return KWEL_REQ_PROCESSCONTROL_StartFax(s, "alice", 0, 55); }, kResult,
         0, -1},
        {"KWEL_POSTOFFICE_SendFax",
         [u, a](Czek_rowanCtrl* c) { return c->KWEL_POSTOFFICE_SendFax(1, 2, u, a); },
         [u, a](sys_sock_t s) {
             // A fax goes out as the same request as a mail and differs only in the numbers ahead
             // of the recipients. Its result, though, is the value from the answer, here -3, where
             // KWEL_POSTOFFICE_SendMail gives 0.
             return KWEL_REQ_POSTOFFICE_SendMail(s, "alice", 1, 3, 2, u, 1, a);
         },
         R"({"msg":{"template":"result","result":-3}})", -3, -1},
        {"KWEL_IM_SendMessage",
         [](Czek_rowanCtrl* c) { return c->KWEL_IM_SendMessage("bob", 1, 1000, 5, "hello"); },
         [](sys_sock_t s) {
             // The sender is not an argument of the method, which puts in the logged-in user.
             return KWEL_REQ_IM_SendMessage(s, "alice", "bob", 1, 1000, 5, "hello");
         },
         "", 0, 0},
        {"KWEL_IM_GetQ410CfgFile own",
         [](Czek_rowanCtrl* c) { return c->KWEL_IM_GetQ410CfgFile(""); },
         [](sys_sock_t s) { return KWEL_REQ_IM_GetQ410CfgFile(s, "alice"); }, kResult, 0, -1},
        {"KWEL_IM_GetQ410CfgFile named",
         [](Czek_rowanCtrl* c) { return c->KWEL_IM_GetQ410CfgFile("bob"); },
         [](sys_sock_t s) { return KWEL_REQ_IM_GetQ410CfgFile(s, "bob"); }, kResult, 0, -1},
        {"KWEL_IM_SetQ410CfgFile",
         [](Czek_rowanCtrl* c) { return c->KWEL_IM_SetQ410CfgFile("f.cfg", 2); },
         [](sys_sock_t s) { return KWEL_REQ_IM_SetQ410CfgFile(s, "alice", 2, "f.cfg"); }, kResult,
         0, -1},
        {"KWEL_IM_SendSMS",
         [](Czek_rowanCtrl* c) { return c->KWEL_IM_SendSMS(2, "bob,carol", 0, 5, "hello"); },
         [u](sys_sock_t s) { return KWEL_REQ_IM_SendSMS(s, "alice", 2, u, 0, 5, "hello"); },
         R"({"msg":{"template":"sms","value":42}})", 42, 0},
        {"K5_BindDeviceEx", [](Czek_rowanCtrl* c) { return c->K5_BindDeviceEx(1, "dev1"); },
         [](sys_sock_t s) { return KWEL_REQ_CALLCONTROL_BindDevice(s, "alice", 1, "dev1"); },
         kResult, 0, -1},
        {"K5_CALL_SetDND", [](Czek_rowanCtrl* c) { return c->K5_CALL_SetDND(1); },
         [](sys_sock_t s) { return KWEL_REQ_CALL_SetDND(s, "alice", 1); }, kResult, 0, -1},
        {"K5_CALL_Setting", [](Czek_rowanCtrl* c) { return c->K5_CALL_Setting(1, 0, 1); },
         [](sys_sock_t s) { return KWEL_REQ_CALL_Setting(s, "alice", 1, 0, 1); }, kResult, 0, -1},
        {"K5_CALL_SetUserPar", [](Czek_rowanCtrl* c) { return c->K5_CALL_SetUserPar(1, "800"); },
         [](sys_sock_t s) { return KWEL_REQ_CALL_SetUserPar(s, "alice", 1, "800"); }, kResult, 0,
         -1},
        {"K5_CALL_SetUserPar null",
         [](Czek_rowanCtrl* c) { return c->K5_CALL_SetUserPar(1, nullptr); },
         [](sys_sock_t s) { return KWEL_REQ_CALL_SetUserPar(s, "alice", 1, ""); }, kResult, 0, -1},
        {"K5_POSTOFFICE_GetMailList",
         [](Czek_rowanCtrl* c) { return c->K5_POSTOFFICE_GetMailList("bob", 2, 1); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_GetMailList(s, "bob", 2, 1); }, kResult, 0,
         -1},
        {"K5_POSTOFFICE_SetMailFlag",
         [](Czek_rowanCtrl* c) { return c->K5_POSTOFFICE_SetMailFlag("bob", 2, 77, 1); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_SetMailFlag(s, "bob", 2, 77, 1); }, kResult,
         0, -1},
        {"K5_POSTOFFICE_DeleteMail",
         [](Czek_rowanCtrl* c) { return c->K5_POSTOFFICE_DeleteMail("bob", 2, 77, 1); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_DeleteMail(s, "bob", 2, 77, 1); }, kResult,
         0, -1},
        {"K5_POSTOFFICE_MoveMail",
         [](Czek_rowanCtrl* c) { return c->K5_POSTOFFICE_MoveMail("bob", 2, 77, 3, 1); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_MoveMail(s, "bob", 2, 77, 3, 1); }, kResult,
         0, -1},
        {"K5_POSTOFFICE_GetMailCount",
         [](Czek_rowanCtrl* c) { return c->K5_POSTOFFICE_GetMailCount("bob"); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_GetMailCount(s, "bob"); }, "", 0, 0},
        {"K5_POSTOFFICE_GetMail",
         [](Czek_rowanCtrl* c) { return c->K5_POSTOFFICE_GetMail("bob", 2, 77); },
         [](sys_sock_t s) { return KWEL_REQ_POSTOFFICE_GetMail(s, "bob", 2, 77); }, kResult, 0, -1},
        {"K5_POSTOFFICE_SendFax",
         [](Czek_rowanCtrl* c) { return c->K5_POSTOFFICE_SendFax(1, "bob,carol", "fax.tif"); },
         [u, a](sys_sock_t s) {
             // The K5_ method takes a comma-separated list and a plain file name. Its request must
             // equal that of the KWEL_ method with ready-made blocks, which shows that it builds
             // the same slots and appendage itself.
             return KWEL_REQ_POSTOFFICE_SendMail(s, "alice", 1, 3, 2, u, 1, a);
         },
         R"({"msg":{"template":"result","result":0}})", 0, -1},
        {"K5_CONF_ModifyUser",
         [](Czek_rowanCtrl* c) { return c->K5_CONF_ModifyUser("c9", 65540, 258); },
         [](sys_sock_t s) { return KWEL_REQ_CONF_ModifyUser(s, "c9", 4, 2); }, kResult, 0, -1},
        {"K5_CONF_Record", [](Czek_rowanCtrl* c) { return c->K5_CONF_Record("c9", 1); },
         [](sys_sock_t s) { return KWEL_REQ_CONF_Record(s, "c9", 1); }, kResult, 0, -1},
    };
}

TEST_F(ServerMethodsTest, EveryMethodSendsItsRequestAndFormsItsResult) {
    std::vector<Row> rows = Catalogue();
    // The expected request of every row, built before the session starts its sequence.
    std::vector<std::string> expected;
    // The global user is set as it will be during the session, so a builder that reads it puts the
    // same name into the expected request.
    std::strcpy(g_kwelUser, "alice");
    for (const Row& row : rows) {
        // The builder writes to one end of a local socket pair and the frame is read back from the
        // other, so the test server takes no part.
        kweltest::LoopbackPair pair;
        ASSERT_EQ(row.expect(pair.client), 0) << row.name;
        auto frames = pair.ReadFrames(1);
        ASSERT_EQ(frames.size(), 1u) << row.name;
        // The sequence number is masked because it depends on how many requests were sent before.
        expected.push_back(Unsequenced(kweltest::ToHex(frames[0])));
    }
    // Cleared again so that the user the calls rely on is the one KWEL_Open has stored.
    g_kwelUser[0] = '\0';
    OpenAlice();
    // The rows run twice in the same session. KWEL_Logout is the first row and those after it
    // still work, so that method keeps both the link and the user.
    for (bool answered : {true, false}) {
        for (size_t i = 0; i < rows.size(); i++) {
            const Row& row = rows[i];
            SCOPED_TRACE(std::string(row.name) + (answered ? ", answered" : ", unanswered"));
            // The module and command are read from the expected message itself, at bytes 75 and
            // 76. A row therefore does not have to repeat them.
            int module = std::stoi(expected[i].substr(150, 2), nullptr, 16);
            int cmd = std::stoi(expected[i].substr(152, 2), nullptr, 16);
            ctrl_->SetiAsynFlag(0);
            // The long limit is only a margin, as the answers are sent at once. The short one is
            // waited out in full by each method that waits, so it decides how long the second pass
            // takes.
            ctrl_->SetiTimeOut(answered ? 3000 : 150);
            std::string rule;
            if (answered && !row.answer.empty())
                rule = Cmd(R"({"op":"on","module":)" + std::to_string(module) + R"(,"cmd":)" +
                           std::to_string(cmd) + R"(,"replies":[)" + row.answer + "]}");
            // Taken just before the call, so the entry found below cannot be the same request from
            // the first pass.
            long long from = Requests();
            EXPECT_EQ(row.call(ctrl_), answered ? row.answered : row.unanswered);
            std::string entry = WaitRequest(module, cmd, from);
            ASSERT_TRUE(ReplyOk(entry)) << entry;
            EXPECT_EQ(Unsequenced(JsonStr(entry, "hex")), expected[i]);
            if (!rule.empty())
                Cmd(R"({"op":"off","rule":)" + std::to_string(JsonInt(rule, "rule")) + "}");
        }
    }
    // Without a user and without a link: -2 and -1, nothing sent.
    long long from = Requests();
    g_kwelUser[0] = '\0';
    // The link is still up here, so -2 comes from the missing user alone. Methods that name
    // another mailbox or a conference need the login too.
    for (const Row& row : rows)
        EXPECT_EQ(row.call(ctrl_), -2) << row.name;
    ctrl_->KWEL_Close();
    // With neither link nor user the result is -1, so the link is checked before the user.
    for (const Row& row : rows)
        EXPECT_EQ(row.call(ctrl_), -1) << row.name;
    // One comparison covers both loops: no call in either of them reached the server.
    EXPECT_EQ(Requests(), from);
}

TEST_F(ServerMethodsTest, ResultRulesReadOnlyTheirOwnAnswer) {
    OpenAlice();
    ctrl_->SetiTimeOut(1500);
    // A refused call gives -1; with the mode that does not wait, the connection id and the fax
    // result are -1 and the mail send 0.
    Cmd(R"({"op":"on","module":1,"cmd":2,"times":1,"replies":[{"msg":{"template":"call","result":1,"conn":9}}]})");
    EXPECT_EQ(ctrl_->KWEL_CALLCONTROL_Connect("100"), -1);
    ctrl_->SetiAsynFlag(1);
    // The delay makes sure the method has returned before the answer arrives. Otherwise it might
    // find the id already there.
    Cmd(R"({"op":"on","module":1,"cmd":2,"replies":[{"delay_ms":100,"msg":{"template":"call","conn":9}}]})");
    EXPECT_EQ(ctrl_->KWEL_CALLCONTROL_Connect("100"), -1);
    Cmd(R"({"op":"on","module":3,"cmd":6,"replies":[{"delay_ms":100,"msg":{"template":"result"}}]})");
    std::string u = Slots({"bob"});
    std::string a = Appendage("x");
    EXPECT_EQ(ctrl_->KWEL_POSTOFFICE_SendFax(0, 1, u.c_str(), a.c_str()), -1);
    // The same request as the fax before it. A mail's result does not depend on the answer, so
    // without a wait it is 0 where the fax gives -1.
    EXPECT_EQ(ctrl_->KWEL_POSTOFFICE_SendMail(1, 1, u.c_str(), a.c_str()), 0);
    ctrl_->SetiAsynFlag(2);
    long long friendFrom = Requests();
    EXPECT_EQ(ctrl_->KWEL_AddFriend("bob"), 0); // common event: no wait
    // The friend request, the last one sent, is in the server's log: the count below is whole.
    EXPECT_TRUE(ReplyOk(WaitRequest(0, 6, friendFrom)));

    // An SMS the builder refuses goes nowhere and fails at once; a count over the room too.
    ctrl_->SetiAsynFlag(0);
    // There is no limit now, so a method that waited after a refused request would never return.
    // That the calls below come back at all shows that they fail before any wait.
    ctrl_->SetiTimeOut(-1);
    long long from = Requests();
    // Text lengths of 0 and 513, 101 SMS recipients and 300 mail recipients are each refused
    // before anything is sent. The lengths are the ones the caller states, not those of the text
    // "hi".
    EXPECT_EQ(ctrl_->KWEL_IM_SendSMS(1, "bob", 0, 0, "hi"), -1);
    EXPECT_EQ(ctrl_->KWEL_IM_SendSMS(1, "bob", 0, 513, "hi"), -1);
    EXPECT_EQ(ctrl_->KWEL_IM_SendSMS(101, "bob", 0, 2, "hi"), -1);
    EXPECT_EQ(ctrl_->KWEL_POSTOFFICE_SendMail(1, 300, u.c_str(), a.c_str()), -1);
    EXPECT_EQ(Requests(), from);
}

TEST_F(ServerMethodsTest, SmsRecipientListSplitting) {
    OpenAlice();
    // Nothing here needs an answer, so the calls do not wait and give 0. The lists are checked in
    // the server's log.
    ctrl_->SetiAsynFlag(1);
    // `count` is what the caller claims and `sent` is the slots that must go out. The count
    // decides how many slots there are, not the number of names in the list.
    struct Case {
        LONG count;
        std::string list;
        std::vector<std::string> sent;
    };
    const std::string sixty(60, 'r');
    // Each comma ends a name, so two in a row give an empty slot. With count 2, "bob,,carol"
    // becomes "bob" and an empty slot, and "carol" is dropped; with count 4, a further empty slot
    // follows "carol". A name of 60 characters is cut to 47, which leaves the slot's last byte for
    // the NUL. Count 0 still sends a request, without slots.
    const Case cases[] = {
        {2, "bob,,carol", {"bob", ""}},
        {4, "bob,,carol", {"bob", "", "carol", ""}},
        {1, "", {""}},
        {2, sixty + ",dan", {sixty.substr(0, 47), "dan"}},
        {0, "bob", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        long long from = Requests();
        EXPECT_EQ(ctrl_->KWEL_IM_SendSMS(c.count, c.list.c_str(), 0, 2, "hi"), 0);
        std::string entry = WaitRequest(0, 10, from);
        std::string hex = JsonStr(entry, "hex");
        // The fixed part is 644 bytes and is followed by the slots, so two recipients make 740
        // bytes. The length is asserted first because the comparison below cuts the text at that
        // offset.
        ASSERT_EQ(hex.size(), 2 * (644 + kSlot * c.sent.size()));
        std::string slots = Slots(c.sent);
        EXPECT_EQ(hex.substr(2 * 644),
                  kweltest::ToHex(kweltest::Bytes(slots.begin(), slots.end())));
    }
}

// ---------------------------------------------------------------------------------------------
// K5_ methods

TEST_F(ServerMethodsTest, CreateImmediateConfGivesTheAnswersId) {
    // Without a link there is no conference, and the failure shows as an empty id because the
    // method has no result code.
    EXPECT_EQ(ConfId(ctrl_->K5_CONF_CreateImmediateConf("bob")), "");
    OpenAlice();
    Cmd(R"({"op":"on","module":2,"cmd":2,"replies":[{"msg":{"template":"conf_create","conf_id":"conf-0042"}}]})");
    struct Case {
        std::string list;
        size_t members; // 0: nothing sent
        std::string id;
    };
    std::string thirty, thirtyOne;
    // Builds lists of 30 and 31 names in one loop. The last name goes only into the longer list,
    // which is one over what the method accepts.
    for (int i = 0; i < 31; i++) {
        std::string name = "u" + std::to_string(i);
        if (i < 30)
            thirty += (i ? "," : "") + name;
        thirtyOne += (i ? "," : "") + name;
    }
    // An empty list still makes one member slot. 31 names are refused as a whole, not cut to 30.
    const Case cases[] = {
        {"", 1, "conf-0042"},
        {"bob", 1, "conf-0042"},
        {thirty, 30, "conf-0042"},
        {thirtyOne, 0, ""},
    };
    size_t answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        long long from = Requests();
        // Adds one for each case that sends a request. The total is how many answers must have
        // arrived before the part without waiting can count its own.
        answered += c.members != 0;
        BSTR id = ctrl_->K5_CONF_CreateImmediateConf(c.list.c_str());
        EXPECT_EQ(controltest::Narrow(id), c.id);
        SysFreeString(id);
        if (c.members == 0) {
            EXPECT_EQ(Requests(), from);
            continue;
        }
        std::string entry = WaitRequest(2, 2, from);
        // The fixed part is 128 bytes, so 30 members make 128 + 30 * 48 = 1568.
        EXPECT_EQ(JsonInt(entry, "len"), static_cast<long long>(128 + kSlot * c.members));
    }
    // Not waiting: the empty id. An id that fills its field without a NUL stays within the answer.
    // The answers to the waited requests are all in first, so the one counted below is the
    // unwaited request's own and cannot arrive during the next wait.
    ASSERT_TRUE(host_.PumpUntil([&] { return KwelEvents(2, 2) >= answered; }));
    ctrl_->SetiAsynFlag(1);
    size_t answers = KwelEvents(2, 2);
    EXPECT_EQ(ConfId(ctrl_->K5_CONF_CreateImmediateConf("bob")), "");
    // Its answer comes all the same; it is let through before the next request.
    EXPECT_TRUE(host_.PumpUntil([&] { return KwelEvents(2, 2) > answers; }));
    ctrl_->SetiAsynFlag(0);
    Cmd(R"({"op":"off"})");
    // The id takes 20 bytes from offset 77 and the message is 97 bytes long, so it ends exactly
    // with the last letter. The method has to stop by length, as no NUL follows within the
    // message.
    Cmd(R"({"op":"on","module":2,"cmd":2,"replies":[{"msg":{"module":2,"cmd":2,"fields":[[77,"text:20","ABCDEFGHIJKLMNOPQRST"]],"length":97}}]})");
    EXPECT_EQ(ConfId(ctrl_->K5_CONF_CreateImmediateConf("bob")), "ABCDEFGHIJKLMNOPQRST");
}

TEST_F(ServerMethodsTest, FaxListSplitting) {
    OpenAlice();
    ctrl_->SetiAsynFlag(1);
    std::string many;
    // Gives 128 entries, "0" to "127". Cutting the text at its last comma leaves 127, the most
    // that a fax accepts.
    for (int i = 0; i < 128; i++)
        many += (i ? "," : "") + std::to_string(i);
    struct Case {
        std::string list;
        long long recipients; // -1: nothing sent
    };
    // An empty list still counts as one recipient. One name over the limit refuses the whole fax.
    const Case cases[] = {
        {"", 1}, {"a,b,c", 3}, {many.substr(0, many.rfind(',')), 127}, {many, -1}};
    for (const Case& c : cases) {
        long long from = Requests();
        LONG r = ctrl_->K5_POSTOFFICE_SendFax(0, c.list.c_str(), "f.tif");
        if (c.recipients < 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(Requests(), from);
            continue;
        }
        EXPECT_EQ(r, -1); // not waiting: no fax result
        // The request goes out although the method returned -1, so here the log and not the result
        // tells a sent fax from a refused one.
        std::string entry = WaitRequest(3, 6, from);
        // 132 fixed bytes, one slot for each recipient and one appendage. Three recipients add 144
        // bytes of slots.
        EXPECT_EQ(JsonInt(entry, "len"), 132 + kSlot * c.recipients + KWEL_APPENDAGE_LEN);
    }
    // Nobody logged in: a named mailbox still needs the login.
    g_kwelUser[0] = '\0';
    EXPECT_EQ(ctrl_->K5_POSTOFFICE_GetMailList("bob", 1, 0), -2);
}

TEST_F(ServerMethodsTest, CallControlBinding) {
    // The conference request of lines 1 and 3, built before the session's sequence starts.
    std::strcpy(g_kwelUser, "alice");
    LONG ids[2] = {31, 32};
    kweltest::LoopbackPair pair;
    KWEL_REQ_CALLCONTROL_Conference(pair.client, g_kwelUser, 2, ids);
    std::string conference = Unsequenced(kweltest::ToHex(pair.ReadFrames(1).at(0)));
    g_kwelUser[0] = '\0';
    OpenAlice();
    // With this value the K5_CALL_ methods work through the server's call control. The next test
    // covers values with which they do nothing.
    host_.Put("iBindDeviceType", controltest::Arg(2));
    // Bind frees the slots even when no answer comes.
    ctrl_->SetiTimeOut(100);
    g_ccConnId[0] = 5;
    EXPECT_EQ(ctrl_->K5_BindDevice(2), -1);
    EXPECT_EQ(g_ccConnId[0], -1);
    ctrl_->SetiTimeOut(2000);

    // The answer gives the id; a notification of that connection that came first keeps its slot.
    Cmd(R"({"op":"on","module":1,"cmd":2,"times":1,"replies":[{"msg":{"template":"call","conn":31}}]})");
    EXPECT_EQ(ctrl_->K5_CALL_Connect("100"), 1);
    EXPECT_EQ(g_ccConnId[0], 31);
    Cmd(R"({"op":"send","msg":{"template":"cc_event","conn":40,"event":7,"number":"400"}})");
    // Its line event reaches the container after the slot is taken.
    ASSERT_TRUE(host_.PumpUntil([&] {
        for (const auto& f : host_.sink.events)
            if (f.id == DISPID_OnCallEvent && f.args[0].lVal == 2)
                return true;
        return false;
    }));
    EXPECT_EQ(g_ccConnId[1], 40);
    // The server sends the event before the answer, so connection 32 has its slot by the time the
    // method reads the id. Taking another free slot would give 4 instead of 3 and leave the
    // connection on two lines.
    Cmd(R"({"op":"on","module":1,"cmd":2,"times":1,"replies":[{"msg":{"template":"cc_event","conn":32,"event":7,"number":"200"}},{"msg":{"template":"call","conn":32}}]})");
    EXPECT_EQ(ctrl_->K5_CALL_Connect("200"), 3);
    EXPECT_EQ(g_ccConnId[2], 32);
    // A refused call takes no slot.
    Cmd(R"({"op":"on","module":1,"cmd":2,"times":1,"replies":[{"msg":{"template":"call","result":1}}]})");
    EXPECT_EQ(ctrl_->K5_CALL_Connect("300"), -1);
    EXPECT_EQ(g_ccConnId[3], -1);

    // Line numbers outside 1..5 are refused; nothing is sent.
    long long from = Requests();
    EXPECT_EQ(ctrl_->K5_CALL_Hold(0, 1), -1);
    EXPECT_EQ(ctrl_->K5_CALL_Hold(6, 1), -1);
    EXPECT_EQ(ctrl_->K5_CALL_Transfer(1, 7), -1);
    EXPECT_EQ(ctrl_->K5_CALL_Refer(-1, "x"), -1);
    EXPECT_EQ(ctrl_->K5_CALL_MakeConf("1,9"), -1);
    // The limit applies to the number of entries as well as to their values: each number here is a
    // valid line, but seven of them are too many.
    EXPECT_EQ(ctrl_->K5_CALL_MakeConf("1,2,3,4,5,1,2"), -1);
    EXPECT_EQ(ctrl_->K5_CALL_DtmfStart(4, "5"), -1); // free slot
    EXPECT_EQ(ctrl_->K5_CALL_DtmfStop(1, "5"), -1);
    EXPECT_EQ(ctrl_->K5_CALL_Accept(1), -1);
    EXPECT_EQ(ctrl_->K5_CALL_SetActive(1), -1);
    EXPECT_EQ(ctrl_->K5_CALL_GetConnectionInfo(), -1);
    EXPECT_EQ(ctrl_->K5_CALL_Disconnect(4), 0); // free: nothing sent or fired
    EXPECT_EQ(Requests(), from);

    // MakeConf sends the ids of the listed slots.
    EXPECT_EQ(ctrl_->K5_CALL_MakeConf("1, 3"), 0);
    std::string entry = WaitRequest(1, 7, from);
    EXPECT_EQ(Unsequenced(JsonStr(entry, "hex")), conference);
    // DTMF on a used line goes with the slot's direction and gives 0 whatever the answer.
    ctrl_->SetiTimeOut(100);
    EXPECT_EQ(ctrl_->K5_CALL_DtmfStart(1, ""), 0);
    EXPECT_TRUE(ReplyOk(WaitRequest(1, 9, from)));

    // Disconnect of a used line frees the slot and fires event 12 with "0".
    EXPECT_EQ(ctrl_->K5_CALL_Disconnect(3), 0);
    EXPECT_EQ(g_ccConnId[2], -1);
    EXPECT_TRUE(host_.WaitCallEvent(CALLEV_DISCONNECTED));
    // The event is expected to be the last one in the sink, so nothing else may be fired after it.
    EXPECT_EQ(host_.sink.events.back().Describe(), "OnCallEvent(3, 12, \"0\")");
    EXPECT_EQ(ctrl_->K5_GetBindDevice(), 0);
}

TEST_F(ServerMethodsTest, UnboundCallMethodsDoNothing) {
    // The session is open with a user, so the results below come from the device type and not from
    // a missing link or login.
    OpenAlice();
    for (LONG type : {0, 3}) {
        host_.Put("iBindDeviceType", controltest::Arg(type));
        long long from = Requests();
        EXPECT_EQ(ctrl_->K5_CALL_Connect("1"), -1);
        EXPECT_EQ(ctrl_->K5_CALL_Accept(1), -1);
        EXPECT_EQ(ctrl_->K5_CALL_Disconnect(1), -1);
        EXPECT_EQ(ctrl_->K5_CALL_Transfer(1, 2), -1);
        EXPECT_EQ(ctrl_->K5_CALL_Refer(1, "2"), -1);
        EXPECT_EQ(ctrl_->K5_CALL_MakeConf("1"), -1);
        EXPECT_EQ(ctrl_->K5_CALL_Hold(1, 1), -1);
        // The one call method here that gives 0 with nothing behind it. A caller cannot conclude
        // from its result that a tone was sent.
        EXPECT_EQ(ctrl_->K5_CALL_DtmfStart(1, "1"), 0);
        EXPECT_EQ(ctrl_->K5_CALL_DtmfStop(1, "1"), -1);
        EXPECT_EQ(ctrl_->K5_CALL_SetActive(1), -1);
        EXPECT_EQ(ctrl_->K5_CALL_GetConnectionInfo(), -1);
        EXPECT_EQ(ctrl_->K5_GetBindDevice(), 0);
        EXPECT_EQ(Requests(), from);
    }
    // K5_Open never opens the soft phone; K5_Close gives 0.
    EXPECT_EQ(ctrl_->K5_Close(), 0);
    // K5_Close has ended the session, so the next open logs in again and needs an answer.
    AcceptLogins();
    // The arguments come in another order than for KWEL_Open: user and password first, then host
    // and port.
    EXPECT_EQ(ctrl_->K5_Open("alice", "pw", "127.0.0.1", server_.DataPort()), 0);
    EXPECT_EQ(ctrl_->m_bOpened, 0);
    // A null password is refused with the same code as in KWEL_Open.
    EXPECT_EQ(ctrl_->K5_Open("alice", nullptr, "127.0.0.1", server_.DataPort()), -10);
}

} // namespace
