// Reply dispatch: which answer sets which event, what is kept and what is posted.
#include <cstring>

#include "kwel_test.h"
#include "sipstack/sipstack.h"

using namespace kweltest;

namespace {

class DispatchTest : public KwelFixture {
  protected:
    size_t Posts() {
        Pump();
        return Of(CTRL_EVENT_KWEL).size();
    }
};

} // namespace

TEST_F(DispatchTest, EachAnswerSetsItsEventAndIsPosted) {
    struct Case {
        int module, cmd;
        const char* event; // "" = none
    } cases[] = {
        {0, 1, "Login"},      {0, 2, "Common"},   {0, 3, "Common"},   {0, 4, "Common"},
        {0, 5, "FriendList"}, {0, 6, "Common"},   {0, 7, "Common"},   {0, 8, "CfgFile"},
        {0, 9, "Common"},     {0, 10, "Common"},  {0, 129, ""},       {1, 1, "CcBind"},
        {1, 2, "CcConnect"},  {1, 3, "Common"},   {1, 5, "Common"},   {1, 6, "CcConnInfo"},
        {1, 7, "Common"},     {1, 11, "Common"},  {1, 12, ""},        {2, 2, "ConfCreate"},
        {2, 3, "Common"},     {2, 9, "Common"},   {2, 10, ""},        {2, 11, ""},
        {2, 12, "ConfQuery"}, {3, 1, "MailList"}, {3, 2, "Common"},   {3, 4, "Common"},
        {3, 5, "MailGet"},    {3, 6, "MailSend"}, {3, 7, "MailSend"}, {3, 8, "MailCount"},
        {4, 1, "Common"},     {4, 4, "Common"},   {4, 5, ""},         {5, 1, "Common"},
        {5, 2, "CfgFile"},    {5, 3, ""},         {8, 1, "Common"},   {8, 2, "Common"},
        {8, 3, ""},
    };
    size_t posts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.module << "/" << c.cmd);
        Bytes m = Message(KWEL_KIND_ANSWER, c.module, c.cmd, {1, 0x41, 0x42, 0, 0});
        Dispatch(m);
        std::vector<std::string> set = TakeSignalled();
        if (*c.event != '\0') {
            EXPECT_EQ(set, std::vector<std::string>{c.event});
        } else {
            EXPECT_TRUE(set.empty());
        }
        EXPECT_EQ(memcmp(g_kwelAnswer, m.data(), m.size()), 0);
        EXPECT_EQ(g_kwelAnswerLen, static_cast<int>(m.size()));
        ASSERT_EQ(Posts(), ++posts);
        const Posted p = Of(CTRL_EVENT_KWEL).back();
        EXPECT_EQ(p.type, c.module);
        EXPECT_EQ(p.id, c.cmd);
        EXPECT_EQ(p.msg, m);
    }
}

TEST_F(DispatchTest, UnknownModulesAreKeptButNotPostedAndRequestsAreIgnored) {
    for (int module : {6, 7, 9, 200}) {
        Bytes m = Message(KWEL_KIND_ANSWER, module, 1, {0x33});
        Dispatch(m);
        EXPECT_EQ(memcmp(g_kwelAnswer, m.data(), m.size()), 0) << module;
    }
    Bytes request = Message(KWEL_KIND_REQUEST, 0, 2);
    Dispatch(request);
    Dispatch(Message(3, 0, 2)); // a kind the protocol does not know
    EXPECT_TRUE(TakeSignalled().empty());
    EXPECT_EQ(Posts(), 0u);
}

TEST_F(DispatchTest, NotificationIsKeptAndPostedWithoutEvent) {
    Bytes answer = Message(KWEL_KIND_ANSWER, 2, 3, {7});
    Dispatch(answer);
    TakeSignalled();
    Bytes n = Message(KWEL_KIND_NOTIFY, 2, 20, {1, 2, 3});
    Dispatch(n);
    EXPECT_TRUE(TakeSignalled().empty());
    EXPECT_EQ(memcmp(g_kwelNotify, n.data(), n.size()), 0);
    EXPECT_EQ(memcmp(g_kwelAnswer, answer.data(), answer.size()), 0);
    ASSERT_EQ(Posts(), 2u);
    EXPECT_EQ(Of(CTRL_EVENT_KWEL).back().msg, n);
}

TEST_F(DispatchTest, EachPostCarriesItsOwnCopyEvenWhenTheAnswerBufferIsCleared) {
    Bytes a = Message(KWEL_KIND_ANSWER, 0, 2, {0x11});
    Bytes b = Message(KWEL_KIND_ANSWER, 0, 3, {0x22, 0x23});
    Dispatch(a);
    KWEL_ClearAnswer(g_kwelAnswer); // a waiting method clears before the container pumps
    Dispatch(b);
    KWEL_ClearAnswer(g_kwelAnswer);
    ASSERT_EQ(Posts(), 2u);
    EXPECT_EQ(Of(CTRL_EVENT_KWEL)[0].msg, a);
    EXPECT_EQ(Of(CTRL_EVENT_KWEL)[1].msg, b);
    EXPECT_EQ(g_kwelAnswerLen, 0);
}

TEST_F(DispatchTest, LoginAnswerReadsOnlyFieldsTheMessageCovers) {
    // Without a link no keep-alive starts; the port and the event follow the message.
    struct Case {
        Bytes body;
        int32_t port; // g_b2buaPort afterwards
    } cases[] = {
        {{0, 0x40, 0x9C}, 40000}, // 80 bytes: accepted, port 40000 (unsigned)
        {{0, 0xFF, 0xFF}, 65535}, // never negative
        {{1, 0x41, 0x00}, 5060},  // refused: nothing changes
        {{0, 0x41}, 5060},        // 79 bytes: accepted, but no port
        {{}, 5060},               // 77 bytes: counts as refused
    };
    for (const Case& c : cases) {
        g_b2buaPort = 5060;
        Dispatch(Message(KWEL_KIND_ANSWER, 0, 1, c.body));
        EXPECT_EQ(g_b2buaPort.load(), c.port) << ToHex(c.body);
        EXPECT_EQ(TakeSignalled(), std::vector<std::string>{"Login"});
        EXPECT_EQ(g_kwelKeepAlive, nullptr);
    }
}

TEST_F(DispatchTest, PostsNothingWithoutAControl) {
    g_control = nullptr;
    Dispatch(Message(KWEL_KIND_ANSWER, 0, 2));
    EXPECT_EQ(TakeSignalled(), std::vector<std::string>{"Common"});
    g_control = control_.get();
    EXPECT_EQ(Posts(), 0u);
}

TEST_F(DispatchTest, ARecordWhosePostFailsIsFreed) {
    control_->Window().Close(); // ASan reports the record if it leaks
    Dispatch(Message(KWEL_KIND_ANSWER, 0, 2, {1, 2, 3}));
    KWEL_PostCallCtrlEvent(1, 4, "x");
    EXPECT_EQ(Posts(), 0u);
}
