// Remote call control: slots, line events from notifications, and the connection list.
#include <cstring>

#include "kwel_test.h"
#include "sipstack/lines.h"

using namespace kweltest;

namespace {

// A call-control notification: connection id, sub-event, reason, number and, when given, a name.
Bytes CcEvent(int32_t conn, int event, int16_t reason, const std::string& number,
              const std::string* name = nullptr) {
    Bytes body(103, 0); // offsets 77..179
    for (int i = 0; i < 4; i++) {
        body[48 + static_cast<size_t>(i)] =
            static_cast<uint8_t>(static_cast<uint32_t>(conn) >> (8 * i));
    }
    body[52] = static_cast<uint8_t>(event);
    body[53] = static_cast<uint8_t>(reason);
    body[54] = static_cast<uint8_t>(static_cast<uint16_t>(reason) >> 8);
    memcpy(body.data() + 55, number.data(), std::min<size_t>(number.size(), 48));
    if (name != nullptr) {
        body.insert(body.end(), name->begin(), name->end());
        body.push_back(0);
    }
    return Message(KWEL_KIND_NOTIFY, 1, KWEL_CMD_CC_EVENT, body);
}

// A connection-list answer with `count` and the given records.
Bytes ConnList(int count, const std::vector<std::pair<int32_t, int>>& records) {
    Bytes body(65, 0); // 77..141
    body[64] = static_cast<uint8_t>(count);
    for (const auto& r : records) {
        Bytes rec(54, 0);
        for (int i = 0; i < 4; i++) {
            rec[static_cast<size_t>(i)] =
                static_cast<uint8_t>(static_cast<uint32_t>(r.first) >> (8 * i));
        }
        rec[4] = static_cast<uint8_t>(r.second);
        body.insert(body.end(), rec.begin(), rec.end());
    }
    return Message(KWEL_KIND_ANSWER, 1, 6, body);
}

class CallControlTest : public KwelFixture {
  protected:
    void SetUp() override {
        KwelFixture::SetUp();
        control_->m_iBindDeviceType = 2;
    }
    std::vector<Posted> Lines() {
        Pump();
        return Of(CTRL_EVENT_CALLCONTROL);
    }
    void SetSlots(std::vector<int32_t> ids) {
        KWEL_CC_ResetSlots();
        for (size_t i = 0; i < ids.size(); i++) {
            g_ccConnId[i] = ids[i];
        }
    }
};

} // namespace

TEST_F(CallControlTest, OfferedConnectedDisconnectedOnOneSlot) {
    Dispatch(CcEvent(500, 7, 0, "1234"));
    EXPECT_EQ(g_ccConnId[0], 500);
    EXPECT_EQ(g_ccIncoming[0], 1);
    Dispatch(CcEvent(500, 2, 0, "1234"));
    Dispatch(CcEvent(500, 3, -1, "1234"));
    std::vector<Posted> got = Lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].line, 1);
    EXPECT_EQ(got[0].event, CALLEV_OFFERED);
    EXPECT_EQ(got[0].text, "1234");
    EXPECT_EQ(got[1].line, 1);
    EXPECT_EQ(got[1].event, CALLEV_CONNECTED);
    EXPECT_EQ(got[2].line, 1);
    EXPECT_EQ(got[2].event, CALLEV_DISCONNECTED);
    EXPECT_EQ(got[2].text, "-1");
    EXPECT_EQ(g_ccConnId[0], -1);
    EXPECT_EQ(g_ccIncoming[0], 0);
}

TEST_F(CallControlTest, EverySubEventFindsTakesOrFreesItsSlot) {
    // Slots before: 0 holds 300, 1 holds 500 (incoming), the rest free.
    struct Case {
        int event;
        int32_t conn;
        int line; // line posted, 0 = nothing posted
        int code;
        std::vector<int32_t> idsAfter;
        int incoming1; // g_ccIncoming[1] afterwards
    } cases[] = {
        {0, 500, 2, CALLEV_INVITING, {300, 500, -1}, 1},
        {0, 700, 3, CALLEV_INVITING, {300, 500, 700}, 1},
        {11, 700, 3, CALLEV_INVITING, {300, 500, 700}, 1},
        {12, 500, 2, CALLEV_INVITING, {300, 500, -1}, 1},
        {1, 500, 2, CALLEV_ALERTING, {300, 500, -1}, 1},
        {1, 700, 3, CALLEV_ALERTING, {300, 500, 700}, 1},
        {2, 700, 3, CALLEV_CONNECTED, {300, 500, 700}, 1},
        {8, 500, 2, CALLEV_CONNECTED, {300, 500, -1}, 1},
        {10, 500, 2, CALLEV_CONNECTED, {300, 500, -1}, 1},
        {4, 500, 2, CALLEV_REINVITE_RCVD, {300, 500, -1}, 1},
        {4, 700, 0, 0, {300, 500, -1}, 1},
        {14, 300, 1, CALLEV_HELD, {300, 500, -1}, 1},
        {14, 700, 0, 0, {300, 500, -1}, 1},
        {7, 500, 3, CALLEV_OFFERED, {300, 500, 500}, 1},
        {3, 500, 2, CALLEV_DISCONNECTED, {300, -1, -1}, 0},
        {5, 300, 1, CALLEV_DISCONNECTED, {-1, 500, -1}, 1},
        {6, 500, 2, CALLEV_DISCONNECTED, {300, -1, -1}, 0},
        {9, 500, 2, CALLEV_DISCONNECTED, {300, -1, -1}, 0},
        {13, 500, 2, CALLEV_DISCONNECTED, {300, -1, -1}, 0},
        {13, 700, 0, 0, {300, 500, -1}, 1},
        {15, 500, 0, 0, {300, 500, -1}, 1},
        {-1, 500, 0, 0, {300, 500, -1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sub-event " << c.event << " id " << c.conn);
        SetSlots({300, 500});
        g_ccIncoming[1] = 1;
        size_t before = Lines().size();
        Dispatch(CcEvent(c.conn, c.event, 16, "9"));
        std::vector<Posted> got = Lines();
        if (c.line == 0) {
            EXPECT_EQ(got.size(), before);
        } else {
            ASSERT_EQ(got.size(), before + 1);
            EXPECT_EQ(got.back().line, c.line);
            EXPECT_EQ(got.back().event, c.code);
            EXPECT_EQ(got.back().text, c.code == CALLEV_DISCONNECTED ? "16" : "9");
        }
        for (size_t i = 0; i < c.idsAfter.size(); i++) {
            EXPECT_EQ(g_ccConnId[i], c.idsAfter[i]) << "slot " << i;
        }
        EXPECT_EQ(g_ccIncoming[1], c.incoming1);
    }
    // A new connection finds all five slots used: nothing is posted.
    SetSlots({1, 2, 3, 4, 5});
    size_t before = Lines().size();
    Dispatch(CcEvent(6, 7, 0, "9"));
    Dispatch(CcEvent(6, 2, 0, "9"));
    EXPECT_EQ(Lines().size(), before);
}

TEST_F(CallControlTest, EventTextWithAndWithoutName) {
    std::string bob = "Bob";
    std::string longName(200, 'n');
    std::string empty;
    std::string number48(48, '7');
    struct Case {
        Bytes msg;
        std::string text;
    } cases[] = {
        {CcEvent(1, 7, 0, "1234"), "1234"}, // exactly 180 bytes
        {CcEvent(1, 7, 0, "1234", &bob), "Bob:1234"},
        {CcEvent(1, 7, 0, "1234", &empty), "1234"}, // a name field that is empty
        {CcEvent(1, 7, 0, "1234", &longName), std::string(127, 'n')},
        {CcEvent(1, 7, 0, number48), number48}, // a number filling its field
        {CcEvent(1, 7, 0, "", &bob), "Bob:"},
    };
    for (const Case& c : cases) {
        KWEL_CC_ResetSlots();
        size_t before = Lines().size();
        Dispatch(c.msg);
        std::vector<Posted> got = Lines();
        ASSERT_EQ(got.size(), before + 1);
        EXPECT_EQ(got.back().text, c.text);
    }
    // A name not terminated within the message is bounded by the message's end.
    Bytes cut = CcEvent(1, 7, 0, "12", &bob);
    cut.pop_back();
    KWEL_CC_ResetSlots();
    Dispatch(cut);
    EXPECT_EQ(Lines().back().text, "Bob:12");
    // Shorter than its fields: ignored.
    Bytes tiny = CcEvent(1, 7, 0, "12");
    tiny.resize(131);
    size_t before = Lines().size();
    Dispatch(tiny);
    EXPECT_EQ(Lines().size(), before);
}

TEST_F(CallControlTest, LineEventComesBeforeTheMessageAndOnlyWhenBound) {
    Dispatch(CcEvent(500, 7, 0, "1"));
    Pump();
    ASSERT_EQ(posted_.size(), 2u);
    EXPECT_EQ(posted_[0].wParam, CTRL_EVENT_CALLCONTROL);
    EXPECT_EQ(posted_[1].wParam, CTRL_EVENT_KWEL);
    EXPECT_EQ(posted_[1].id, KWEL_CMD_CC_EVENT);

    control_->m_iBindDeviceType = 1;
    KWEL_CC_ResetSlots();
    Dispatch(CcEvent(500, 7, 0, "1"));
    Pump();
    EXPECT_EQ(Of(CTRL_EVENT_CALLCONTROL).size(), 1u);
    EXPECT_EQ(Of(CTRL_EVENT_KWEL).size(), 2u); // still posted as a server message
    EXPECT_EQ(g_ccConnId[0], -1);
}

TEST_F(CallControlTest, ConnectionListFillsSlots) {
    std::vector<std::pair<int32_t, int>> seven;
    for (int i = 0; i < 7; i++) {
        seven.push_back({100 + i, i % 2 == 0 ? 1 : -1});
    }
    struct Case {
        Bytes msg;
        std::vector<int32_t> ids;
        std::vector<int32_t> incoming;
    } cases[] = {
        {ConnList(7, seven), {100, 101, 102, 103, 104}, {1, -1, 1, -1, 1}},
        {ConnList(2, {{7, 1}, {8, 0}}), {7, 8, 3, 4, 5}, {1, 0, 9, 9, 9}},
        {ConnList(-1, {{7, 1}}), {1, 2, 3, 4, 5}, {9, 9, 9, 9, 9}},
        {ConnList(0, {{7, 1}}), {1, 2, 3, 4, 5}, {9, 9, 9, 9, 9}},
        // The count says 4, the message holds two whole records and part of a third.
        {[] {
             Bytes m = ConnList(4, {{7, 1}, {8, 1}, {9, 1}});
             m.resize(m.size() - 1);
             return m;
         }(),
         {7, 8, 3, 4, 5},
         {1, 1, 9, 9, 9}},
        {[] {
             Bytes m = ConnList(3, {});
             m.resize(141); // no count byte
             return m;
         }(),
         {1, 2, 3, 4, 5},
         {9, 9, 9, 9, 9}},
    };
    for (size_t n = 0; n < std::size(cases); n++) {
        SCOPED_TRACE(n);
        for (int i = 0; i < KWEL_CC_SLOTS; i++) {
            g_ccConnId[i] = i + 1;
            g_ccIncoming[i] = 9;
        }
        Dispatch(cases[n].msg);
        EXPECT_EQ(TakeSignalled(), std::vector<std::string>{"CcConnInfo"});
        EXPECT_EQ(std::vector<int32_t>(g_ccConnId, g_ccConnId + 5), cases[n].ids);
        EXPECT_EQ(std::vector<int32_t>(g_ccIncoming, g_ccIncoming + 5), cases[n].incoming);
    }
}

TEST_F(CallControlTest, SlotHelpers) {
    SetSlots({-1, 42, -1, 42});
    EXPECT_EQ(KWEL_CC_AllocSlot(), 0);
    EXPECT_EQ(KWEL_CC_FindSlot(42), 1);
    EXPECT_EQ(KWEL_CC_FindSlot(43), -1);
    SetSlots({1, 2, 3, 4, 5});
    EXPECT_EQ(KWEL_CC_AllocSlot(), -1);
    KWEL_CC_ResetSlots();
    EXPECT_EQ(KWEL_CC_AllocSlot(), 0);
}
