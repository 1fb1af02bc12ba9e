// The automation runtime: BSTRs and text conversion, the coercions of VARIANTs, GUID texts,
// the registration store in memory and in its file, and class lookup.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "com_helpers.h"
#include "platform/automation/automation.h"
#include "platform/automation/framework.h"
#include "platform/automation/runtime.h"
#include "testutil.h"

namespace {

TEST(Bstr, LengthIsStoredAndTextEndsInNul) {
    BSTR b = SysAllocString(u"h\u00e9llo");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(b[5], 0);
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(bytes, 10u);
    SysFreeString(b);
    // Embedded NULs are part of the length; a null BSTR is the empty text.
    const OLECHAR withNul[] = {u'a', 0, u'b'};
    b = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(automation::NarrowText(b), "a");
    SysFreeString(b);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

TEST(Bstr, NarrowTextIsUtf8BothWays) {
    struct Case {
        const char* narrow;
        std::u16string wide;
    };
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"常规", u"常规"},
        {"\xF0\x9F\x93\x9E", u"\U0001F4DE"}, // outside the basic plane: a surrogate pair
    };
    for (const auto& c : cases) {
        BSTR b = automation::AllocBstr(c.narrow);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::u16string(b, SysStringLen(b)), c.wide) << c.narrow;
        EXPECT_EQ(automation::NarrowText(b), c.narrow);
        SysFreeString(b);
    }
    // Malformed input becomes U+FFFD, never a read past the text.
    OLECHAR out[8] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xC3", 2, out, 8), 2);
    EXPECT_EQ(out[1], 0xFFFD);
    const OLECHAR lone[] = {0xD800, u'x'};
    char narrow[8] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, 2, narrow, 8, nullptr, nullptr), 4);
    EXPECT_STREQ(narrow, "\xEF\xBF\xBDx");
    // Too small a buffer: 0, nothing written past it.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"常规", 2, narrow, 3, nullptr, nullptr), 0);
}

using comtest::I4;
using comtest::Text;

struct Coercion {
    const char* what;
    VARIANT (*make)();
    VARTYPE to;
    HRESULT hr;
    long long value;  // as a number, or
    const char* text; // as a text
};

// The coercions of OLE Automation between the types the dispatch interfaces use.
TEST(Variant, ChangeTypeCoercesAsAutomationDoes) {
    const Coercion cases[] = {
        {"a text to a long", [] { return Text("5"); }, VT_I4, S_OK, 5, nullptr},
        {"a text with blanks and a sign", [] { return Text("  -42 "); }, VT_I4, S_OK, -42, nullptr},
        {"a fraction rounds to even", [] { return Text("2.5"); }, VT_I4, S_OK, 2, nullptr},
        {"and up from an odd one", [] { return Text("3.5"); }, VT_I4, S_OK, 4, nullptr},
        {"a text that is no number", [] { return Text("5x"); }, VT_I4, DISP_E_TYPEMISMATCH, 0,
         nullptr},
        {"an empty text", [] { return Text(""); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"a long beyond a short", [] { return I4(32768); }, VT_I2, DISP_E_OVERFLOW, 0, nullptr},
        {"a long at a short's bottom", [] { return I4(-32768); }, VT_I2, S_OK, -32768, nullptr},
        {"a negative long to unsigned", [] { return I4(-1); }, VT_UI4, DISP_E_OVERFLOW, 0, nullptr},
        {"a long to a byte", [] { return I4(255); }, VT_UI1, S_OK, 255, nullptr},
        {"a long beyond a char", [] { return I4(128); }, VT_I1, DISP_E_OVERFLOW, 0, nullptr},
        {"a text beyond a long", [] { return Text("2147483648"); }, VT_I4, DISP_E_OVERFLOW, 0,
         nullptr},
        {"a huge text", [] { return Text("99999999999999999999999"); }, VT_I4, DISP_E_OVERFLOW, 0,
         nullptr},
        {"a text to unsigned long", [] { return Text("4294967295"); }, VT_UI4, S_OK, 4294967295LL,
         nullptr},
        {"nothing to a long",
         [] {
             VARIANT x;
             VariantInit(&x);
             return x;
         },
         VT_I4, S_OK, 0, nullptr},
        {"a long to a text", [] { return I4(-7); }, VT_BSTR, S_OK, 0, "-7"},
        {"a text to a text", [] { return Text("same"); }, VT_BSTR, S_OK, 0, "same"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT src = c.make();
        VARIANT dst;
        VariantInit(&dst);
        EXPECT_EQ(VariantChangeType(&dst, &src, 0, c.to), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(dst.vt, c.to);
            if (c.text != nullptr) {
                EXPECT_EQ(automation::NarrowText(dst.bstrVal), c.text);
            } else {
                VARIANT wide;
                VariantInit(&wide);
                ASSERT_EQ(VariantChangeType(&wide, &dst, 0, VT_I8), S_OK);
                EXPECT_EQ(wide.llVal, c.value);
            }
        } else {
            EXPECT_EQ(dst.vt, VT_EMPTY);
        }
        VariantClear(&src);
        VariantClear(&dst);
    }
}

TEST(Variant, ByReferenceSourcesAreReadThroughAndInPlaceWorks) {
    LONG n = 77;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &n;
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_I2), S_OK);
    EXPECT_EQ(out.iVal, 77);
    EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_BYREF | VT_I4), DISP_E_TYPEMISMATCH);
    VARIANT v = Text("12");
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK); // the text is freed, the long stays
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 12);
    VARIANT a = Text("copy"), b;
    VariantInit(&b);
    EXPECT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(a.bstrVal, b.bstrVal);
    VariantClear(&a);
    EXPECT_EQ(automation::NarrowText(b.bstrVal), "copy");
    VariantClear(&b);
}

TEST(Guid, TextRoundTrips) {
    const GUID g = {0xA071BCDB, 0xD7FA, 0x465F, {0x93, 0xBB, 0x64, 0x2B, 0xC4, 0xCF, 0x06, 0xBF}};
    EXPECT_EQ(automation::GuidText(g), "{A071BCDB-D7FA-465F-93BB-642BC4CF06BF}");
    GUID back{};
    EXPECT_TRUE(automation::GuidFromText("{a071bcdb-d7fa-465f-93bb-642bc4cf06bf}", &back));
    EXPECT_EQ(back, g);
    for (const char* bad :
         {"", "A071BCDB-D7FA-465F-93BB-642BC4CF06BF", "{A071BCDB-D7FA-465F-93BB-642BC4CF06B}",
          "{G071BCDB-D7FA-465F-93BB-642BC4CF06BF}"})
        EXPECT_FALSE(automation::GuidFromText(bad, &back)) << bad;
    OLECHAR w[39];
    EXPECT_EQ(StringFromGUID2(g, w, 39), 39);
    CLSID c{};
    EXPECT_EQ(CLSIDFromString(w, &c), S_OK);
    EXPECT_EQ(c, g);
    EXPECT_EQ(StringFromGUID2(g, w, 38), 0);
}

TEST(RegistryStore, KeysValuesAndTreesWithoutCase) {
    automation::MemoryRegistryStore m;
    automation::RegValue v;
    v.text = "x=y\\z\nw";
    EXPECT_EQ(m.SetValue("A\\B\\C", "Name=1", v), ERROR_SUCCESS);
    EXPECT_TRUE(m.KeyExists("a\\b"));
    automation::RegValue got;
    EXPECT_EQ(m.GetValue("a\\B\\c", "name=1", &got), ERROR_SUCCESS);
    EXPECT_EQ(got.text, v.text);
    automation::RegValue d;
    d.type = REG_DWORD;
    d.number = 7;
    m.SetValue("A\\D]", "", d);
    // The text form reads back the same.
    automation::MemoryRegistryStore copy;
    ASSERT_TRUE(copy.Parse(m.Serialize()));
    EXPECT_EQ(copy.Serialize(), m.Serialize());
    EXPECT_EQ(copy.GetValue("A\\B\\C", "Name=1", &got), ERROR_SUCCESS);
    EXPECT_EQ(got.text, v.text);
    EXPECT_EQ(copy.GetValue("a\\d]", "", &got), ERROR_SUCCESS);
    EXPECT_EQ(got.number, 7u);
    EXPECT_EQ(m.DeleteTree("A\\B"), ERROR_SUCCESS);
    EXPECT_FALSE(m.KeyExists("A\\B\\C"));
    EXPECT_TRUE(m.KeyExists("A"));
    EXPECT_EQ(m.DeleteTree("A\\B"), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(copy.Parse("no key first\n"));
}

// The file store under $XDG_CONFIG_HOME: registry functions read what they wrote, also after a
// new start, and several processes' writers never leave a torn file.
TEST(RegistryStore, TheFileStoreKeepsWhatIsWrittenWhole) {
    std::string dir = testutil::MakeTempDir("registry");
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(automation::RegistryFilePath(), dir + "/zek/registry");
    const char text[] = "value";
    EXPECT_EQ(RegSetKeyValueA(HKEY_CLASSES_ROOT, "K\\Sub", nullptr, REG_SZ, text, sizeof text),
              ERROR_SUCCESS);
    DWORD n = 42;
    EXPECT_EQ(RegSetKeyValueA(HKEY_CLASSES_ROOT, "K", "Count", REG_DWORD, &n, sizeof n),
              ERROR_SUCCESS);
    char buf[16];
    DWORD size = sizeof buf;
    EXPECT_EQ(
        RegGetValueA(HKEY_CLASSES_ROOT, "k\\sub", nullptr, RRF_RT_REG_SZ, nullptr, buf, &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(buf, "value");
    size = 3;
    EXPECT_EQ(
        RegGetValueA(HKEY_CLASSES_ROOT, "K\\Sub", nullptr, RRF_RT_REG_SZ, nullptr, buf, &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    DWORD back = 0;
    size = sizeof back;
    EXPECT_EQ(
        RegGetValueA(HKEY_CLASSES_ROOT, "K", "Count", RRF_RT_REG_DWORD, nullptr, &back, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(back, 42u);
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "K\\Empty", &k), ERROR_SUCCESS);
    EXPECT_EQ(RegSetKeyValueA(k, nullptr, "In", REG_SZ, text, sizeof text), ERROR_SUCCESS);
    RegCloseKey(k);
    size = sizeof buf;
    EXPECT_EQ(RegGetValueA(HKEY_CLASSES_ROOT, "K\\Empty", "In", RRF_RT_REG_SZ, nullptr, buf, &size),
              ERROR_SUCCESS);

    // Writers in parallel: every value arrives, and the file always parses.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++) {
        writers.emplace_back([t] {
            for (int i = 0; i < 20; i++) {
                std::string key = "W\\" + std::to_string(t) + "\\" + std::to_string(i);
                RegSetKeyValueA(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, "v", 2);
            }
        });
    }
    for (auto& w : writers)
        w.join();
    std::ifstream in(automation::RegistryFilePath());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    automation::MemoryRegistryStore parsed;
    ASSERT_TRUE(parsed.Parse(all));
    for (int t = 0; t < 4; t++)
        for (int i = 0; i < 20; i++)
            EXPECT_TRUE(parsed.KeyExists("W\\" + std::to_string(t) + "\\" + std::to_string(i)));
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "W"), ERROR_SUCCESS);
    EXPECT_EQ(
        RegGetValueA(HKEY_CLASSES_ROOT, "W\\0\\0", nullptr, RRF_RT_ANY, nullptr, nullptr, nullptr),
        ERROR_FILE_NOT_FOUND);
    unsetenv("XDG_CONFIG_HOME");
}

TEST(Runtime, ClassesAreFoundOnlyWhenRegistered) {
    automation::MemoryRegistryStore store;
    automation::SetRegistryStore(&store);
    const CLSID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    // A registered server whose library is missing, then one that is no in-process server.
    std::string key = "CLSID\\" + automation::GuidText(unknown) + "\\InprocServer32";
    automation::RegValue v;
    v.text = "/nonexistent/libnothing.so";
    store.SetValue(key, "", v);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CO_E_DLLNOTFOUND);
    v.text = "libc.so.6";
    store.SetValue(key, "", v);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CO_E_ERRORINDLL);
    EXPECT_EQ(p, nullptr);
    CLSID c{};
    EXPECT_EQ(CLSIDFromProgID(u"No.Such.1", &c), CO_E_CLASSSTRING);
    // The categories manager is the runtime's own.
    ICatRegister* cr = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICatRegister, reinterpret_cast<void**>(&cr)),
              S_OK);
    ASSERT_NE(cr, nullptr);
    cr->Release();
    CoUninitialize();
    automation::SetRegistryStore(nullptr);
}

// A container of one connection point, as a control holds its event point.
class PointOwner final : public IConnectionPointContainer, public comtest::Counted {
  public:
    static constexpr IID kEvents = {0x0A1B2C3D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    automation::ConnectionPoint point{this, kEvents};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IConnectionPointContainer) {
            *ppv = static_cast<IConnectionPointContainer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(); }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID, IConnectionPoint** ppCP) override {
        *ppCP = &point;
        AddRef();
        return S_OK;
    }
};

TEST(ConnectionPoint, EnumeratesTheConnectionsOfItsMoment) {
    PointOwner owner;
    comtest::ExpectEnumeratesConnections(&owner.point, PointOwner::kEvents);
    EXPECT_EQ(owner.point.SinkCount(), 0u);
    EXPECT_EQ(owner.Refs(), 1u);
}

} // namespace
