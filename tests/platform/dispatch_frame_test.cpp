// The table-driven dispatch on its own: text arguments reach a member as narrow text whatever
// their length and content, and a property get takes the same answers on its short way as
// through the full checks.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/automation/framework.h"

namespace {

using automation::CallArg;

// Outlives each call, so a test sets it to "?" beforehand; a call that never reaches the member
// then cannot pass on the text of an earlier case.
std::string g_text; // what the text member received
int g_gets = 0;     // getter calls
int g_throw = 0;    // 1: the getter raises bad_alloc, 2: another exception

// The byte count goes out beside the text, so a test can check the result's way back separately
// from the argument's way in: "2002" gives 4.
HRESULT TakeText(void*, CallArg* args, VARIANT* out) {
    g_text = args[0].text;
    out->vt = VT_I4;
    out->lVal = static_cast<LONG>(g_text.size());
    return S_OK;
}

HRESULT GetNumber(void*, VARIANT* out) {
    // Counted before the throw, so a call that ends in an exception has still run the getter as
    // far as this counter is concerned.
    g_gets++;
    if (g_throw == 1)
        throw std::bad_alloc();
    if (g_throw == 2)
        throw std::runtime_error("x");
    out->vt = VT_I4;
    out->lVal = 77;
    return S_OK;
}

HRESULT PutNumber(void*, CallArg*) {
    return S_OK;
}

HRESULT PutText(void*, CallArg* value) {
    g_text = value->text;
    return S_OK;
}

HRESULT GetText(void*, VARIANT* out) {
    out->vt = VT_BSTR;
    out->bstrVal = automation::AllocBstr(g_text.c_str());
    return S_OK;
}

// An entry holds a method pointer or a getter and setter pair, with null in the slots it does not
// use. The tests address members by the ids written here: 1 is Take, 2 is Number, 3 is Text, and 9
// must stay free for the case of a missing member.
const automation::DispatchEntry kEntries[] = {
    {{"Take", "Take", 1, automation::MemberKind::Method, VT_I4, {VT_BSTR}},
     &TakeText,
     nullptr,
     nullptr},
    {{"Number", "Number", 2, automation::MemberKind::Property, VT_I4, {}},
     nullptr,
     &GetNumber,
     &PutNumber},
    {{"Text", "Text", 3, automation::MemberKind::Property, VT_BSTR, {}},
     nullptr,
     &GetText,
     &PutText},
};
// The count is written by hand and has to follow the number of rows in kEntries.
const automation::DispatchMap kMap = {kEntries, 3};

// The object pointer can be null because the members above ignore theirs. The interface id is
// fixed at IID_NULL, so the case that needs another one calls DispatchInvoke itself.
HRESULT Call(DISPID id, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e = nullptr) {
    return automation::DispatchInvoke(kMap, nullptr, id, IID_NULL, flags, p, r, e, nullptr);
}

// The narrow text of the wide one up to its first NUL, as the system converts it.
std::string Expected(const std::u16string& wide, const char* utf8) {
#ifdef _WIN32
    (void)utf8;
    // Without a NUL, find gives npos and substr keeps the whole text; with one, u"ab\0cdefgh" is
    // cut to u"ab".
    const std::u16string cut = wide.substr(0, wide.find(u'\0'));
    // WideCharToMultiByte fails when given a length of zero, so empty text never gets that far.
    if (cut.empty())
        return "";
    const auto* w = reinterpret_cast<const OLECHAR*>(cut.data());
    // The first call has no buffer and only measures, the second fills a string of that size. The
    // explicit length keeps a terminator out of the count. CP_ACP depends on the machine, which is
    // why the UTF-8 column cannot serve as the expectation here.
    const int n = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(cut.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(cut.size()), s.data(), n, nullptr, nullptr);
    return s;
#else
    (void)wide;
    return utf8;
#endif
}

TEST(DispatchFrame, TextArgumentsArriveAsNarrowTextOfAnyLength) {
    struct Case {
        const char* what;
        std::u16string wide;
        std::string utf8;
        // Chooses a null BSTR instead of an allocated one of length zero; both must reach the
        // member as "".
        bool null = false;
    };
    const std::string a119(119, 'a'), a120(120, 'a'), a5000(5000, 'q');
    std::vector<Case> cases = {
        {"null", u"", "", true},
        {"empty", u"", ""},
        {"short", u"2002", "2002"},
        {"fills the room", std::u16string(119, u'a'), a119},
        {"one past the room", std::u16string(120, u'a'), a120},
        {"long", std::u16string(5000, u'q'), a5000},
        {"NUL in the first block", std::u16string(u"ab\0cdefgh", 9), "ab"},
        {"NUL on a block's edge", std::u16string(u"abcd\0fgh", 8), "abcd"},
        {"NUL far in", std::u16string(130, u'x') + std::u16string(1, u'\0') + u"yz",
         std::string(130, 'x')},
        {"0x7F is ASCII", u"ab\u007Fcdefg",
         "ab\x7F"
         "cdefg"},
        {"0x80 is not", u"abc\u0080efg",
         "abc\xC2\x80"
         "efg"},
        {"a high byte alone", u"abc\u0100efg",
         "abc\xC4\x80"
         "efg"},
        {"two-byte text", u"h\u00e9llo", "h\xC3\xA9llo"},
        {"three-byte text", u"\u5e38\u89c4", "\xE5\xB8\xB8\xE8\xA7\x84"},
        {"outside the basic plane", u"\U0001F4DE", "\xF0\x9F\x93\x9E"},
        {"ASCII then more past the room", std::u16string(118, u'a') + u"\u00e9\u00e9",
         std::string(118, 'a') + "\xC3\xA9\xC3\xA9"},
        {"long non-ASCII", std::u16string(300, u'\u00e9'),
         [] {
             // Each character takes two bytes, so 300 wide units become 600 narrow ones: room
             // sized by the wide length alone would be too small.
             std::string s;
             for (int i = 0; i < 300; i++)
                 s += "\xC3\xA9";
             return s;
         }()},
    };
#ifndef _WIN32
    // A lone surrogate becomes U+FFFD.
    cases.push_back({"lone surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b",
                     "a\xEF\xBF\xBD"
                     "b"});
#endif
    for (const Case& c : cases) {
        const std::string want = Expected(c.wide, c.utf8.c_str());
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        // The explicit length carries an embedded NUL and what follows it into the BSTR, 9 units
        // for u"ab\0cdefgh"; a copy up to the terminator would lose the very part these cases are
        // about.
        v.bstrVal = c.null ? nullptr
                           : SysAllocStringLen(reinterpret_cast<const OLECHAR*>(c.wide.data()),
                                               static_cast<UINT>(c.wide.size()));
        // As a method's argument.
        g_text = "?";
        DISPPARAMS p = {&v, nullptr, 1, 0};
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(Call(1, DISPATCH_METHOD, &p, &r), S_OK) << c.what;
        EXPECT_EQ(g_text, want) << c.what;
        EXPECT_EQ(r.lVal, static_cast<LONG>(want.size())) << c.what;
        // As a property's value.
        g_text = "?";
        // Automation passes the value of a property put as an argument named DISPID_PROPERTYPUT,
        // so both counts are 1.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS put = {&v, &named, 1, 1};
        EXPECT_EQ(Call(3, DISPATCH_PROPERTYPUT, &put, nullptr), S_OK) << c.what;
        EXPECT_EQ(g_text, want) << c.what;
        // The caller owns its arguments: the same BSTR serves both calls and is freed here once.
        VariantClear(&v);
    }
    // A number for a text parameter is coerced first.
    VARIANT n;
    VariantInit(&n);
    n.vt = VT_I4;
    n.lVal = -42;
    DISPPARAMS p = {&n, nullptr, 1, 0};
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Call(1, DISPATCH_METHOD, &p, &r), S_OK);
    EXPECT_EQ(g_text, "-42");
}

TEST(DispatchFrame, PropertyGetsAnswerAsTheFullChecksDo) {
    VARIANT r;
    VARIANT arg;
    VariantInit(&arg);
    // Only the type is set, because the calls that carry this argument are expected to be refused
    // before the getter runs.
    arg.vt = VT_I4;
    DISPID first = 0;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    DISPPARAMS oneArg = {&arg, nullptr, 1, 0};
    DISPPARAMS namedArg = {&arg, &first, 1, 1};
    // Claims one argument but has no array; reading it by the count would follow a null pointer.
    DISPPARAMS noArgs = {nullptr, nullptr, 1, 0};
    const IID other = {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        DISPPARAMS* params;
        bool result;
        const IID* riid;
        HRESULT hr;
        // Expected getter calls: 0 shows that a refusal came before the getter, not after it.
        int gets;
    };
    const Case cases[] = {
        {"plain", 2, DISPATCH_PROPERTYGET, &none, true, &IID_NULL, S_OK, 1},
        {"no parameters at all", 2, DISPATCH_PROPERTYGET, nullptr, true, &IID_NULL, S_OK, 1},
        {"method or get", 2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, true, &IID_NULL, S_OK,
         1},
        {"no room for the result", 2, DISPATCH_PROPERTYGET, &none, false, &IID_NULL, S_OK, 1},
        {"an argument", 2, DISPATCH_PROPERTYGET, &oneArg, true, &IID_NULL, DISP_E_BADPARAMCOUNT, 0},
        {"a named argument", 2, DISPATCH_PROPERTYGET, &namedArg, true, &IID_NULL,
         DISP_E_NONAMEDARGS, 0},
        {"a count without arguments", 2, DISPATCH_PROPERTYGET, &noArgs, true, &IID_NULL,
         E_INVALIDARG, 0},
        {"another interface", 2, DISPATCH_PROPERTYGET, &none, true, &other, DISP_E_UNKNOWNINTERFACE,
         0},
        {"a get of a method", 1, DISPATCH_PROPERTYGET, &none, true, &IID_NULL,
         DISP_E_MEMBERNOTFOUND, 0},
        {"no such member", 9, DISPATCH_PROPERTYGET, &none, true, &IID_NULL, DISP_E_MEMBERNOTFOUND,
         0},
        {"get and put at once", 2, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, &none, true,
         &IID_NULL, DISP_E_PARAMNOTFOUND, 0},
    };
    for (const Case& c : cases) {
        g_gets = 0;
        VariantInit(&r);
        // VariantInit sets only the type, so at first the string pointer behind this VT_BSTR is
        // indeterminate, and freeing it as an old result could crash.
        r.vt = VT_BSTR; // whatever the caller left there is not freed, only overwritten
        EXPECT_EQ(automation::DispatchInvoke(kMap, nullptr, c.id, *c.riid, c.flags, c.params,
                                             c.result ? &r : nullptr, nullptr, nullptr),
                  c.hr)
            << c.what;
        EXPECT_EQ(g_gets, c.gets) << c.what;
        // With no result passed, r still holds the VT_BSTR set above, so there is nothing to
        // compare.
        if (c.hr == S_OK && c.result) {
            EXPECT_EQ(r.vt, VT_I4) << c.what;
            EXPECT_EQ(r.lVal, 77) << c.what;
        }
    }
    // A getter's exception is the call's failure, with the result left empty.
    EXCEPINFO e;
    // Running out of memory keeps its own code, while the other exception below comes back as
    // DISP_E_EXCEPTION with the detail in the EXCEPINFO.
    g_throw = 1;
    EXPECT_EQ(Call(2, DISPATCH_PROPERTYGET, &none, &r, &e), E_OUTOFMEMORY);
    EXPECT_EQ(r.vt, VT_EMPTY);
    g_throw = 2;
    EXPECT_EQ(Call(2, DISPATCH_PROPERTYGET, &none, &r, &e), DISP_E_EXCEPTION);
    EXPECT_EQ(e.scode, E_FAIL);
    EXPECT_EQ(r.vt, VT_EMPTY);
    // The switch is global; left set, it would make later gets of Number throw.
    g_throw = 0;
}

} // namespace
