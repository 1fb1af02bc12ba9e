// Texts out of a received INVITE through its call leg: the SDP body and the users of From and
// To. The test takes the call-leg reports itself and rejects the call with 486.
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "sipstack/sipstack.h"
#include "sipstack_peer.h"

using namespace sipstack_test;

namespace {

// Results and texts of one round of reading. The defaults, 1 and "unset", differ from a success
// with 0 and from an empty text, so a field that was not filled in cannot pass for either.
struct Read {
    int sdp = 1;
    std::string sdpText = "unset";
    int from = 1;
    std::string fromText = "unset";
    int to = 1;
    std::string toText = "unset";
    int msgFrom = 1;
    std::string msgFromText = "unset";
    int msgTo = 1;
    std::string msgToText = "unset";
};

// Guards the flag and the result below, which the stack's callback fills in while the test waits
// on the condition variable.
std::mutex g_mutex;
std::condition_variable g_cv;
bool g_done = false;
Read g_read;

// Does the whole reading inside the stack's state report. Other states, such as those that follow
// the reject, are ignored, so the result is written for an offered call only.
void OnState(RvSipCallLegHandle leg, RvSipAppCallLegHandle, RvSipCallLegState state,
             RvSipCallLegStateChangeReason) {
    if (state != RVSIP_CALL_LEG_STATE_OFFERING)
        return;
    Read r;
    char sdp[ZEK_SDP_TEXT_SIZE];
    char user[ZEK_USER_TEXT_SIZE];
    r.sdp = ZEK_SIPSTACK_GetSdpStr(leg, sizeof sdp, sdp);
    // The text is taken whatever the result was, so the getter has to leave a terminated string on
    // failure too; the cases expect it to be empty then.
    r.sdpText = sdp;
    r.from = ZEK_SIPSTACK_GetFromUserIDStr(leg, user);
    // The four user getters share one buffer, so each text is copied out before the next call
    // overwrites it.
    r.fromText = user;
    r.to = ZEK_SIPSTACK_GetToUserIDStr(leg, user);
    r.toText = user;
    r.msgFrom = ZEK_SIPSTACK_GetMsgFromUserIDStr(leg, user);
    r.msgFromText = user;
    r.msgTo = ZEK_SIPSTACK_GetMsgToUserIDStr(leg, user);
    r.msgToText = user;
    // Rejecting comes after the last read, because the texts are to be read while the call is
    // still on offer.
    RvSipCallLegReject(leg, 486);
    // Locked only now, so the mutex is not held during the calls into the stack.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_read = r;
    g_done = true;
    g_cv.notify_all();
}

// What sipp sends in one INVITE and what the getters must make of it.
struct InviteCase {
    const char* name;
    std::string fromUser;
    std::string toUser;
    const char* contentType; // null: no body
    std::string body;
    Read want;
};

// Lets gtest show the case by its name instead of dumping the bytes of the struct.
void PrintTo(const InviteCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageAccessTest : public ::testing::TestWithParam<InviteCase> {};

TEST_P(MessageAccessTest, ReadsTheOfferedCall) {
    StartStackOnce();
    // A trial leg finds out whether the stack can create call legs at all; without them the test
    // is skipped, not failed.
    RvSipCallLegHandle probe = nullptr;
    if (RvSipCallLegMgrCreateCallLeg(g_callLegMgr, nullptr, &probe) != 0)
        GTEST_SKIP() << "the stack kit has no call legs yet";
    // Zeroed first, so the handlers that the test does not set are null.
    RvSipCallLegEvHandlers handlers{};
    handlers.pfnStateChangedEvHandler = OnState;
    ASSERT_EQ(RvSipCallLegMgrSetEvHandlers(g_callLegMgr, &handlers, sizeof handlers), 0);
    // The handler is in place before processing is switched on, and both come before sipp starts,
    // so the INVITE cannot arrive ahead of OnState.
    g_sipRunning = 1;

    const InviteCase& c = GetParam();
    // The scenario has one place for a header line and it must be filled, so a case without a body
    // puts a harmless Subject there.
    std::string type = c.contentType ? std::string("Content-Type: ") + c.contentType
                                     : std::string("Subject: no body");
    Sipp sipp;
    std::string target = "127.0.0.1:" + std::to_string(g_sipStackCfg.localUdpPort);
    ASSERT_TRUE(sipp.Start(WriteScenario("caller_rejected.xml", {{"from_user", c.fromUser},
                                                                 {"to_user", c.toUser},
                                                                 {"content_type", type},
                                                                 {"body", c.body},
                                                                 {"code", "486"}}),
                           0, {}, target))
        << sipp.Diagnostics();
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        // The predicate covers a report that came before the wait began: the flag is already set
        // and the wait returns at once. After 10 seconds without one the test fails.
        ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_done; }))
            << sipp.Diagnostics();
    }
    // sipp exits with 0 only when its call went as the scenario says, so this also checks that the
    // 486 reached the caller.
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Diagnostics();
    ZEK_SIPSTACK_WakeStack();

    const Read& r = g_read;
    EXPECT_EQ(r.sdp, c.want.sdp);
    EXPECT_EQ(r.sdpText, c.want.sdpText);
    EXPECT_EQ(r.from, c.want.from);
    EXPECT_EQ(r.fromText, c.want.fromText);
    EXPECT_EQ(r.to, c.want.to);
    EXPECT_EQ(r.toText, c.want.toText);
    EXPECT_EQ(r.msgFrom, c.want.msgFrom);
    EXPECT_EQ(r.msgFromText, c.want.msgFromText);
    EXPECT_EQ(r.msgTo, c.want.msgTo);
    EXPECT_EQ(r.msgToText, c.want.msgToText);
}

const std::string kSdp = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 4000 RTP/AVP 0\r\n";
const std::string k50(50, 'u');

// A missing body and a body of another type give the same -10 with an empty text, so a caller
// cannot tell them apart by the result. For an overlong To user the result is 0, and only the
// empty text shows that nothing was read.
INSTANTIATE_TEST_SUITE_P(
    Invites, MessageAccessTest,
    ::testing::Values(InviteCase{"SdpBody", "caller", "1001", "application/sdp", kSdp,
                                 Read{0, kSdp, 0, "caller", 0, "1001", 0, "caller", 0, "1001"}},
                      InviteCase{"NoBody", "caller", "1001", nullptr, "",
                                 Read{-10, "", 0, "caller", 0, "1001", 0, "caller", 0, "1001"}},
                      InviteCase{"DtmfRelayBody", "caller", "1001", "application/dtmf-relay",
                                 "Signal=5\r\nDuration=250\r\n",
                                 Read{-10, "", 0, "caller", 0, "1001", 0, "caller", 0, "1001"}},
                      // A user part of 50 characters does not fit with its NUL: To still gives 0.
                      InviteCase{"UsersOf50Characters", k50, k50, nullptr, "",
                                 Read{-10, "", RV_ERROR_INSUFFICIENT_BUFFER, "", 0, "",
                                      RV_ERROR_INSUFFICIENT_BUFFER, "",
                                      RV_ERROR_INSUFFICIENT_BUFFER, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
