// The control object: its defaults, properties, identity and drawing, and the event bridge from
// worker threads to the container's sinks.
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "control/control.h"
#include "control/ids.h"
#include "control/module.h"
#include "control/prop_state.h"
#include "host.h"
#include "media/media.h"
#include "server/server.h"
#include "sipstack/sipstack.h"

using controltest::Arg;
using controltest::AudioLine;
using controltest::Host;
using controltest::SdpHold;
using controltest::SdpNormal;

namespace {

struct Default {
    const char* property;
    LONG number;
    const char* text; // for the text properties
};

const Default kDefaults[] = {
    {"iTimeOut", 7000, nullptr},
    {"iEncrypt", 1, nullptr},
    {"iSpeakerDeviceId", -1, nullptr},
    {"iMicDeviceId", -1, nullptr},
    {"iLocalRtpPort", 30300, nullptr},
    {"iLocalSipPort", 30280, nullptr},
    {"iB2buaPort", 5060, nullptr},
    {"iAsynFlag", 0, nullptr},
    {"iBindDeviceType", 0, nullptr},
    {"iTag", 0, nullptr},
    {"iB2buaIp", 0, ""},
    {"RegUserId", 0, ""},
    {"RegPassword", 0, ""},
};

void ExpectDefaults(Host& host) {
    for (const auto& d : kDefaults) {
        SCOPED_TRACE(d.property);
        if (d.text != nullptr)
            EXPECT_EQ(host.GetText(d.property), d.text);
        else
            EXPECT_EQ(host.GetLong(d.property), d.number);
    }
}

Czek_rowanCtrl* Object(Host& host) {
    return static_cast<Czek_rowanCtrl*>(host.Control());
}

// A fresh control reads every default; so does the next one, whatever the first was set to.
TEST(ControlTest, DefaultsAfterConstructionAndAfterASecondControl) {
    {
        Host host;
        ExpectDefaults(host);
        EXPECT_EQ(AudioLine(SdpNormal()), "m=audio 30300 RTP/AVP 8 18 0 101");
        EXPECT_EQ(AudioLine(SdpHold()), "m=audio 30300 RTP/AVP 8 18 0 101");
        EXPECT_EQ(Object(host)->m_bOpened, 0);
        EXPECT_EQ(Object(host)->m_nStackState, 0);
        for (const char* p :
             {"iTimeOut", "iEncrypt", "iMicDeviceId", "iB2buaPort", "iBindDeviceType", "iAsynFlag"})
            EXPECT_EQ(host.Put(p, Arg(3)), S_OK);
        EXPECT_EQ(host.Put("iLocalRtpPort", Arg(4000)), S_OK);
        EXPECT_EQ(host.Put("iB2buaIp", Arg("10.0.0.1")), S_OK);
        EXPECT_EQ(host.Put("RegUserId", Arg("2001")), S_OK);
        EXPECT_EQ(host.GetLong("iTimeOut"), 3);
        EXPECT_EQ(host.GetText("iB2buaIp"), "10.0.0.1");
    }
    Host second;
    ExpectDefaults(second);
    EXPECT_EQ(AudioLine(SdpNormal()), "m=audio 30300 RTP/AVP 8 18 0 101");
    // Worker threads' events reach the new control.
    std::thread([] { ZEK_SIPSTACK_PostEvent(0, CALLEV_REGISTERED, ""); }).join();
    EXPECT_TRUE(second.WaitCallEvent(CALLEV_REGISTERED));
}

// The module serves one control at a time.
TEST(ControlTest, ASecondControlWhileOneLivesIsRefused) {
    Host first;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        DllGetClassObject(CLSID_zek_rowan, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    IDispatch* second = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&second)),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(
        factory->CreateInstance(&first.sink, IID_IDispatch, reinterpret_cast<void**>(&second)),
        CLASS_E_NOAGGREGATION);
    first.Release();
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&second)),
              S_OK);
    ASSERT_NE(second, nullptr);
    second->Release();
    factory->Release();
}

TEST(ControlTest, TextPropertiesAreCutToTheirFields) {
    Host host;
    const std::string twenty = "12345678901234567890";
    const std::string sixty(60, 'u');
    EXPECT_EQ(host.Put("iB2buaIp", Arg(twenty.c_str())), S_OK);
    EXPECT_EQ(host.GetText("iB2buaIp"), twenty.substr(0, 15));
    EXPECT_EQ(host.Put("RegUserId", Arg(sixty.c_str())), S_OK);
    EXPECT_EQ(host.GetText("RegUserId"), sixty.substr(0, 47));
    // The password is kept for the digest but never read back.
    EXPECT_EQ(host.Put("RegPassword", Arg("a-password-of-25-chars!!!")), S_OK);
    EXPECT_EQ(host.GetText("RegPassword"), "");
    EXPECT_STREQ(g_callLines.regPassword, "a-password-of-25-ch");
    // Text in UTF-8 on this side, UTF-16 in the BSTR.
    EXPECT_EQ(host.Put("RegUserId", Arg("用户")), S_OK);
    EXPECT_EQ(host.GetText("RegUserId"), "用户");
    EXPECT_STREQ(g_callLines.regUserId, "用户");
}

TEST(ControlTest, NumberPropertiesStoreWhatTheyAreGiven) {
    Host host;
    EXPECT_FALSE(Object(host)->IsModified());
    EXPECT_EQ(host.Put("iTag", Arg(5)), S_OK);
    EXPECT_EQ(host.GetLong("iTag"), 0);
    EXPECT_TRUE(Object(host)->IsModified());
    EXPECT_EQ(host.Put("iBindDeviceType", Arg(7)), S_OK);
    EXPECT_EQ(host.GetLong("iBindDeviceType"), 7);
    EXPECT_EQ(platform::ControlBindDeviceType(), 7);
    EXPECT_EQ(host.Put("iAsynFlag", Arg(9)), S_OK);
    EXPECT_EQ(g_kwelClient.iAsynFlag.load(), 9);
    EXPECT_EQ(host.Put("iSpeakerDeviceId", Arg(3)), S_OK);
    EXPECT_EQ(g_speakerDeviceId, 3);
    EXPECT_EQ(host.Put("iLocalSipPort", Arg(40000)), S_OK);
    EXPECT_EQ(g_localSipPort, 40000);
    EXPECT_EQ(host.Put("iB2buaPort", Arg(5070)), S_OK);
    EXPECT_EQ(g_b2buaPort.load(), 5070);
    EXPECT_EQ(host.Put("iEncrypt", Arg(0)), S_OK);
    EXPECT_EQ(g_kwelEncrypt, 0);
}

// The RTP port goes into both SDP texts, which keep their payload list (or fall back to the
// default list when theirs holds no number).
TEST(ControlTest, TheRtpPortRebuildsBothTextsKeepingTheirList) {
    Host host;
    EXPECT_EQ(host.Put("iLocalRtpPort", Arg(41000)), S_OK);
    EXPECT_EQ(host.GetLong("iLocalRtpPort"), 41000);
    EXPECT_EQ(AudioLine(SdpNormal()), "m=audio 41000 RTP/AVP 8 18 0 101");
    EXPECT_EQ(AudioLine(SdpHold()), "m=audio 41000 RTP/AVP 8 18 0 101");
    ZEK_SDP_Rebuild("0 8");
    EXPECT_EQ(host.Put("iLocalRtpPort", Arg(41002)), S_OK);
    EXPECT_EQ(AudioLine(SdpNormal()), "m=audio 41002 RTP/AVP 0 8");
    EXPECT_EQ(AudioLine(SdpHold()), "m=audio 41002 RTP/AVP 0 8");
    EXPECT_NE(SdpHold().find("c=IN IP4 0.0.0.0"), std::string::npos);
    ZEK_SDP_Rebuild("none");
    EXPECT_EQ(host.Put("iLocalRtpPort", Arg(41004)), S_OK);
    EXPECT_EQ(AudioLine(SdpNormal()), "m=audio 41004 RTP/AVP 8 18 0 101");
}

TEST(ControlTest, IdentityDrawingAndPropertyExchange) {
    Host host;
    Czek_rowanCtrl* c = Object(host);
    IPersist* persist = nullptr;
    ASSERT_EQ(host.Control()->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)),
              S_OK);
    CLSID id{};
    EXPECT_EQ(persist->GetClassID(&id), S_OK);
    EXPECT_EQ(id, CLSID_zek_rowan);
    persist->Release();
    void* none = nullptr;
    EXPECT_EQ(host.Control()->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(c->GetMiscStatus(), 0x20191u);
    const CLSID* pages = nullptr;
    EXPECT_EQ(c->GetPropPageIDs(&pages), 1u);
    EXPECT_EQ(*pages, CLSID_zek_rowanPropPage);
    UINT count = 0;
    EXPECT_EQ(host.Control()->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    c->OnDraw(nullptr);
    EXPECT_TRUE(c->IsWindowVisible());
    int dc = 0;
    c->OnDraw(&dc);
    EXPECT_FALSE(c->IsWindowVisible());

    // Saving stores the version only; a control loaded from it keeps its defaults.
    EXPECT_EQ(host.Put("iTimeOut", Arg(1234)), S_OK);
    PropExchange saved{false, 0};
    c->DoPropExchange(&saved);
    EXPECT_EQ(saved.version, 0x10000u);
    host.Release();
    Host loaded;
    PropExchange load{true, saved.version};
    Object(loaded)->DoPropExchange(&load);
    EXPECT_EQ(Object(loaded)->LoadedVersion(), 0x10000u);
    EXPECT_EQ(loaded.GetLong("iTimeOut"), 7000);
}

// The stored form a container keeps: four bytes of the version, least significant first; a
// short one or one of another major version is refused and loads nothing.
TEST(ControlTest, StoredStateIsTheVersionAndAForeignOneIsRefused) {
    Host host;
    Czek_rowanCtrl* c = Object(host);
    BYTE bytes[kRowanStateBytes] = {};
    RowanStateBytes(SaveRowanVersion(c), bytes);
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + kRowanStateBytes),
              (std::vector<BYTE>{0x00, 0x00, 0x01, 0x00}));
    host.Release(); // one control at a time
    struct Case {
        std::vector<BYTE> stored;
        HRESULT hr;
        DWORD loaded; // the loaded version after it (0: none loaded)
    } cases[] = {
        {{0x00, 0x00, 0x01, 0x00}, S_OK, 0x10000},
        {{0x07, 0x00, 0x01, 0x00, 0xFF}, S_OK, 0x10007}, // a later minor; what follows is not read
        {{0x00, 0x00, 0x01}, E_FAIL, 0},
        {{}, E_FAIL, 0},
        {{0x00, 0x00, 0x02, 0x00}, E_FAIL, 0},
        {{0xFF, 0xFF, 0x00, 0x00}, E_FAIL, 0},
    };
    for (const Case& k : cases) {
        Host fresh;
        DWORD version = 0;
        HRESULT hr = RowanStateVersion(k.stored.data(), k.stored.size(), &version);
        if (SUCCEEDED(hr))
            hr = LoadRowanVersion(Object(fresh), version);
        EXPECT_EQ(hr, k.hr) << k.stored.size();
        EXPECT_EQ(Object(fresh)->LoadedVersion(), k.loaded) << k.stored.size();
        EXPECT_EQ(fresh.GetLong("iTimeOut"), 7000);
    }
}

TEST(ControlTest, ThePropertyPageAnswersItsClassAndCaption) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_zek_rowanPropPage, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory)),
              S_OK);
    IPersist* page = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&page)),
              S_OK);
    factory->Release();
    CLSID id{};
    EXPECT_EQ(page->GetClassID(&id), S_OK);
    EXPECT_EQ(id, CLSID_zek_rowanPropPage);
    auto* p = static_cast<Czek_rowanPropPage*>(page);
    EXPECT_STREQ(p->Caption(), "常规");
    Host host;
    EXPECT_EQ(host.Put("iTimeOut", Arg(2500)), S_OK);
    EXPECT_EQ(p->Apply(), S_OK);
    EXPECT_EQ(host.GetLong("iTimeOut"), 2500);
    page->Release();
    void* other = nullptr;
    EXPECT_EQ(DllGetClassObject(IID_IDispatch, IID_IClassFactory, &other),
              CLASS_E_CLASSNOTAVAILABLE);
}

CallEventRecord* LineRecord(int line, int event, const char* text) {
    auto* rec = new CallEventRecord{};
    rec->line = line;
    rec->event = event;
    std::snprintf(rec->text, sizeof rec->text, "%s", text);
    return rec;
}

KwelPostRecord* ServerRecord(int type, int id, const std::vector<uint8_t>& bytes) {
    auto* rec = new KwelPostRecord{};
    rec->pSocket = 77;
    rec->iMsgType = type;
    rec->iMsgID = id;
    rec->iMsgLen = static_cast<int32_t>(bytes.size());
    rec->pMsg = new uint8_t[bytes.size()];
    std::memcpy(rec->pMsg, bytes.data(), bytes.size());
    return rec;
}

// Each code fires its events from the record and frees it; an unknown code fires and frees
// nothing (the test frees that record itself, so a second free would show).
TEST(ControlTest, TheEventBridgeFiresByCodeAndFreesTheRecordOnce) {
    Host host;
    std::vector<std::string> atEvent; // what pPar and pMsg point to while the event runs
    host.sink.during = [&](const DISPPARAMS& p) {
        const auto& f = host.sink.events.back();
        if (f.id == 1)
            atEvent.push_back(reinterpret_cast<const char*>(p.rgvarg[0].ullVal));
        if (f.id == 2)
            atEvent.push_back(std::string(reinterpret_cast<const char*>(p.rgvarg[0].ullVal),
                                          static_cast<size_t>(p.rgvarg[1].lVal)));
    };
    ASSERT_TRUE(platform::PostControlEvent(CTRL_EVENT_SIP, LineRecord(2, CALLEV_CONNECTED, "hi")));
    ASSERT_TRUE(platform::PostControlEvent(CTRL_EVENT_KWEL, ServerRecord(3, 17, {'a', 'b', 'c'})));
    ASSERT_TRUE(
        platform::PostControlEvent(CTRL_EVENT_CALLCONTROL, LineRecord(4, CALLEV_ALERTING, "cc")));
    CallEventRecord* unknown[2] = {LineRecord(1, 1, "x"), LineRecord(1, 1, "y")};
    ASSERT_TRUE(platform::PostControlEvent(9999, unknown[0]));
    ASSERT_TRUE(platform::PostControlEvent(10003, unknown[1]));
    ASSERT_TRUE(host.PumpUntil([&] { return host.sink.events.size() >= 4; }));
    host.PumpFor(std::chrono::milliseconds(50));
    std::vector<std::string> got;
    for (const auto& f : host.sink.events)
        got.push_back(f.Describe());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].substr(0, 22), "OnCallEventMsg(2, 4, 0");
    EXPECT_EQ(got[1], "OnCallEvent(2, 4, \"hi\")");
    EXPECT_EQ(got[2].substr(0, 26), "OnKWELMsg(77, 3, 17, 3, 0x");
    EXPECT_EQ(got[3], "OnCallEvent(4, 3, \"cc\")");
    EXPECT_EQ(atEvent, (std::vector<std::string>{"hi", "abc"}));
    delete unknown[0];
    delete unknown[1];
}

// Records posted from a worker arrive in their order, on the container's thread only.
TEST(ControlTest, WorkerEventsArriveInOrderOnTheContainersThread) {
    Host host;
    std::vector<std::thread::id> threads;
    host.sink.during = [&](const DISPPARAMS&) { threads.push_back(std::this_thread::get_id()); };
    constexpr int kCount = 200;
    std::thread worker([] {
        for (int i = 0; i < kCount; i++)
            ZEK_SIPSTACK_PostEvent(i % 5, 100 + i, "");
    });
    ASSERT_TRUE(host.PumpUntil([&] { return host.sink.events.size() >= 2 * kCount; }));
    worker.join();
    int next = 100;
    for (const auto& f : host.sink.events) {
        if (f.id != 3)
            continue;
        EXPECT_EQ(f.args[1].lVal, next);
        next++;
    }
    EXPECT_EQ(next, 100 + kCount);
    for (auto id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

// Workers keep posting and reading the binding while the container releases the control:
// nothing reaches the control after its destructor has detached it, and every record is freed
// once (by the handler, the window's discard, or the poster whose post failed).
TEST(ControlTest, DestroyingTheControlWhileWorkersPost) {
    for (int round = 0; round < 5; round++) {
        Host host;
        EXPECT_EQ(host.Put("iBindDeviceType", Arg(2)), S_OK);
        std::atomic<bool> stop{false};
        std::atomic<int> posted{0};
        std::atomic<int> refused{0};
        auto work = [&](int kind) {
            while (!stop) {
                bool ok = false;
                if (kind == 0) {
                    ok = ZEK_SIPSTACK_PostEvent(0, CALLEV_REGISTERED, "") != 0;
                } else {
                    // The server client posts only while the binding reads as call control.
                    if (platform::ControlBindDeviceType() == 2)
                        KWEL_PostCallCtrlEvent(1, CALLEV_CONNECTED, "x");
                    uint8_t msg[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                    KWEL_PostServerMsg(5, 0, 1, sizeof msg, msg);
                    ok = g_control.load() != nullptr;
                }
                (ok ? posted : refused)++;
                // Paced like real traffic: a pump drains everything queued, so an unpaced
                // flood would keep the container inside one pump.
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        };
        std::thread a(work, 0);
        std::thread b(work, 1);
        host.PumpUntil([&] { return posted.load() > 200; });
        host.Release(); // the destructor detaches, closes and frees what is queued
        int before = refused.load();
        host.PumpUntil([&] { return refused.load() > before + 100; }, std::chrono::seconds(5));
        stop = true;
        a.join();
        b.join();
        size_t fired = host.sink.events.size();
        host.PumpFor(std::chrono::milliseconds(20));
        EXPECT_EQ(host.sink.events.size(), fired);
        EXPECT_EQ(platform::ControlBindDeviceType(), 0);
    }
}

TEST(ControlTest, SeveralSinksEachGetEveryEvent) {
    Host host;
    IConnectionPointContainer* cpc = nullptr;
    ASSERT_EQ(host.Control()->QueryInterface(IID_IConnectionPointContainer,
                                             reinterpret_cast<void**>(&cpc)),
              S_OK);
    IConnectionPoint* cp = nullptr;
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, &cp), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__Dzek_rowanEvents, &cp), S_OK);
    IID iid{};
    EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID__Dzek_rowanEvents);
    controltest::Sink second;
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(&second, &cookie), S_OK);
    EXPECT_EQ(cp->Unadvise(cookie + 100), CONNECT_E_NOCONNECTION);
    // The second sink leaves during its first event; the first sink still gets both.
    second.during = [&](const DISPPARAMS&) { cp->Unadvise(cookie); };
    ASSERT_TRUE(platform::PostControlEvent(CTRL_EVENT_CALLCONTROL, LineRecord(1, 12, "0")));
    ASSERT_TRUE(platform::PostControlEvent(CTRL_EVENT_CALLCONTROL, LineRecord(1, 14, "")));
    ASSERT_TRUE(host.PumpUntil([&] { return host.sink.events.size() >= 2; }));
    EXPECT_EQ(second.events.size(), 1u);
    EXPECT_EQ(second.refs_, 1u);
    cp->Release();
    cpc->Release();
}

} // namespace
