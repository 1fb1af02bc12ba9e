// The control's dispatch against direct C++ calls of the same members, and the time of an
// event from a worker thread to the container's sink against a bare post to a window.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../media/bench_ratio.h"
#include "control/control.h"
#include "control/ids.h"
#include "control/module.h"
#include "platform/automation/framework.h"
#include "platform/automation/runtime.h"
#include "sipstack/sipstack.h"

namespace {

using Clock = std::chrono::steady_clock;

// One control for the whole run, created through its factory as a container does.
struct Fixture {
    Fixture() {
        CoInitialize(nullptr);
        IClassFactory* f = nullptr;
        DllGetClassObject(CLSID_zek_rowan, IID_IClassFactory, reinterpret_cast<void**>(&f));
        f->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        f->Release();
        control = static_cast<Czek_rowanCtrl*>(dispatch);
    }
    IDispatch* dispatch = nullptr;
    Czek_rowanCtrl* control = nullptr;
};

Fixture& Control() {
    static Fixture f;
    return f;
}

void BM_InvokePropertyGet(benchmark::State& state) {
    IDispatch* d = Control().dispatch;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT r;
    for (auto _ : state) {
        d->Invoke(54, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &r, nullptr,
                  nullptr);
        benchmark::DoNotOptimize(r.lVal);
    }
}
BENCHMARK(BM_InvokePropertyGet);

void BM_DirectPropertyGet(benchmark::State& state) {
    Czek_rowanCtrl* c = Control().control;
    for (auto _ : state) {
        LONG v = c->GetiTimeOut();
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_DirectPropertyGet);

// A text member: the B2BUA address put as a BSTR through Invoke, against the setter called
// with the narrow text.
void BM_InvokeTextPut(benchmark::State& state) {
    IDispatch* d = Control().dispatch;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = automation::AllocBstr("192.168.100.200");
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p = {&v, &named, 1, 1};
    for (auto _ : state) {
        HRESULT hr = d->Invoke(16, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &p, nullptr,
                               nullptr, nullptr);
        benchmark::DoNotOptimize(hr);
    }
    VariantClear(&v);
}
BENCHMARK(BM_InvokeTextPut);

void BM_DirectTextPut(benchmark::State& state) {
    Czek_rowanCtrl* c = Control().control;
    const char* text = "192.168.100.200";
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        c->SetiB2buaIp(text);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DirectTextPut);

// A method with a BSTR argument and a result; with no device bound it returns at once, so the
// difference is the dispatch and the text's conversion.
void BM_InvokeMethodWithText(benchmark::State& state) {
    IDispatch* d = Control().dispatch;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = automation::AllocBstr("2002");
    DISPPARAMS p = {&v, nullptr, 1, 0};
    VARIANT r;
    for (auto _ : state) {
        d->Invoke(83, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
        benchmark::DoNotOptimize(r.lVal);
    }
    VariantClear(&v);
}
BENCHMARK(BM_InvokeMethodWithText);

void BM_DirectMethodWithText(benchmark::State& state) {
    Czek_rowanCtrl* c = Control().control;
    const char* text = "2002";
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        LONG r = c->K5_CALL_Connect(text);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DirectMethodWithText);

// The same against a method that does work with its text: the conference of a list of lines
// parses the list (the soft phone is closed, so it goes no further).
void BM_InvokeMethodWithList(benchmark::State& state) {
    Fixture& f = Control();
    f.control->SetiBindDeviceType(BIND_DEVICE_SOFTPHONE);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = automation::AllocBstr("1,2,3,4,5");
    DISPPARAMS p = {&v, nullptr, 1, 0};
    VARIANT r;
    for (auto _ : state) {
        f.dispatch->Invoke(88, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, &r, nullptr,
                           nullptr);
        benchmark::DoNotOptimize(r.lVal);
    }
    VariantClear(&v);
    f.control->SetiBindDeviceType(0);
}
BENCHMARK(BM_InvokeMethodWithList);

void BM_DirectMethodWithList(benchmark::State& state) {
    Czek_rowanCtrl* c = Control().control;
    c->SetiBindDeviceType(BIND_DEVICE_SOFTPHONE);
    const char* text = "1,2,3,4,5";
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        LONG r = c->K5_CALL_MakeConf(text);
        benchmark::DoNotOptimize(r);
    }
    c->SetiBindDeviceType(0);
}
BENCHMARK(BM_DirectMethodWithList);

// An event sink that notes when the event reached it.
class TimingSink final : public IDispatch {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__Dzek_rowanEvents) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        if (id == 3) {
            at = Clock::now();
            arrived = true;
        }
        return S_OK;
    }
    Clock::time_point at;
    bool arrived = false;
};

// A worker that posts when told and notes when it did.
template <typename Post> class Worker {
  public:
    explicit Worker(Post post) : post_(post), thread_([this] { Loop(); }) {}
    ~Worker() {
        stop_ = true;
        thread_.join();
    }
    void Go() { go_.store(true, std::memory_order_release); }
    Clock::time_point sent;

  private:
    void Loop() {
        while (!stop_) {
            if (!go_.exchange(false, std::memory_order_acq_rel))
                continue;
            sent = Clock::now();
            post_();
            done_.store(true, std::memory_order_release);
        }
    }

  public:
    bool Posted() { return done_.exchange(false, std::memory_order_acq_rel); }

  private:
    Post post_;
    std::atomic<bool> go_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void Report(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
}

// A line event from a worker through the control's window to the sink's OnCallEvent.
void BM_EventWorkerToSink(benchmark::State& state) {
    Fixture& f = Control();
    TimingSink sink;
    IConnectionPointContainer* cpc = nullptr;
    f.dispatch->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
    IConnectionPoint* cp = nullptr;
    cpc->FindConnectionPoint(DIID__Dzek_rowanEvents, &cp);
    DWORD cookie = 0;
    cp->Advise(&sink, &cookie);
    Worker worker([] { ZEK_SIPSTACK_PostEvent(1, CALLEV_CONNECTED, "x"); });
    std::vector<double> us;
    for (auto _ : state) {
        sink.arrived = false;
        worker.Go();
        while (!sink.arrived)
            automation::PumpThreadMessages(100);
        while (!worker.Posted()) {
        }
        double t = std::chrono::duration<double>(sink.at - worker.sent).count();
        state.SetIterationTime(t);
        us.push_back(t * 1e6);
    }
    Report(state, us);
    cp->Unadvise(cookie);
    cp->Release();
    cpc->Release();
}
BENCHMARK(BM_EventWorkerToSink)->UseManualTime()->Iterations(5000);

// The same hand-over with a bare window: a worker's post, the owner's poll and pump.
void BM_BareWindowPost(benchmark::State& state) {
    platform::MessageWindow w;
    Clock::time_point at;
    bool arrived = false;
    w.SetHandler([&](uint32_t, uintptr_t, uintptr_t) {
        at = Clock::now();
        arrived = true;
    });
    Worker worker([&] { w.Post(1, 0, 0); });
    std::vector<double> us;
    for (auto _ : state) {
        arrived = false;
        worker.Go();
        while (!arrived)
            w.WaitAndPump(100);
        while (!worker.Posted()) {
        }
        double t = std::chrono::duration<double>(at - worker.sent).count();
        state.SetIterationTime(t);
        us.push_back(t * 1e6);
    }
    Report(state, us);
}
BENCHMARK(BM_BareWindowPost)->UseManualTime()->Iterations(5000);

} // namespace

int main(int argc, char** argv) {
    return benchratio::Main(
        argc, argv,
        {{"BM_InvokePropertyGet", "BM_DirectPropertyGet", "goal: at most 3x"},
         {"BM_InvokeTextPut", "BM_DirectTextPut", "goal: at most 3x"},
         {"BM_InvokeMethodWithText", "BM_DirectMethodWithText", "goal: at most 3x"},
         {"BM_InvokeMethodWithList", "BM_DirectMethodWithList",
          "the same goal, against a method that parses its text"},
         {"BM_EventWorkerToSink/iterations:5000/manual_time",
          "BM_BareWindowPost/iterations:5000/manual_time", "goal: median at most 50 us"}});
}
