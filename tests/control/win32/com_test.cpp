// The control's module as a real in-process server: its registration as the system's registry
// holds it, its type library as the system reads it back, and the control created through the
// system's COM runtime. The module is registered by the test fixture before these tests run.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "com_helpers.h"
#include "control/dispatch_table.h"
#include "control/ids.h"
#include "platform/automation/runtime.h"

namespace {

using comtest::IdOf;

// CoInitialize puts the test's thread in a single-threaded apartment, which suits the control's
// "Apartment" threading model: the tests call its interface pointers directly, without a proxy.
// Those pointers have to be released before TearDown ends the apartment.
class ComTest : public ::testing::Test {
  protected:
    // SUCCEEDED also accepts S_FALSE, the answer when the thread already has COM initialized. That
    // call too must be balanced by a CoUninitialize.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

// The path is relative to HKEY_CLASSES_ROOT. It matches a registered class only if GuidText gives
// the braced form that the registry uses for key names.
std::string ClassKey(REFCLSID clsid) {
    return "CLSID\\" + automation::GuidText(clsid);
}

// A key's value as text, or "<missing>".
std::string Value(const std::string& key, const char* name = nullptr) {
    // A null name reads the key's default value. A missing key, a value that is not text and a
    // text longer than the buffer, terminator included, all come back as "<missing>", so a row
    // that fails on that word does not tell which it was.
    char buf[1024];
    DWORD size = sizeof buf;
    if (RegGetValueA(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return "<missing>";
    return buf;
}

// For keys whose mere presence counts. Value cannot serve here, since a key without a default
// value looks the same to it as no key at all.
bool KeyExists(const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

std::string Narrow(BSTR text) {
    return automation::NarrowText(text);
}

TEST_F(ComTest, ControlClassHasEveryKeyOfAControlRegistration) {
    std::string key = ClassKey(CLSID_zek_rowan);
    // The path depends on where the module was registered from, so it is read once here and reused
    // below to build the expected toolbox bitmap ("<path>, 1") and the property page's server.
    std::string server = Value(key + "\\InprocServer32");
    EXPECT_NE(server.find("zek_rowan.OCX"), std::string::npos) << server;
    // A null name stands for the key's default value. The rows are checked with EXPECT, so one run
    // reports every wrong entry with its key and value name.
    struct Expect {
        std::string key;
        const char* name;
        std::string value;
    } rows[] = {
        {key, nullptr, "zek_rowan Control"},
        {key + "\\ProgID", nullptr, "ZEK_ROWAN.zek_rowanCtrl.1"},
        {key + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {key + "\\ToolboxBitmap32", nullptr, server + ", 1"},
        {key + "\\MiscStatus", nullptr, "0"},
        {key + "\\MiscStatus\\1", nullptr, "131473"}, // 0x20191
        {key + "\\TypeLib", nullptr, "{3ABA7C44-A244-42EA-8D51-3BB2875909E0}"},
        {key + "\\Version", nullptr, "1.0"},
        {"ZEK_ROWAN.zek_rowanCtrl.1", nullptr, "zek_rowan Control"},
        {"ZEK_ROWAN.zek_rowanCtrl.1\\CLSID", nullptr, "{A071BCDB-D7FA-465F-93BB-642BC4CF06BF}"},
        {ClassKey(CLSID_zek_rowanPropPage), nullptr, "zek_rowan Property Page"},
        {ClassKey(CLSID_zek_rowanPropPage) + "\\InprocServer32", nullptr, server},
        {ClassKey(CLSID_zek_rowanPropPage) + "\\InprocServer32", "ThreadingModel", "Apartment"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Value(r.key, r.name), r.value) << r.key << " " << (r.name ? r.name : "");
    // Control is a marker key: its existence is what tells containers that the class is a control,
    // so no value is compared.
    EXPECT_TRUE(KeyExists(key + "\\Control"));
    // The property page is in no category.
    EXPECT_FALSE(KeyExists(ClassKey(CLSID_zek_rowanPropPage) + "\\Implemented Categories"));
}

TEST_F(ComTest, ControlIsInBothSafetyCategories) {
    ICatInformation* info = nullptr;
    // The system's category manager answers from the registration alone; the control is not
    // created in this test.
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICatInformation, reinterpret_cast<void**>(&info)),
              S_OK);
    CATID both[] = {CATID_SafeForScripting, CATID_SafeForInitializing};
    IEnumCATID* cats = nullptr;
    ASSERT_EQ(info->EnumImplCategoriesOfClass(CLSID_zek_rowan, &cats), S_OK);
    std::vector<GUID> found;
    CATID c{};
    ULONG got = 0;
    // At the end of the list Next returns S_FALSE with got at 0, which stops the loop.
    while (cats->Next(1, &c, &got) == S_OK && got == 1)
        found.push_back(c);
    cats->Release();
    // Must hold before found[0] and found[1] are read. The enumeration promises no order, so each
    // expected category may be in either slot; with exactly two entries, finding both also rules
    // out a third.
    ASSERT_EQ(found.size(), 2u);
    for (REFGUID cat : both)
        EXPECT_TRUE(IsEqualGUID(found[0], cat) || IsEqualGUID(found[1], cat));
    for (REFGUID cat : both) {
        LPWSTR desc = nullptr;
        ASSERT_EQ(info->GetCategoryDesc(const_cast<GUID&>(cat), 0x409, &desc), S_OK);
        // The text is allocated by the category manager and owned by the caller, so it is copied
        // before CoTaskMemFree releases it.
        std::wstring d = desc;
        CoTaskMemFree(desc);
        EXPECT_TRUE(d == L"Controls safely scriptable!" ||
                    d == L"Controls safely initializable from persistent data!");
    }
    info->Release();
}

// The type of a parameter or result as the dispatch table spells it.
VARTYPE TableType(const TYPEDESC& td) {
    // A type library describes a pointer as VT_PTR plus a nested description of its target, while
    // the table uses one number with VT_BYREF set. A pointer to VT_I4 (3) thus becomes 0x4000 | 3
    // = 0x4003. Only one level is followed.
    if (td.vt == VT_PTR)
        return static_cast<VARTYPE>(VT_BYREF | td.lptdesc->vt);
    return td.vt;
}

TEST_F(ComTest, TypeLibraryDescribesTheDispatchTable) {
    ITypeLib* lib = nullptr;
    // The library is found through its registry entry for version 1.0, so this line also depends
    // on the library's registration.
    ASSERT_EQ(LoadRegTypeLib(LIBID_zek_rowanLib, 1, 0, 0, &lib), S_OK);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->wMinorVerNum, 0);
    EXPECT_TRUE(la->wLibFlags & LIBFLAG_FCONTROL);
    lib->ReleaseTLibAttr(la);

    ITypeInfo* ti = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID__Dzek_rowan, &ti), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_DISPATCH);
    // Every member of the table once, as a property or a method: 13 + 102 (and the 7 of
    // IDispatch's own that a dispatch interface lists before them).
    int props = ta->cVars, funcs = ta->cFuncs;
    // The two counts are copied out first because ta belongs to the type info and may not be read
    // after this call. The same get, read, release order applies to each description below.
    ti->ReleaseTypeAttr(ta);
    size_t seen = 0;
    for (int i = 0; i < props; i++) {
        VARDESC* vd = nullptr;
        ASSERT_EQ(ti->GetVarDesc(i, &vd), S_OK);
        BSTR name = nullptr;
        UINT n = 0;
        ti->GetNames(vd->memid, &name, 1, &n);
        // Properties are looked up by name and then compared by DISPID, so two properties with
        // swapped ids would be caught.
        const automation::MemberInfo* m =
            automation::FindMemberByName(kRowanMembers, kRowanMemberCount, Narrow(name).c_str());
        ASSERT_NE(m, nullptr) << Narrow(name);
        EXPECT_EQ(m->kind, automation::MemberKind::Property);
        EXPECT_EQ(vd->memid, m->dispid) << m->name;
        EXPECT_EQ(TableType(vd->elemdescVar.tdesc), m->type) << m->name;
        SysFreeString(name);
        ti->ReleaseVarDesc(vd);
        seen++;
    }
    for (int i = 0; i < funcs; i++) {
        FUNCDESC* fd = nullptr;
        ASSERT_EQ(ti->GetFuncDesc(i, &fd), S_OK);
        // IDispatch's own functions have ids from 0x60000000 up, which are positive as a MEMBERID,
        // so the upper bound drops them. A table method numbered above 1000 would be dropped too
        // and leave seen short at the end.
        if (fd->memid <= 0 || fd->memid > 1000) { // IDispatch's own
            ti->ReleaseFuncDesc(fd);
            continue;
        }
        // Slot 0 receives the method's name and the following slots its parameters' names, hence
        // the one extra. n tells how many were filled, and those are the strings freed below.
        BSTR names[automation::ParamList::kMax + 1] = {};
        UINT n = 0;
        ti->GetNames(fd->memid, names, automation::ParamList::kMax + 1, &n);
        const automation::MemberInfo* m = nullptr;
        // Methods are matched by DISPID, not by name, since the library's name for a method can
        // differ from its run-time name.
        for (size_t k = 0; k < kRowanMemberCount; k++)
            if (kRowanMembers[k].dispid == fd->memid)
                m = &kRowanMembers[k];
        ASSERT_NE(m, nullptr) << fd->memid;
        // The library's own name: DISPID 26 is SetPhoneLocalIp there.
        EXPECT_EQ(Narrow(names[0]), m->libraryName);
        EXPECT_EQ(m->kind, automation::MemberKind::Method);
        EXPECT_EQ(TableType(fd->elemdescFunc.tdesc), m->type) << m->name;
        // This stops the test on a mismatch because the loop below uses the library's count to
        // index the table's parameter types. Both lists run in declaration order, unlike the
        // reversed argument array of Invoke.
        ASSERT_EQ(fd->cParams, m->params.count) << m->name;
        for (int p = 0; p < fd->cParams; p++)
            EXPECT_EQ(TableType(fd->lprgelemdescParam[p].tdesc), m->params.vt[p])
                << m->name << " parameter " << p;
        for (UINT k = 0; k < n; k++)
            SysFreeString(names[k]);
        ti->ReleaseFuncDesc(fd);
        seen++;
    }
    // The loops show that each library member is in the table; the equal count covers the other
    // direction, that the table has no member the library lacks.
    EXPECT_EQ(seen, kRowanMemberCount);
    ti->Release();

    ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID__Dzek_rowanEvents, &ti), S_OK);
    size_t events = 0;
    for (size_t k = 0; k < kRowanEventCount; k++) {
        const automation::MemberInfo& e = kRowanEvents[k];
        // Each char is widened to one wchar_t, which is right for plain ASCII names.
        BSTR name = SysAllocString(std::wstring(e.name, e.name + strlen(e.name)).c_str());
        MEMBERID id = 0;
        EXPECT_EQ(ti->GetIDsOfNames(&name, 1, &id), S_OK) << e.name;
        EXPECT_EQ(id, e.dispid);
        SysFreeString(name);
        events++;
    }
    EXPECT_EQ(events, 3u);
    ti->Release();

    // The coclass: the control, its default interface and its default source.
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_zek_rowan, &ti), S_OK);
    ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_COCLASS);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FCONTROL);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_EQ(ta->cImplTypes, 2);
    ti->ReleaseTypeAttr(ta);
    ti->Release();
    lib->Release();
}

// Goes from ProgID to CLSID to an in-process instance, as a script host would. Returns null if
// either step fails; otherwise the caller owns one reference and must release it.
IDispatch* CreateControl() {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(L"ZEK_ROWAN.zek_rowanCtrl.1", &clsid)))
        return nullptr;
    IDispatch* d = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&d))))
        return nullptr;
    return d;
}

TEST_F(ComTest, ControlCreatedByProgIdAnswersThroughItsTypeInfo) {
    IDispatch* d = CreateControl();
    ASSERT_NE(d, nullptr);
    // Both names of DISPID 26 reach it; so does every run-time name of the table.
    EXPECT_EQ(IdOf(d, L"SetLocalIp"), 26);
    EXPECT_EQ(IdOf(d, L"SetPhoneLocalIp"), 26);
    for (size_t k = 0; k < kRowanMemberCount; k++) {
        std::string n = kRowanMembers[k].name;
        EXPECT_EQ(IdOf(d, std::wstring(n.begin(), n.end()).c_str()), kRowanMembers[k].dispid);
    }
    ITypeInfo* ti = nullptr;
    ASSERT_EQ(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
    EXPECT_TRUE(IsEqualGUID(ta->guid, DIID__Dzek_rowan));
    ti->ReleaseTypeAttr(ta);
    ti->Release();

    // GetTypeInfo above describes the dispatch interface, whereas GetClassInfo describes the
    // coclass. The default source id is what a container uses to find the interface for its event
    // sink.
    IProvideClassInfo2* pci = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&pci)), S_OK);
    GUID source{};
    EXPECT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_TRUE(IsEqualGUID(source, DIID__Dzek_rowanEvents));
    ASSERT_EQ(pci->GetClassInfo(&ti), S_OK);
    ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
    EXPECT_TRUE(IsEqualGUID(ta->guid, CLSID_zek_rowan));
    ti->ReleaseTypeAttr(ta);
    ti->Release();
    pci->Release();

    // A property through Invoke, read and written back.
    VARIANT v;
    VariantInit(&v);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    ASSERT_EQ(d->Invoke(IdOf(d, L"iLocalRtpPort"), IID_NULL, LOCALE_USER_DEFAULT,
                        DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 30300u);
    VARIANT put = comtest::Text("10.1.2.3");
    // A property put must pass the new value as an argument named DISPID_PROPERTYPUT, hence one
    // argument and one name.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS one = {&put, &named, 1, 1};
    ASSERT_EQ(d->Invoke(IdOf(d, L"iB2buaIp"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                        &one, nullptr, nullptr, nullptr),
              S_OK);
    // The caller's text is freed before the property is read back, so the value compared below has
    // to come from the control's own storage.
    VariantClear(&put);
    ASSERT_EQ(d->Invoke(IdOf(d, L"iB2buaIp"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                        &none, &v, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(Narrow(v.bstrVal), "10.1.2.3");
    VariantClear(&v);
    d->Release();
}

TEST_F(ComTest, CharTextArgumentTakesAPointerSizedAddressAndNullIsEmpty) {
    IDispatch* d = CreateControl();
    ASSERT_NE(d, nullptr);
    DISPID connect = IdOf(d, L"KWEL_CALLCONTROL_Connect");
    // The address of the caller's bytes as a pointer-sized number, a null one, the bytes by
    // reference: each reaches the method. A 32-bit number is no address on a 64-bit build.
    char number[] = "2002";
    // The value is held as ULONG_PTR so that an address fits on both 32-bit and 64-bit builds; hr
    // is the result expected from Invoke.
    struct Case {
        VARTYPE vt;
        ULONG_PTR value;
        HRESULT hr;
    } cases[] = {
        {automation::VT_PTR_SIZED, reinterpret_cast<ULONG_PTR>(number), S_OK},
        {automation::VT_PTR_SIZED, 0, S_OK},
        {VT_BYREF | VT_I1, reinterpret_cast<ULONG_PTR>(number), S_OK},
        {VT_BYREF | VT_I1, 0, S_OK},
        {VT_BSTR, 0, DISP_E_TYPEMISMATCH},
        {VT_BYREF | VT_I4, reinterpret_cast<ULONG_PTR>(number), DISP_E_TYPEMISMATCH},
    };
    EXPECT_EQ(automation::VT_PTR_SIZED, sizeof(void*) == 8 ? VT_UI8 : VT_UI4);
    for (const Case& c : cases) {
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = c.vt;
        // The type decides which member of the VARIANT's union is filled. The VT_BSTR row ignores
        // its value and allocates a real string, so its rejection is due to the type and not to a
        // null pointer.
        if (c.vt == VT_BSTR)
            arg.bstrVal = SysAllocString(L"2002");
        else if (c.vt == VT_UI8)
            arg.ullVal = c.value;
        else if (c.vt == VT_UI4)
            arg.ulVal = static_cast<ULONG>(c.value);
        else
            arg.byref = reinterpret_cast<void*>(c.value);
        DISPPARAMS params = {&arg, nullptr, 1, 0};
        VARIANT r;
        VariantInit(&r);
        // Starts at a value Invoke cannot give for a single argument, so a 0 afterwards proves
        // that the failing argument's index was really written.
        UINT argErr = 99;
        EXPECT_EQ(d->Invoke(connect, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &r,
                            nullptr, &argErr),
                  c.hr)
            << "vt " << c.vt;
        if (c.hr == S_OK) {
            EXPECT_EQ(r.vt, VT_I4);
        } else {
            EXPECT_EQ(argErr, 0u);
        }
        // Only the BSTR was allocated for this case; the other arguments borrow the local array or
        // hold null.
        if (c.vt == VT_BSTR)
            VariantClear(&arg);
        VariantClear(&r);
    }
    d->Release();
}

} // namespace
