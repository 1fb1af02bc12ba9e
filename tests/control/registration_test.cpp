// Self-registration: the keys and values written to the registration store and removed again,
// and the failure cases of a store or a categories manager that lets registration down.
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "control/ids.h"
#include "control/module.h"
#include "platform/automation/framework.h"
#include "platform/automation/runtime.h"

using automation::GuidText;
using automation::MemoryRegistryStore;
using automation::RegValue;

namespace {

// A store in memory that refuses every change under the given key prefixes (compared without
// case) and counts deletions per key.
class TestStore : public MemoryRegistryStore {
  public:
    // An entry is a prefix, so it also covers everything below that key. The set is empty at
    // first, which refuses nothing. A test can fill it halfway through, so that set-up succeeds
    // and only the later steps fail.
    std::set<std::string> refuse;
    // The keys are lower-case paths, so a lookup has to fold its path the same way or it finds
    // nothing.
    std::map<std::string, int> deletions;

    LSTATUS CreateKey(const std::string& path) override {
        return Refused(path) ? ERROR_ACCESS_DENIED : MemoryRegistryStore::CreateKey(path);
    }
    LSTATUS SetValue(const std::string& path, const std::string& name, const RegValue& v) override {
        return Refused(path) ? ERROR_ACCESS_DENIED : MemoryRegistryStore::SetValue(path, name, v);
    }
    LSTATUS DeleteTree(const std::string& path) override {
        // Counted before the refusal is checked, so a refused deletion still shows as one attempt.
        // The test of a failing category removal depends on this.
        deletions[Lower(path)]++;
        return Refused(path) ? ERROR_ACCESS_DENIED : MemoryRegistryStore::DeleteTree(path);
    }
    std::string Default(const std::string& path, const std::string& name = "") {
        RegValue v;
        return GetValue(path, name, &v) == ERROR_SUCCESS ? v.text : "<none>";
    }

  private:
    static std::string Lower(std::string s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The cast to unsigned char above is needed because tolower is undefined for negative
        // values, which a plain char can hold.
        return s;
    }
    bool Refused(const std::string& path) const {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // "starts with" test. The prefix "TypeLib" therefore refuses "TypeLib\{...}" but not the
        // TypeLib key below a class, whose path starts with "CLSID".
        for (const auto& p : refuse)
            if (Lower(path).rfind(Lower(p), 0) == 0)
                return true;
        return false;
    }
};

// Every test gets a new fixture and so an empty store. Registration reaches that store through a
// global pointer, which is set and withdrawn here.
class RegistrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoInitialize(nullptr);
        automation::SetRegistryStore(&store_);
    }
    void TearDown() override {
        // The store is a member of the fixture, so the global pointer must be withdrawn before the
        // fixture is destroyed, or it would dangle.
        automation::SetRegistryStore(nullptr);
        // One test switches the categories manager off. That setting lives outside the fixture, so
        // it is restored here for the tests that follow.
        automation::SetSystemClassAvailable(CLSID_StdComponentCategoriesMgr, true);
        CoUninitialize();
    }
    const std::string ctrl_ = "CLSID\\" + GuidText(CLSID_zek_rowan);
    const std::string page_ = "CLSID\\" + GuidText(CLSID_zek_rowanPropPage);
    const std::string lib_ = "TypeLib\\" + GuidText(LIBID_zek_rowanLib);
    const std::string init_ = GuidText(CATID_SafeForInitializing);
    const std::string script_ = GuidText(CATID_SafeForScripting);
    TestStore store_;
};

TEST_F(RegistrationTest, RegisterWritesEveryKeyAndUnregisterRemovesThem) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // The expected server path is looked up from the address of a function inside the module, so
    // the test does not depend on where the binary was built.
    const std::string path =
        automation::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
    ASSERT_FALSE(path.empty());
    struct Key {
        std::string path;
        std::string name;
        std::string value;
    };
    // An empty name stands for the key's default value. The identifiers written out in full pin
    // the exact text in the store, while those built with GuidText only follow the constants.
    const Key keys[] = {
        {ctrl_, "", "zek_rowan Control"},
        {ctrl_ + "\\ProgID", "", "ZEK_ROWAN.zek_rowanCtrl.1"},
        {ctrl_ + "\\InprocServer32", "", path},
        {ctrl_ + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {ctrl_ + "\\ToolboxBitmap32", "", path + ", 1"},
        {ctrl_ + "\\MiscStatus", "", "0"},
        {ctrl_ + "\\MiscStatus\\1", "", "131473"},
        {ctrl_ + "\\TypeLib", "", "{3ABA7C44-A244-42EA-8D51-3BB2875909E0}"},
        {ctrl_ + "\\Version", "", "1.0"},
        {"ZEK_ROWAN.zek_rowanCtrl.1", "", "zek_rowan Control"},
        {"ZEK_ROWAN.zek_rowanCtrl.1\\CLSID", "", "{A071BCDB-D7FA-465F-93BB-642BC4CF06BF}"},
        {page_, "", "zek_rowan Property Page"},
        {page_ + "\\InprocServer32", "", path},
        {page_ + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {lib_ + "\\1.0", "", "zek_rowan ActiveX 控件模块"},
        {lib_ + "\\1.0\\FLAGS", "", "2"},
        {"Interface\\{628C81C2-5AB7-4E01-8536-8A038AFF8C3E}", "", "_Dzek_rowan"},
        {"Interface\\{B933F533-4794-475D-AB31-AB94FE5B161C}", "", "_Dzek_rowanEvents"},
        {"Component Categories\\" + init_, "409",
         "Controls safely initializable from persistent data!"},
        {"Component Categories\\" + script_, "409", "Controls safely scriptable!"},
    };
    // EXPECT rather than ASSERT, so that one wrong value does not hide the others.
    for (const auto& k : keys)
        EXPECT_EQ(store_.Default(k.path, k.name), k.value) << k.path << " " << k.name;
    // These keys are checked for presence only. The property page, by contrast, must get neither
    // categories nor a ProgID.
    EXPECT_TRUE(store_.KeyExists(ctrl_ + "\\Control"));
    EXPECT_TRUE(store_.KeyExists(ctrl_ + "\\Implemented Categories\\" + init_));
    EXPECT_TRUE(store_.KeyExists(ctrl_ + "\\Implemented Categories\\" + script_));
    EXPECT_FALSE(store_.KeyExists(page_ + "\\Implemented Categories"));
    EXPECT_FALSE(store_.KeyExists("ZEK_ROWAN.zek_rowanPropPage.1"));
    // The ProgID leads to the class.
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(u"ZEK_ROWAN.zek_rowanCtrl.1", &found), S_OK);
    EXPECT_EQ(found, CLSID_zek_rowan);

    // Unregistering is tested here because it needs the keys that the registration above has just
    // written.
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    for (const char* gone :
         {"ZEK_ROWAN.zek_rowanCtrl.1", "Interface\\{628C81C2-5AB7-4E01-8536-8A038AFF8C3E}"})
        EXPECT_FALSE(store_.KeyExists(gone)) << gone;
    EXPECT_FALSE(store_.KeyExists(ctrl_));
    EXPECT_FALSE(store_.KeyExists(page_));
    EXPECT_FALSE(store_.KeyExists(lib_));
    // The categories themselves stay.
    EXPECT_TRUE(store_.KeyExists("Component Categories\\" + init_));
    EXPECT_EQ(CLSIDFromProgID(u"ZEK_ROWAN.zek_rowanCtrl.1", &found), CO_E_CLASSSTRING);
}

TEST_F(RegistrationTest, ATypeLibraryThatCannotBeRegisteredStopsEverything) {
    // Only paths that start with "TypeLib" fail. That no class key exists afterwards shows that
    // the library is registered before the classes.
    store_.refuse = {"TypeLib"};
    EXPECT_EQ(DllRegisterServer(), SELFREG_E_TYPELIB);
    EXPECT_FALSE(store_.KeyExists(ctrl_));
    EXPECT_FALSE(store_.KeyExists(page_));
    EXPECT_FALSE(store_.KeyExists("Component Categories"));
}

TEST_F(RegistrationTest, AClassThatCannotBeRegisteredGivesTheClassCode) {
    // The library goes in, but the page's class does not. The absent category key shows that
    // categories come only after both classes.
    store_.refuse = {page_};
    EXPECT_EQ(DllRegisterServer(), SELFREG_E_CLASS);
    EXPECT_FALSE(store_.KeyExists("Component Categories"));
}

// Without a categories manager: its HRESULT, after the library and both classes went in.
TEST_F(RegistrationTest, NoCategoriesManagerGivesItsCodeAfterTheClasses) {
    automation::SetSystemClassAvailable(CLSID_StdComponentCategoriesMgr, false);
    EXPECT_EQ(DllRegisterServer(), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(store_.KeyExists(lib_ + "\\1.0"));
    EXPECT_TRUE(store_.KeyExists(ctrl_ + "\\InprocServer32"));
    EXPECT_TRUE(store_.KeyExists(page_ + "\\InprocServer32"));
    EXPECT_FALSE(store_.KeyExists("Component Categories"));
    EXPECT_FALSE(store_.KeyExists(ctrl_ + "\\Implemented Categories"));
}

// A refused category: the first failing step's HRESULT; nothing later is done.
TEST_F(RegistrationTest, AFailingCategoryStepEndsRegistrationThere) {
    // The initializing category comes first and is not covered by this prefix, so its entry under
    // the control exists. The store's ERROR_ACCESS_DENIED reaches the caller as E_ACCESSDENIED.
    store_.refuse = {"Component Categories\\" + script_};
    EXPECT_EQ(DllRegisterServer(), E_ACCESSDENIED);
    EXPECT_TRUE(store_.KeyExists(ctrl_ + "\\Implemented Categories\\" + init_));
    EXPECT_FALSE(store_.KeyExists(ctrl_ + "\\Implemented Categories\\" + script_));
}

// The first category removal fails: the second is not tried, the library and the classes are
// still unregistered, and that failure is the result.
TEST_F(RegistrationTest, AFailingFirstCategoryRemovalIsTheResult) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    std::string first = ctrl_ + "\\Implemented Categories\\" + init_;
    std::string second = ctrl_ + "\\Implemented Categories\\" + script_;
    // Set only after registration has succeeded, and the counts are cleared next, so that they
    // cover the unregistration alone.
    store_.refuse = {first};
    store_.deletions.clear();
    EXPECT_EQ(DllUnregisterServer(), E_ACCESSDENIED);
    // Repeats the folding the store applies to its deletion keys, since the store's own helper is
    // private.
    auto lower = [](std::string s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    EXPECT_EQ(store_.deletions[lower(first)], 1);
    // Indexing a map with a missing key yields 0, so a deletion that was never tried reads as 0
    // here.
    EXPECT_EQ(store_.deletions[lower(second)], 0);
    EXPECT_FALSE(store_.KeyExists(lib_));
    EXPECT_FALSE(store_.KeyExists("ZEK_ROWAN.zek_rowanCtrl.1"));
    EXPECT_FALSE(store_.KeyExists(page_));
}

TEST_F(RegistrationTest, ALongCategoryDescriptionIsCutTo127Characters) {
    std::u16string longText(200, u'd');
    // The two markers sit on either side of the cut: index 126 is the last character kept and
    // index 127 the first one dropped. The result must therefore end in 'e'.
    longText[126] = u'e';
    longText[127] = u'f';
    EXPECT_EQ(CatRegisterCategory(CATID_SafeForScripting, longText.c_str()), S_OK);
    std::string got = store_.Default("Component Categories\\" + script_, "409");
    EXPECT_EQ(got.size(), 127u);
    EXPECT_EQ(got.back(), 'e');
}

// The module may be unloaded only while nothing of it is in use and no thread of it has run.
TEST_F(RegistrationTest, TheModuleStaysOnceItsThreadsHaveStarted) {
    // This holds only if nothing earlier in the same process has created a control, because the
    // effect checked at the end of this test is not undone.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    IClassFactory* f = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_zek_rowan, IID_IClassFactory, reinterpret_cast<void**>(&f)),
              S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    // The lock is taken before the factory is released, so the next check sees the module held by
    // the lock alone.
    f->LockServer(TRUE);
    f->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    ASSERT_EQ(DllGetClassObject(CLSID_zek_rowan, IID_IClassFactory, reinterpret_cast<void**>(&f)),
              S_OK);
    // The lock is undone through a factory fetched anew, so it belongs to the module and not to
    // the reference that took it.
    f->LockServer(FALSE);
    IDispatch* ctl = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&ctl)), S_OK);
    f->Release();
    // The factory, the lock and the control are now all gone, which leaves the started thread as
    // the only reason for the S_FALSE below.
    ctl->Release();
    // The control started the timer pool's thread: the module's code is in use for good.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
}

} // namespace
