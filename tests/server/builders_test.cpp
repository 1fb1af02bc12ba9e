// Every request builder: length, module and command, server name and the bytes at key offsets.
#include <cstring>

#include "kwel_test.h"

using namespace kweltest;

namespace {

struct Check {
    int offset;
    Bytes bytes;
};

struct Row {
    const char* name;
    std::function<int(int s)> send;
    int len;
    int module;
    int cmd;
    const char* to;
    std::vector<Check> checks;
};

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `count` slots of `width` bytes: "id<i>", a NUL, then a non-zero byte the builder must copy.
std::string Slots(int count, int width) {
    std::string s;
    for (int i = 0; i < count; i++) {
        std::string slot = "id" + std::to_string(i);
        slot += '\0';
        slot += 'Z';
        slot.resize(static_cast<size_t>(width), '\0');
        s += slot;
    }
    return s;
}

std::string Slot(const std::string& all, int i, int width) {
    return all.substr(static_cast<size_t>(i) * static_cast<size_t>(width),
                      static_cast<size_t>(width));
}

class BuildersTest : public KwelFixture {};

} // namespace

TEST_F(BuildersTest, EachRequestHasItsLengthAndBytes) {
    const std::string user60(60, 'u');
    const std::string pass20 = "ABCDEFGHIJKLMNOPQRST";
    const std::string three = Slots(3, 48);
    const std::string two = Slots(2, 48);
    const std::string one = Slots(1, 48);
    const std::string att = Slots(1, 50);
    const char im[5] = {'h', 0, 'i', 0, '!'};
    const char sms[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const int32_t legs[3] = {7, -1, 258};
    strcpy(g_kwelUser, "alice");

    std::vector<Row> rows = {
        {"Login",
         [&](int s) { return KWEL_REQ_Login(s, user60.c_str(), pass20.c_str()); },
         142,
         0,
         1,
         "ZEKServer",
         {{77, {0}},
          {78, Text(user60.substr(0, 47))},
          {125, {0}},
          {126, Text(pass20.substr(0, 15))},
          {141, {0}}}},
        {"KeepAlive",
         [](int s) { return KWEL_REQ_KeepAlive(s, "alice"); },
         142,
         0,
         1,
         "ZEKServer",
         {{77, {1}}, {78, Text("alice")}, {126, Zeros(16)}}},
        {"Logout",
         [](int s) { return KWEL_REQ_Logout(s, "alice"); },
         125,
         0,
         2,
         "ZEKServer",
         {{77, Cat(Text("alice"), Zeros(43))}}},
        {"ChangePassword",
         [](int s) { return KWEL_REQ_ChangePassword(s, "bob", "old", "new"); },
         157,
         0,
         3,
         "ZEKServer",
         {{77, Text("bob")}, {125, Text("old")}, {141, Text("new")}}},
        {"ChangeNickname",
         [](int s) { return KWEL_REQ_ChangeNickname(s, "alice", "Al"); },
         190,
         0,
         4,
         "ZEKServer",
         {{125, {100}}, {126, Text("Al")}}},
        {"ChangeState",
         [](int s) { return KWEL_REQ_ChangeState(s, "alice", 257); },
         190,
         0,
         4,
         "CallServer",
         {{125, {1}}, {126, Zeros(64)}}},
        {"GetFriendList",
         [](int s) { return KWEL_REQ_GetFriendList(s, "alice"); },
         125,
         0,
         5,
         "ZEKServer",
         {{77, Text("alice")}}},
        {"AddFriend",
         [](int s) { return KWEL_REQ_AddFriend(s, "alice", "bob"); },
         173,
         0,
         6,
         "ZEKServer",
         {{125, Text("bob")}}},
        {"DeleteFriend",
         [](int s) { return KWEL_REQ_DeleteFriend(s, "alice", "bob"); },
         173,
         0,
         7,
         "ZEKServer",
         {{125, Text("bob")}}},
        {"GetQ410CfgFile",
         [](int s) { return KWEL_REQ_IM_GetQ410CfgFile(s, ""); },
         125,
         0,
         8,
         "ZEKServer",
         {{77, Zeros(48)}}},
        {"SetQ410CfgFile",
         [](int s) {
             return KWEL_REQ_IM_SetQ410CfgFile(s, "alice", 3, std::string(60, 'f').c_str());
         },
         176,
         0,
         9,
         "ZEKServer",
         {{125, {3}}, {126, Cat(Text(std::string(49, 'f')), {0})}}},
        {"SendSMS 3",
         [&](int s) { return KWEL_REQ_IM_SendSMS(s, "alice", 3, three.data(), 5, 10, sms); },
         788,
         0,
         10,
         "ZEKServer",
         {{125, {5, 10, 0}},
          {128, Text("0123456789")},
          {138, Zeros(502)},
          {640, {3, 0, 0, 0}},
          {644, Text(three)}}},
        {"SendMessage 0",
         [](int s) { return KWEL_REQ_IM_SendMessage(s, "alice", "bob", 1, 9, 0, ""); },
         180,
         0,
         129,
         "ZEKServer",
         {{125, Text("bob")}, {173, {1, 9, 0, 0, 0, 0, 0}}}},
        {"SendMessage 5",
         [&](int s) { return KWEL_REQ_IM_SendMessage(s, "alice", "bob", 0, -2, 5, im); },
         185,
         0,
         129,
         "ZEKServer",
         {{174, {0xFE, 0xFF, 0xFF, 0xFF, 5, 0}}, {180, Bytes(im, im + 5)}}},
        {"SetCfgFile",
         [](int s) { return KWEL_REQ_CONFIG_SetCfgFile(s, "alice", "cfg.xml"); },
         175,
         5,
         1,
         "CallServer",
         {{125, Text("cfg.xml")}}},
        {"GetCfgFile",
         [](int s) { return KWEL_REQ_CONFIG_GetCfgFile(s, "alice"); },
         125,
         5,
         2,
         "CallServer",
         {{77, Text("alice")}}},

        {"CreateConf 3",
         [&](int s) { return KWEL_REQ_CONF_CreateImmediateConf(s, 1, "master", 3, three.data()); },
         272,
         2,
         2,
         "ConfServer",
         {{77, {1}},
          {78, Text("master")},
          {126, {0, 3}},
          {128, Text(Slot(three, 0, 48))},
          {176, Text(Slot(three, 1, 48))},
          {224, Text(Slot(three, 2, 48))}}},
        {"CreateConf 0",
         [](int s) { return KWEL_REQ_CONF_CreateImmediateConf(s, 1, "master", 0, nullptr); },
         128,
         2,
         2,
         "ConfServer",
         {{127, {0}}}},
        {"DeleteConf",
         [](int s) { return KWEL_REQ_CONF_DeleteConf(s, "c1"); },
         125,
         2,
         3,
         "ConfServer",
         {{77, Text("c1")}}},
        {"AddUser",
         [](int s) { return KWEL_REQ_CONF_AddUser(s, "c1", "bob"); },
         173,
         2,
         4,
         "ConfServer",
         {{125, Text("bob")}}},
        {"DeleteUser 258",
         [](int s) { return KWEL_REQ_CONF_DeleteUser(s, "c1", 258); },
         127,
         2,
         5,
         "ConfServer",
         {{125, {0x02, 0x01}}}},
        {"DeleteUser -2",
         [](int s) { return KWEL_REQ_CONF_DeleteUser(s, "c1", -2); },
         127,
         2,
         5,
         "ConfServer",
         {{125, {0xFE, 0xFF}}}},
        {"ModifyUser",
         [](int s) { return KWEL_REQ_CONF_ModifyUser(s, "c1", 3, 0xAB); },
         128,
         2,
         7,
         "ConfServer",
         {{125, {3, 0, 0xAB}}}},
        {"Record",
         [](int s) { return KWEL_REQ_CONF_Record(s, "c1", 1); },
         126,
         2,
         9,
         "ConfServer",
         {{125, {1}}}},
        {"QueryConfUser",
         [](int s) { return KWEL_REQ_CONF_QueryConfUser(s, "c1"); },
         125,
         2,
         12,
         "ConfServer",
         {{77, Text("c1")}}},

        {"GetMailList 244",
         [](int s) {
             return KWEL_REQ_POSTOFFICE_GetMailList(s, "alice", 1, static_cast<int8_t>(244));
         },
         129,
         3,
         1,
         "MailServer",
         {{125, {1, 0, 0xF4, 0xFF}}}},
        {"GetMailList 1",
         [](int s) { return KWEL_REQ_POSTOFFICE_GetMailList(s, "alice", 1, 1); },
         129,
         3,
         1,
         "MailServer",
         {{127, {1, 0}}}},
        {"GetMailList 300",
         [](int s) {
             int flag = 300;
             return KWEL_REQ_POSTOFFICE_GetMailList(s, "alice", 1, static_cast<int8_t>(flag));
         },
         129,
         3,
         1,
         "MailServer",
         {{127, {0x2C, 0}}}},
        {"SetMailFlag",
         [](int s) { return KWEL_REQ_POSTOFFICE_SetMailFlag(s, "alice", 1, 258, 9); },
         133,
         3,
         2,
         "MailServer",
         {{125, {1, 0, 2, 1, 0, 0, 9, 0}}}},
        {"DeleteMail",
         [](int s) { return KWEL_REQ_POSTOFFICE_DeleteMail(s, "alice", 1, 258, 9); },
         133,
         3,
         3,
         "MailServer",
         {{125, {1, 0, 2, 1, 0, 0, 9, 0}}}},
        {"MoveMail",
         [](int s) { return KWEL_REQ_POSTOFFICE_MoveMail(s, "alice", 1, 258, 4, -1); },
         135,
         3,
         4,
         "MailServer",
         {{125, {1, 0, 2, 1, 0, 0, 4, 0, 0xFF, 0xFF}}}},
        {"GetMail",
         [](int s) { return KWEL_REQ_POSTOFFICE_GetMail(s, "alice", 2, 70000); },
         131,
         3,
         5,
         "MailServer",
         {{125, {2, 0, 0x70, 0x11, 0x01, 0x00}}}},
        {"GetMailCount",
         [](int s) { return KWEL_REQ_POSTOFFICE_GetMailCount(s, "alice"); },
         126,
         3,
         8,
         "MailServer",
         {{125, {1}}}},
        {"SendMail 2+1",
         [&](int s) {
             return KWEL_REQ_POSTOFFICE_SendMail(s, "alice", 2, 1, 2, two.data(), 1, att.data());
         },
         278,
         3,
         6,
         "MailServer",
         {{125, {2, 0, 1, 2}}, {129, Text(two)}, {225, {1}}, {226, Text(att)}, {276, {0, 0}}}},
        {"SendFax",
         [&](int s) {
             return KWEL_REQ_POSTOFFICE_SendMail(s, "alice", 5, 3, 2, two.data(), 1, att.data());
         },
         278,
         3,
         6,
         "MailServer",
         {{125, {5, 0, 3}}}},
        {"SendMail 0+0",
         [](int s) {
             return KWEL_REQ_POSTOFFICE_SendMail(s, "alice", 2, 1, 0, nullptr, 0, nullptr);
         },
         132,
         3,
         6,
         "MailServer",
         {{128, {0, 0, 0, 0}}}},
        {"ReSendMail",
         [&](int s) {
             return KWEL_REQ_POSTOFFICE_ReSendMail(s, "alice", 1, 77, 2, 4, 1, one.data(), 0,
                                                   nullptr);
         },
         184,
         3,
         7,
         "MailServer",
         {{125, {1, 0, 77, 0, 0, 0, 2, 0, 4, 1}}, {135, Text(one)}, {183, {0}}}},
        {"StartFax",
         [](int s) { return KWEL_REQ_PROCESSCONTROL_StartFax(s, "alice", 0, 513); },
         85,
         8,
         2,
         "MailServer",
         {{77, {0, 0, 0, 0, 1, 2, 0, 0}}}},
        {"Cancel",
         [](int s) { return KWEL_REQ_PROCESSCONTROL_Cancel(s, "alice", 0, 513, 6); },
         86,
         8,
         1,
         "MailServer",
         {{77, {0, 0, 0, 0, 1, 2, 0, 0, 6}}}},

        {"BindDevice",
         [](int s) { return KWEL_REQ_CALLCONTROL_BindDevice(s, "alice", 2, "dev"); },
         190,
         1,
         1,
         "CallServer",
         {{77, Text("alice")}, {125, {2}}, {126, Text("dev")}}},
        {"Connect",
         [](int s) { return KWEL_REQ_CALLCONTROL_Connect(s, "alice", "1234"); },
         173,
         1,
         2,
         "CallServer",
         {{125, Text("1234")}}},
        {"Disconnect",
         [](int s) { return KWEL_REQ_CALLCONTROL_Disconnect(s, "alice", 500); },
         129,
         1,
         3,
         "CallServer",
         {{125, {0xF4, 0x01, 0, 0}}}},
        {"Transfer",
         [](int s) { return KWEL_REQ_CALLCONTROL_Transfer(s, "alice", 500, "999"); },
         177,
         1,
         4,
         "CallServer",
         {{125, {0xF4, 0x01, 0, 0}}, {129, Text("999")}}},
        {"AttendTransfer",
         [](int s) { return KWEL_REQ_CALLCONTROL_AttendTransfer(s, "alice", 1, 2); },
         133,
         1,
         5,
         "CallServer",
         {{125, {1, 0, 0, 0, 2, 0, 0, 0}}}},
        {"GetConnectionInfo",
         [](int s) { return KWEL_REQ_CALLCONTROL_GetConnectionInfo(s, "alice"); },
         125,
         1,
         6,
         "CallServer",
         {{77, Text("alice")}}},
        {"Conference 3",
         [&](int s) { return KWEL_REQ_CALLCONTROL_Conference(s, "alice", 3, legs); },
         138,
         1,
         7,
         "CallServer",
         {{125, {3, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 1, 0, 0}}}},
        {"Hold",
         [](int s) { return KWEL_REQ_CALLCONTROL_Hold(s, "alice", 500, 1); },
         133,
         1,
         8,
         "CallServer",
         {{125, {0xF4, 0x01, 0, 0, 1, 0, 0, 0}}}},
        {"Dtmf",
         [&](int s) { return KWEL_REQ_CALLCONTROL_Dtmf(s, user60.c_str(), 1, 500, '#'); },
         133,
         1,
         9,
         "CallServer",
         {{77, {1, 0, 0, 0, 0xF4, 0x01, 0, 0, '#'}}, {86, Zeros(47)}}},
        {"SetDND",
         [](int s) { return KWEL_REQ_CALL_SetDND(s, "alice", 1); },
         129,
         1,
         10,
         "CallServer",
         {{125, {1, 0, 0, 0}}}},
        {"Setting",
         [](int s) { return KWEL_REQ_CALL_Setting(s, "alice", 1, 2, 3); },
         137,
         1,
         11,
         "CallServer",
         {{125, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}}}},
        {"SetUserPar",
         [](int s) { return KWEL_REQ_CALL_SetUserPar(s, "alice", 1, "12345678901234567890"); },
         145,
         1,
         11,
         "CallServer",
         {{129, Cat(Text("123456789012345"), {0})}}},
    };

    LoopbackPair pair;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.send(pair.client), 0);
        std::vector<Bytes> got = pair.ReadFrames(1);
        ASSERT_EQ(got.size(), 1u);
        const Bytes& m = got[0];
        ASSERT_EQ(static_cast<int>(m.size()), row.len);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data())), "alice"); // cFrom
        std::string to(row.to);
        EXPECT_EQ(Bytes(m.begin() + 36, m.begin() + 72), Cat(Text(to), Zeros(36 - to.size())));
        EXPECT_EQ(m[72], 0);
        EXPECT_EQ(m[75], row.module);
        EXPECT_EQ(m[76], row.cmd);
        for (const Check& c : row.checks) {
            ASSERT_LE(c.offset + c.bytes.size(), m.size());
            EXPECT_EQ(ToHex(Bytes(m.begin() + c.offset,
                                  m.begin() + c.offset + static_cast<long>(c.bytes.size()))),
                      ToHex(c.bytes))
                << "at " << c.offset;
        }
    }
}

TEST_F(BuildersTest, RequestsOutsideTheFormatSendNothing) {
    const std::string slots = Slots(128, 50);
    const int32_t legs[11] = {};
    const char text[1100] = {};
    std::vector<std::pair<const char*, std::function<int(int)>>> rows = {
        {"SMS text 0",
         [&](int s) { return KWEL_REQ_IM_SendSMS(s, "a", 1, slots.data(), 0, 0, text); }},
        {"SMS text -1",
         [&](int s) { return KWEL_REQ_IM_SendSMS(s, "a", 1, slots.data(), 0, -1, text); }},
        {"SMS text 513",
         [&](int s) { return KWEL_REQ_IM_SendSMS(s, "a", 1, slots.data(), 0, 513, text); }},
        {"SMS 101 recipients",
         [&](int s) { return KWEL_REQ_IM_SendSMS(s, "a", 101, slots.data(), 0, 5, text); }},
        {"SMS -1 recipients",
         [&](int s) { return KWEL_REQ_IM_SendSMS(s, "a", -1, slots.data(), 0, 5, text); }},
        {"IM 1025", [&](int s) { return KWEL_REQ_IM_SendMessage(s, "a", "b", 0, 0, 1025, text); }},
        {"IM -1", [&](int s) { return KWEL_REQ_IM_SendMessage(s, "a", "b", 0, 0, -1, text); }},
        {"conf 31",
         [&](int s) { return KWEL_REQ_CONF_CreateImmediateConf(s, 1, "m", 31, slots.data()); }},
        {"conf -1",
         [&](int s) { return KWEL_REQ_CONF_CreateImmediateConf(s, 1, "m", -1, slots.data()); }},
        {"legs 11", [&](int s) { return KWEL_REQ_CALLCONTROL_Conference(s, "a", 11, legs); }},
        {"legs -1", [&](int s) { return KWEL_REQ_CALLCONTROL_Conference(s, "a", -1, legs); }},
        {"mail -1 recipients",
         [&](int s) {
             return KWEL_REQ_POSTOFFICE_SendMail(s, "a", 2, 1, -1, slots.data(), 1, slots.data());
         }},
        {"mail -1 attachments",
         [&](int s) {
             return KWEL_REQ_POSTOFFICE_SendMail(s, "a", 2, 1, 1, slots.data(), -1, slots.data());
         }},
        {"resend -1",
         [&](int s) {
             return KWEL_REQ_POSTOFFICE_ReSendMail(s, "a", 1, 1, 2, 1, -1, slots.data(), 0,
                                                   nullptr);
         }},
        {"resend over 8192",
         [&](int s) {
             return KWEL_REQ_POSTOFFICE_ReSendMail(s, "a", 1, 1, 2, 1, 100, slots.data(), 70,
                                                   slots.data());
         }},
    };
    LoopbackPair pair;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        uint16_t seq = g_kwelSeq;
        EXPECT_EQ(row.second(pair.client), -1);
        EXPECT_EQ(g_kwelSeq, seq);
    }
    EXPECT_TRUE(pair.PeerIdle());
    // The limits themselves are carried: the largest re-send that fits 8192 bytes goes out.
    EXPECT_EQ(KWEL_REQ_POSTOFFICE_ReSendMail(pair.client, "a", 1, 1, 2, 1, 100, slots.data(), 65,
                                             slots.data()),
              0);
    std::vector<Bytes> got = pair.ReadFrames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 136u + 4800 + 3250);
}

TEST_F(BuildersTest, FailedSendGives44AndSpendsTheSequence) {
    uint16_t seq = g_kwelSeq;
    EXPECT_EQ(KWEL_REQ_Logout(SYS_INVALID_SOCKET, "a"), -44);
    EXPECT_EQ(g_kwelSeq, static_cast<uint16_t>(seq + 1));
}
