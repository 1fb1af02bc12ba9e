/*
 * Drives the control in-process through its COM interfaces, as an automation container would. The
 * constructor gets a class factory from DllGetClassObject, creates the control and, if asked,
 * connects the sink to its event connection point. Calls by name resolve a DISPID first and then
 * go through Invoke, with arguments turned into the reversed order that DISPPARAMS uses. Events
 * arrive in Sink::Invoke, which appends them to sink.events; the wait helpers pump the thread's
 * messages and look at that record again.
 */
#include "host.h"

#include <cstdio>
#include <gtest/gtest.h>

#include "control/ids.h"
#include "control/module.h"
#include "platform/automation/framework.h"
#include "platform/automation/runtime.h"
#include "sipstack/sipstack.h"

namespace controltest {

std::u16string Wide(const std::string& s) {
    std::u16string w(s.size() + 1, u'\0');
    // A length of -1 makes the count include the terminator, hence the extra element: "Hold" gives
    // n = 5 and a text of 4. On failure n is 0 and the result is empty.
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return w;
}

std::string AudioLine(const std::string& sdp) {
    size_t m = sdp.find("m=audio");
    if (m == std::string::npos)
        return "";
    size_t end = sdp.find_first_of("\r\n", m);
    // Without a line end after the match, npos as the length takes the rest of the text.
    return sdp.substr(m, end == std::string::npos ? end : end - m);
}

std::string SdpNormal() {
    char buf[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyNormal(buf);
    // Ends the text inside the buffer even if the copy filled every byte.
    buf[ZEK_SDP_TEXT_SIZE - 1] = '\0';
    return buf;
}

std::string SdpHold() {
    char buf[ZEK_SDP_TEXT_SIZE];
    ZEK_SDP_CopyHold(buf);
    buf[ZEK_SDP_TEXT_SIZE - 1] = '\0';
    return buf;
}

std::string Narrow(BSTR b) {
    return automation::NarrowText(b);
}

Arg::Arg(LONG value) {
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
}

Arg::Arg(const char* text) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = automation::AllocBstr(text);
}

Arg Arg::Ref(char* bytes) {
    Arg a;
    VariantInit(&a.v);
    // Only the pointer is kept, so the caller's buffer must outlive the call; what is written
    // through it lands there.
    a.v.vt = VT_BYREF | VT_I1;
    a.v.pcVal = bytes;
    return a;
}

Arg Arg::Ref(LONG* values) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_BYREF | VT_I4;
    a.v.plVal = values;
    return a;
}

Arg Arg::Of(const VARIANT& value) {
    Arg a;
    VariantInit(&a.v);
    VariantCopy(&a.v, &value);
    return a;
}

Arg::Arg(const Arg& other) {
    VariantInit(&v);
    // A by-reference copy points to the same caller storage. Other values go through VariantCopy,
    // which duplicates a BSTR, so each destructor frees its own.
    if ((other.v.vt & VT_BYREF) != 0)
        v = other.v;
    else
        VariantCopy(&v, &other.v);
}

Arg::~Arg() {
    if ((v.vt & VT_BYREF) == 0)
        VariantClear(&v);
}

std::string Fired::Describe() const {
    static const char* kNames[] = {"?", "OnCallEventMsg", "OnKWELMsg", "OnCallEvent"};
    std::string s = (id >= 1 && id <= 3) ? kNames[id] : "?";
    s += "(";
    for (size_t i = 0; i < args.size(); i++) {
        if (i > 0)
            s += ", ";
        const VARIANT& a = args[i];
        // A BSTR was stored as VT_EMPTY, so an empty one still prints as a pair of quotes.
        if (texts[i].size() > 0 || a.vt == VT_EMPTY)
            s += "\"" + texts[i] + "\"";
        else if (a.vt == VT_I4)
            s += std::to_string(a.lVal);
        else if (a.vt == VT_UI4)
            s += std::to_string(a.ulVal);
        else {
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(a.ullVal));
            s += hex;
        }
    }
    return s + ")";
}

HRESULT Sink::QueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__Dzek_rowanEvents) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT Sink::GetTypeInfoCount(UINT* n) {
    *n = 0;
    return S_OK;
}

HRESULT Sink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                     UINT*) {
    Fired f;
    f.id = id;
    for (UINT i = 0; i < params->cArgs; i++) {
        // rgvarg holds the last argument first: with three arguments, indexes 2, 1, 0 are read,
        // which restores the declared order.
        VARIANT a = params->rgvarg[params->cArgs - 1 - i];
        std::string text;
        if (a.vt == VT_BSTR) {
            text = Narrow(a.bstrVal);
            // Resets only the local copy. The BSTR still belongs to the caller, and the record
            // must not keep its pointer past this call.
            VariantInit(&a);
        }
        f.args.push_back(a);
        f.texts.push_back(text);
    }
    events.push_back(f);
    // The callback gets the original parameters, still in reversed order.
    if (during)
        during(*params);
    return S_OK;
}

Host::Host(bool advise) {
    CoInitialize(nullptr);
    IClassFactory* factory = nullptr;
    EXPECT_EQ(
        DllGetClassObject(CLSID_zek_rowan, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    if (factory == nullptr)
        return;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control_)),
              S_OK);
    factory->Release();
    if (control_ == nullptr || !advise)
        return;
    IConnectionPointContainer* cpc = nullptr;
    control_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
    EXPECT_NE(cpc, nullptr);
    if (cpc == nullptr)
        return;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__Dzek_rowanEvents, &point_), S_OK);
    // point_ holds its own reference, so the container is no longer needed.
    cpc->Release();
    if (point_ != nullptr) {
        EXPECT_EQ(point_->Advise(&sink, &cookie_), S_OK);
    }
}

Host::~Host() {
    // Interface pointers must be given up while COM is still initialized on this thread.
    Release();
    CoUninitialize();
}

void Host::Release() {
    // Disconnects the sink before dropping the control. The nulled pointers make a second call
    // harmless, as when the destructor follows an explicit Release; calls by name need control_
    // and cannot follow.
    if (point_ != nullptr) {
        point_->Unadvise(cookie_);
        point_->Release();
        point_ = nullptr;
    }
    if (control_ != nullptr) {
        control_->Release();
        control_ = nullptr;
    }
}

DISPID Host::Id(const char* name) const {
    std::u16string w = Wide(name);
    LPOLESTR names[1] = {w.data()};
    DISPID id = DISPID_UNKNOWN;
    control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

HRESULT Host::Call(const char* name, std::vector<Arg> args, VARIANT* result, UINT* argErr) {
    DISPID id = Id(name);
    // These are shallow copies; args keeps ownership of any BSTR until Invoke has returned. By
    // IDispatch convention argErr is an index into this reversed array, so the first of two
    // arguments is 1.
    std::vector<VARIANT> rev;
    for (size_t i = args.size(); i > 0; i--)
        rev.push_back(args[i - 1].v);
    DISPPARAMS p = {rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
    return control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, result, nullptr,
                            argErr);
}

LONG Host::CallLong(const char* name, std::vector<Arg> args) {
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = Call(name, std::move(args), &r);
    EXPECT_EQ(hr, S_OK) << name;
    EXPECT_EQ(r.vt, VT_I4) << name;
    LONG v = r.lVal;
    VariantClear(&r);
    return v;
}

HRESULT Host::Get(const char* name, VARIANT* value) {
    DISPPARAMS p = {nullptr, nullptr, 0, 0};
    return control_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &p,
                            value, nullptr, nullptr);
}

LONG Host::GetLong(const char* name) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Get(name, &r), S_OK) << name;
    VARIANT l;
    VariantInit(&l);
    // Accepts any type that converts to a LONG; a VT_BOOL true comes out as -1.
    EXPECT_EQ(VariantChangeType(&l, &r, 0, VT_I4), S_OK) << name;
    VariantClear(&r);
    return l.lVal;
}

std::string Host::GetText(const char* name) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Get(name, &r), S_OK) << name;
    EXPECT_EQ(r.vt, VT_BSTR) << name;
    std::string s = r.vt == VT_BSTR ? Narrow(r.bstrVal) : "";
    VariantClear(&r);
    return s;
}

HRESULT Host::Put(const char* name, const Arg& value) {
    VARIANT v = value.v;
    // A property put passes its value as a named argument with this DISPID, so both counts are 1.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p = {&v, &named, 1, 1};
    return control_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &p,
                            nullptr, nullptr, nullptr);
}

bool Host::PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the time, so one that already holds succeeds even with a zero
    // timeout. Pumping goes in slices of at most 50 ms: with 120 ms left, 50 is passed, then the
    // condition is tested again.
    while (!cond()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        automation::PumpThreadMessages(
            static_cast<uint32_t>(left.count() < 50 ? left.count() : 50));
    }
    return true;
}

void Host::PumpFor(std::chrono::milliseconds ms) {
    // The time is a lower bound, since the last slice may run past it.
    auto end = std::chrono::steady_clock::now() + ms;
    while (std::chrono::steady_clock::now() < end)
        automation::PumpThreadMessages(20);
}

size_t Host::CountCallEvent(LONG event) const {
    size_t n = 0;
    // Counts over the whole record, so waiting for a second occurrence of an event needs a count
    // of 2, not 1.
    for (const auto& f : sink.events)
        n += (f.id == 3 && f.args.size() == 3 && f.args[1].lVal == event) ? 1 : 0;
    return n;
}

bool Host::WaitCallEvent(LONG event, size_t count, std::chrono::milliseconds timeout) {
    return PumpUntil([&] { return CountCallEvent(event) >= count; }, timeout);
}

} // namespace controltest
