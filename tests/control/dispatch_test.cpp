// The dispatch interface against its table, written here from the interface's description:
// every name resolves to its DISPID with its kind and types, and Invoke checks, coerces and
// refuses arguments as Automation does.
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

#include "control/dispatch_table.h"
#include "host.h"

using controltest::Arg;
using controltest::Host;

namespace {

struct Row {
    DISPID id;
    const char* name;
    bool property;
    const char* type;   // a property's type, a method's result
    const char* params; // comma-separated
};

// clang-format off
const Row kRows[] = {
    {1, "Open", false, "long", "long"},
    {2, "Close", false, "long", ""},
    {3, "iTag", true, "long", ""},
    {4, "Connect", false, "long", "long,char*"},
    {5, "Hold", false, "long", "long"},
    {6, "Multe", false, "long", ""},
    {7, "Transfer", false, "long", "long,long"},
    {8, "BlindTransfer", false, "long", "long,char*"},
    {9, "Accept", false, "long", "long"},
    {10, "Reject", false, "long", "long,long"},
    {11, "Disconnect", false, "long", "long"},
    {12, "Conf", false, "long", "long,long*,long"},
    {13, "SetActive", false, "long", "long"},
    {14, "iLocalRtpPort", true, "unsigned long", ""},
    {15, "iLocalSipPort", true, "unsigned long", ""},
    {16, "iB2buaIp", true, "BSTR", ""},
    {17, "iB2buaPort", true, "unsigned long", ""},
    {18, "RegUserId", true, "BSTR", ""},
    {19, "RegPassword", true, "BSTR", ""},
    {20, "Proc", false, "long", ""},
    {21, "Stop", false, "long", ""},
    {22, "Check", false, "long", "long"},
    {23, "Dtmf", false, "long", "long,char"},
    {24, "SendDtmf", false, "long", "long,char"},
    {25, "SetSDP", false, "long", "char*"},
    {26, "SetLocalIp", false, "long", "char*"},
    {27, "KWEL_Connect", false, "long", "char*,unsigned long"},
    {28, "KWEL_Login", false, "long", "char*,char*"},
    {29, "KWEL_Close", false, "long", ""},
    {30, "KWEL_Logout", false, "long", ""},
    {31, "KWEL_ChangePassword", false, "long", "char*,char*,char*"},
    {32, "KWEL_ChangeState", false, "long", "long"},
    {33, "KWEL_GetFriendList", false, "long", ""},
    {34, "KWEL_AddFriend", false, "long", "char*"},
    {35, "KWEL_DeleteFriend", false, "long", "char*"},
    {36, "KWEL_CONF_CreateImmediateConf", false, "long", "long,char*,long,char*"},
    {37, "KWEL_CONF_DeleteConf", false, "long", "char*"},
    {38, "KWEL_CONF_AddUser", false, "long", "char*,char*"},
    {39, "KWEL_CONF_DeleteUser", false, "long", "char*,long"},
    {40, "KWEL_CONF_Record", false, "long", "char*,long"},
    {41, "KWEL_CONF_QueryConfUser", false, "long", "char*"},
    {42, "KWEL_POSTOFFICE_GetMailList", false, "long", "long,long"},
    {43, "KWEL_POSTOFFICE_SetMailFlag", false, "long", "long,long,long"},
    {44, "KWEL_POSTOFFICE_DeleteMail", false, "long", "long,long,long"},
    {45, "KWEL_POSTOFFICE_MoveMail", false, "long", "long,long,long,long"},
    {46, "KWEL_CALLCONTROL_BindDevice", false, "long", "long"},
    {47, "KWEL_CALLCONTROL_Connect", false, "long", "char*"},
    {48, "KWEL_CALLCONTROL_Disconnect", false, "long", "long"},
    {49, "KWEL_CALLCONTROL_Transfer", false, "long", "long,char*"},
    {50, "KWEL_CALLCONTROL_AttendTransfer", false, "long", "long,long"},
    {51, "KWEL_CALLCONTROL_GetConnectionInfo", false, "long", ""},
    {52, "KWEL_CALLCONTROL_Conference", false, "long", "long,long*"},
    {53, "iAsynFlag", true, "long", ""},
    {54, "iTimeOut", true, "long", ""},
    {55, "KWEL_POSTOFFICE_GetMail", false, "long", "long,long"},
    {56, "KWEL_Open", false, "long", "char*,long,char*,char*,long"},
    {57, "KWEL_CopyCurAnswerMsg", false, "long", "pointer"},
    {58, "KWEL_GetCurAnswerMsg", false, "pointer", ""},
    {59, "KWEL_CONFIG_GetCfgFile", false, "long", ""},
    {60, "KWEL_CONFIG_SetCfgFile", false, "long", "char*"},
    {61, "KWEL_ChangeNickname", false, "long", "char*"},
    {62, "KWEL_POSTOFFICE_GetMailCount", false, "long", ""},
    {63, "KWEL_POSTOFFICE_SendMail", false, "long", "long,long,char*,char*"},
    {64, "iEncrypt", true, "long", ""},
    {65, "KWEL_PROCESSCONTROL_Cancel", false, "long", "long,short"},
    {66, "KWEL_CALLCONTROL_Hold", false, "long", "long,long"},
    {67, "KWEL_POSTOFFICE_ReSendMail", false, "long", "short,long,short,char*"},
    {68, "iSpeakerDeviceId", true, "long", ""},
    {69, "iMicDeviceId", true, "long", ""},
    {70, "KWEL_CALLCONTROL_Dtmf", false, "long", "long,long,unsigned char"},
    {71, "KWEL_CONF_ModifyUser", false, "long", "char*,short,unsigned char"},
    {72, "KWEL_PROCESSCONTROL_StartFax", false, "long", "long"},
    {73, "KWEL_POSTOFFICE_SendFax", false, "long", "long,long,char*,char*"},
    {74, "DtmfStart", false, "long", "long,char"},
    {75, "DtmfStop", false, "long", "long,char"},
    {76, "KWEL_IM_SendMessage", false, "long", "char*,char,long,short,char*"},
    {77, "K5_Open", false, "long", "BSTR,BSTR,BSTR,long"},
    {78, "K5_Close", false, "long", ""},
    {79, "K5_OpenSoftPhone", false, "long", ""},
    {80, "K5_CloseSoftPhone", false, "long", ""},
    {81, "K5_BindDevice", false, "long", "long"},
    {82, "K5_GetBindDevice", false, "long", ""},
    {83, "K5_CALL_Connect", false, "long", "BSTR"},
    {84, "K5_CALL_Accept", false, "long", "long"},
    {85, "K5_CALL_Disconnect", false, "long", "long"},
    {86, "K5_CALL_Transfer", false, "long", "long,long"},
    {87, "K5_CALL_Refer", false, "long", "long,BSTR"},
    {88, "K5_CALL_MakeConf", false, "long", "BSTR"},
    {89, "K5_CALL_Hold", false, "long", "long,long"},
    {90, "K5_CALL_DtmfStart", false, "long", "long,BSTR"},
    {91, "K5_CALL_DtmfStop", false, "long", "long,BSTR"},
    {92, "K5_CALL_SetActive", false, "long", "long"},
    {93, "K5_CALL_GetConnectionInfo", false, "long", ""},
    {94, "K5_CONF_CreateImmediateConf", false, "BSTR", "BSTR"},
    {95, "K5_CONF_DeleteConf", false, "long", "BSTR"},
    {96, "K5_CONF_AddUser", false, "long", "BSTR,BSTR"},
    {97, "K5_CONF_DeleteUser", false, "long", "BSTR,long"},
    {98, "K5_CONF_Record", false, "long", "BSTR,long"},
    {99, "K5_CONF_QueryConfUser", false, "long", "BSTR"},
    {100, "K5_CONF_ModifyUser", false, "long", "BSTR,long,long"},
    {101, "K5_POSTOFFICE_SendFax", false, "long", "long,BSTR,BSTR"},
    {102, "iBindDeviceType", true, "long", ""},
    {103, "K5_CALL_SetDND", false, "long", "long"},
    {104, "K5_CALL_Setting", false, "long", "long,long,long"},
    {105, "K5_CALL_SetUserPar", false, "long", "long,BSTR"},
    {106, "K5_POSTOFFICE_GetMailList", false, "long", "BSTR,long,long"},
    {107, "K5_POSTOFFICE_SetMailFlag", false, "long", "BSTR,long,long,long"},
    {108, "K5_POSTOFFICE_DeleteMail", false, "long", "BSTR,long,long,long"},
    {109, "K5_POSTOFFICE_MoveMail", false, "long", "BSTR,long,long,long,long"},
    {110, "K5_POSTOFFICE_GetMailCount", false, "long", "BSTR"},
    {111, "K5_POSTOFFICE_GetMail", false, "long", "BSTR,long,long"},
    {112, "K5_BindDeviceEx", false, "long", "long,BSTR"},
    {113, "KWEL_IM_GetQ410CfgFile", false, "long", "char*"},
    {114, "KWEL_IM_SetQ410CfgFile", false, "long", "char*,char"},
    {115, "KWEL_IM_SendSMS", false, "long", "long,BSTR,unsigned char,long,BSTR"},
};
// clang-format on

VARTYPE TypeOf(const std::string& t) {
    static const std::map<std::string, VARTYPE> kTypes = {
        {"long", VT_I4},
        {"unsigned long", VT_UI4},
        {"short", VT_I2},
        {"char", VT_I1},
        {"unsigned char", VT_UI1},
        {"char*", VT_BYREF | VT_I1},
        {"long*", VT_BYREF | VT_I4},
        {"BSTR", VT_BSTR},
        {"pointer", sizeof(void*) == 8 ? VT_UI8 : VT_UI4},
    };
    auto it = kTypes.find(t);
    EXPECT_NE(it, kTypes.end()) << t;
    return it == kTypes.end() ? VARTYPE{VT_EMPTY} : it->second;
}

std::vector<VARTYPE> ParamsOf(const std::string& list) {
    std::vector<VARTYPE> out;
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        out.push_back(
            TypeOf(list.substr(start, comma == std::string::npos ? comma : comma - start)));
        start = comma == std::string::npos ? list.size() : comma + 1;
    }
    return out;
}

class DispatchTest : public ::testing::Test {
  protected:
    Host host{false};
};

// Every row: the name (in three spellings) finds its DISPID, and the table the control, the
// container and the tests share says the same kind, types and parameters.
TEST_F(DispatchTest, EveryRowResolvesWithItsKindAndTypes) {
    ASSERT_EQ(kRowanMemberCount, sizeof kRows / sizeof kRows[0]);
    std::set<DISPID> seen;
    int properties = 0;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        std::string lower = r.name, upper = r.name;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(host.Id(r.name), r.id);
        EXPECT_EQ(host.Id(lower.c_str()), r.id);
        EXPECT_EQ(host.Id(upper.c_str()), r.id);
        const automation::MemberInfo* m =
            automation::FindMemberByName(kRowanMembers, kRowanMemberCount, r.name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->dispid, r.id);
        EXPECT_EQ(m->kind == automation::MemberKind::Property, r.property);
        EXPECT_EQ(m->type, TypeOf(r.type));
        std::vector<VARTYPE> want = ParamsOf(r.params);
        ASSERT_EQ(m->params.count, static_cast<int>(want.size()));
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(m->params.vt[i], want[i]) << "parameter " << i;
        seen.insert(r.id);
        properties += r.property ? 1 : 0;
    }
    EXPECT_EQ(seen.size(), 115u);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 115);
    EXPECT_EQ(properties, 13);
}

TEST_F(DispatchTest, BothNamesOfTheLocalAddressMethodAreTwentySix) {
    EXPECT_EQ(host.Id("SetLocalIp"), 26);
    EXPECT_EQ(host.Id("SetPhoneLocalIp"), 26);
    EXPECT_EQ(host.Id("setphonelocalip"), 26);
}

TEST_F(DispatchTest, UnknownNamesAndIdsAreRefused) {
    std::u16string name = controltest::Wide("NoSuchMember");
    LPOLESTR names[1] = {name.data()};
    DISPID id = 5;
    EXPECT_EQ(host.Control()->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    // A parameter name after the member is not known: the member's id, then DISPID_UNKNOWN.
    std::u16string open = controltest::Wide("Open"), param = controltest::Wide("iConnectionCount");
    LPOLESTR two[2] = {open.data(), param.data()};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(host.Control()->GetIDsOfNames(IID_NULL, two, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    for (DISPID bad : {0, 116, -5}) {
        EXPECT_EQ(host.Control()->Invoke(bad, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr,
                                         nullptr),
                  DISP_E_MEMBERNOTFOUND)
            << bad;
    }
    EXPECT_EQ(host.Control()->Invoke(2, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr, nullptr,
                                     nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, ArgumentCountsAreChecked) {
    EXPECT_EQ(host.Call("Open", {}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(host.Call("Close", {Arg(1)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(host.Call("KWEL_Open", {Arg("a"), Arg(1), Arg("b"), Arg("c")}), DISP_E_BADPARAMCOUNT);
    VARIANT r;
    VariantInit(&r);
    DISPPARAMS two = {nullptr, nullptr, 0, 0};
    VARIANT args[1];
    args[0] = Arg(1).v;
    two.rgvarg = args;
    two.cArgs = 1;
    EXPECT_EQ(
        host.Control()->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYGET, &two, &r, nullptr, nullptr),
        DISP_E_BADPARAMCOUNT);
}

struct TypeCase {
    const char* member;
    const char* what;
    std::function<std::vector<Arg>()> args;
    HRESULT hr;
    UINT argErr; // index into rgvarg (last argument first)
};

// Arguments are coerced to the parameter's type as Automation does; what cannot be is refused
// with the argument's position.
TEST_F(DispatchTest, ArgumentsAreCoercedOrRefused) {
    static char number[] = "2002";
    static LONG legs[2] = {1, 2};
    const TypeCase cases[] = {
        {"Open", "text that is not a number", [] { return std::vector<Arg>{Arg("abc")}; },
         DISP_E_TYPEMISMATCH, 0},
        {"Connect", "a BSTR where the bytes go by reference",
         [] {
             return std::vector<Arg>{Arg(1), Arg("2002")};
         },
         DISP_E_TYPEMISMATCH, 0},
        {"Connect", "a number where a text goes",
         [] {
             return std::vector<Arg>{Arg(1), Arg(5)};
         },
         DISP_E_TYPEMISMATCH, 0},
        {"Connect", "the bytes by reference",
         [] {
             return std::vector<Arg>{Arg("1"), Arg::Ref(number)};
         },
         S_OK, 0},
        {"KWEL_CALLCONTROL_Conference", "an array by reference",
         [] {
             return std::vector<Arg>{Arg(2), Arg::Ref(legs)};
         },
         S_OK, 0},
        {"KWEL_PROCESSCONTROL_Cancel", "a short that overflows",
         [] {
             return std::vector<Arg>{Arg(1), Arg(40000)};
         },
         DISP_E_OVERFLOW, 0},
        {"KWEL_PROCESSCONTROL_Cancel", "a short at its top",
         [] {
             return std::vector<Arg>{Arg(1), Arg(32767)};
         },
         S_OK, 0},
        {"KWEL_PROCESSCONTROL_Cancel", "a short's overflow from a text",
         [] {
             return std::vector<Arg>{Arg(1), Arg("-32769")};
         },
         DISP_E_OVERFLOW, 0},
        {"Reject", "the first of two arguments",
         [] {
             return std::vector<Arg>{Arg("x"), Arg(1)};
         },
         DISP_E_TYPEMISMATCH, 1},
        {"KWEL_CONF_ModifyUser", "an unsigned char below zero",
         [] {
             return std::vector<Arg>{Arg::Ref(number), Arg(1), Arg(-1)};
         },
         DISP_E_OVERFLOW, 0},
        {"KWEL_Connect", "an unsigned long below zero",
         [] {
             return std::vector<Arg>{Arg::Ref(number), Arg(-1)};
         },
         DISP_E_OVERFLOW, 0},
        {"K5_CALL_Connect", "a number where a BSTR goes",
         [] { return std::vector<Arg>{Arg(2002)}; }, S_OK, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + ": " + c.what);
        VARIANT r;
        VariantInit(&r);
        UINT argErr = 99;
        EXPECT_EQ(host.Call(c.member, c.args(), &r, &argErr), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(r.vt, VT_I4);
        } else {
            EXPECT_EQ(argErr, c.argErr);
            EXPECT_EQ(r.vt, VT_EMPTY);
        }
        VariantClear(&r);
    }
}

TEST_F(DispatchTest, TextIsCoercedToTheNumberOfAProperty) {
    EXPECT_EQ(host.Put("iTimeOut", Arg(" 3000 ")), S_OK);
    EXPECT_EQ(host.GetLong("iTimeOut"), 3000);
    EXPECT_EQ(host.Put("iTimeOut", Arg("3k")), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(host.GetLong("iTimeOut"), 3000);
    EXPECT_EQ(host.Put("iLocalSipPort", Arg(-1)), DISP_E_OVERFLOW);
    EXPECT_EQ(host.Put("iB2buaIp", Arg(127)), S_OK); // a number to a text property
    EXPECT_EQ(host.GetText("iB2buaIp"), "127");
}

TEST_F(DispatchTest, KindsAndNamedArgumentsAreAsAutomationHasThem) {
    VARIANT v = Arg(5).v;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put = {&v, &named, 1, 1};
    // A property put on a method.
    EXPECT_EQ(host.Control()->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr,
                                     nullptr),
              DISP_E_MEMBERNOTFOUND);
    // A put without its named argument, and a method call with a named argument.
    DISPPARAMS bare = {&v, nullptr, 1, 0};
    EXPECT_EQ(host.Control()->Invoke(54, IID_NULL, 0, DISPATCH_PROPERTYPUT, &bare, nullptr, nullptr,
                                     nullptr),
              DISP_E_PARAMNOTFOUND);
    DISPID first = 0;
    DISPPARAMS namedCall = {&v, &first, 1, 1};
    EXPECT_EQ(host.Control()->Invoke(22, IID_NULL, 0, DISPATCH_METHOD, &namedCall, nullptr, nullptr,
                                     nullptr),
              DISP_E_NONAMEDARGS);
    // A property called as a method that may also be a get (a script's "x = control.iTag").
    VARIANT r;
    VariantInit(&r);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(host.Control()->Invoke(54, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                                     &r, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 7000);
    // A property called as a plain method is no method.
    EXPECT_EQ(host.Control()->Invoke(54, IID_NULL, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // A method called without room for a result still runs.
    EXPECT_EQ(
        host.Control()->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
        S_OK);
}

// Methods reached through dispatch with a closed soft phone and no server link: the failure
// (or the empty text), and 0 from SetSDP, which needs neither.
TEST_F(DispatchTest, MethodsWithoutPhoneOrLinkAnswerTheirFailure) {
    static char text[] = "0 8 101";
    EXPECT_EQ(host.CallLong("Hold", {Arg(1)}), -1);
    EXPECT_EQ(host.CallLong("SetSDP", {Arg::Ref(text)}), 0);
    EXPECT_EQ(host.CallLong("K5_BindDevice", {Arg(1)}), -1);
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(host.Call("K5_CONF_CreateImmediateConf", {Arg("1,2")}, &r), S_OK);
    ASSERT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(SysStringLen(r.bstrVal), 0u);
    VariantClear(&r);
}

} // namespace
