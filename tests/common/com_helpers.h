// Helpers of the tests that drive COM objects, through the system's runtime on Windows and the
// automation runtime on Linux: a reference count for the test's own objects, a dispatch sink
// that records what it is sent, member lookup, VARIANT builders and the check of a connection
// point's enumerator.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/automation/automation.h"
#include "platform/automation/framework.h"

namespace comtest {

// The reference count of an object the test owns: it is never deleted through Release.
class Counted {
  public:
    virtual ~Counted() = default;
    ULONG Refs() const { return refs_; }

  protected:
    ULONG Add() { return ++refs_; }
    ULONG Drop() { return --refs_; }

  private:
    ULONG refs_ = 1;
};

// One call a sink received: the DISPID and, for a call with five arguments (OnKWELMsg), its
// type and id.
struct Event {
    DISPID id;
    LONG type;
    LONG msgId;
};

// A dispatch sink for the event interface `events`: records each call.
class EventSink final : public IDispatch, public Counted {
  public:
    explicit EventSink(const IID& events) : events_(events) {}
    std::vector<Event> events;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) ||
            IsEqualGUID(riid, events_)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        Event e{id, -1, -1};
        if (p != nullptr && p->cArgs == 5) { // the arguments come last to first
            e.type = p->rgvarg[3].lVal;
            e.msgId = p->rgvarg[2].lVal;
        }
        events.push_back(e);
        return S_OK;
    }

  private:
    IID events_;
};

// `u`'s interface `iid`, or null.
template <class T> T* As(IUnknown* u, REFIID iid) {
    T* p = nullptr;
    return SUCCEEDED(u->QueryInterface(iid, reinterpret_cast<void**>(&p))) ? p : nullptr;
}

// The DISPID of a member, DISPID_UNKNOWN when `d` does not know the name.
inline DISPID IdOf(IDispatch* d, const OLECHAR* name) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id)))
        return DISPID_UNKNOWN;
    return id;
}

inline VARIANT I4(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

// A VT_BSTR of narrow text; the caller clears it.
inline VARIANT Text(const char* narrow) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = automation::AllocBstr(narrow);
    return v;
}

// The connections `e` lists from its position on, cookie -> sink, each sink released again.
inline std::map<DWORD, IUnknown*> Listed(IEnumConnections* e) {
    std::map<DWORD, IUnknown*> out;
    for (;;) {
        CONNECTDATA got[4] = {};
        ULONG n = 0;
        const HRESULT hr = e->Next(4, got, &n);
        for (ULONG i = 0; i < n && i < 4; i++) {
            out[got[i].dwCookie] = got[i].pUnk;
            got[i].pUnk->Release();
        }
        if (hr != S_OK)
            return out;
    }
}

// Two sinks of `events` advised to `cp`: its enumerator lists both with their cookies and
// sinks, walks with Next, Skip, Reset and Clone, keeps what it listed when a sink goes, and
// holds and hands out references that all come back.
inline void ExpectEnumeratesConnections(IConnectionPoint* cp, const IID& events) {
    EventSink a(events), b(events);
    IUnknown* const ua = static_cast<IDispatch*>(&a);
    IUnknown* const ub = static_cast<IDispatch*>(&b);
    DWORD ca = 0, cb = 0;
    ASSERT_EQ(cp->Advise(ua, &ca), S_OK);
    ASSERT_EQ(cp->Advise(ub, &cb), S_OK);
    const ULONG advised = a.Refs();

    IEnumConnections* e = nullptr;
    ASSERT_EQ(cp->EnumConnections(&e), S_OK);
    ASSERT_NE(e, nullptr);
    IUnknown* same = nullptr;
    EXPECT_EQ(e->QueryInterface(IID_IEnumConnections, reinterpret_cast<void**>(&same)), S_OK);
    if (same != nullptr)
        same->Release();
    void* other = nullptr;
    EXPECT_EQ(e->QueryInterface(IID_IConnectionPoint, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // One Next asking for more than there are: both, S_FALSE, each sink held for the caller.
    CONNECTDATA got[3] = {};
    ULONG n = 99;
    EXPECT_EQ(e->Next(3, got, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ((std::map<DWORD, IUnknown*>{{got[0].dwCookie, got[0].pUnk},
                                          {got[1].dwCookie, got[1].pUnk}}),
              (std::map<DWORD, IUnknown*>{{ca, ua}, {cb, ub}}));
    EXPECT_GT(a.Refs(), advised);
    got[0].pUnk->Release();
    got[1].pUnk->Release();
    EXPECT_EQ(e->Next(1, got, &n), S_FALSE);
    EXPECT_EQ(n, 0u);

    // Reset and Skip move the position; a clone starts where its source stands.
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(1), S_OK);
    IEnumConnections* clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    CONNECTDATA one = {};
    EXPECT_EQ(e->Next(1, &one, nullptr), S_OK);
    const DWORD second = one.dwCookie;
    one.pUnk->Release();
    EXPECT_EQ(clone->Next(1, &one, nullptr), S_OK);
    EXPECT_EQ(one.dwCookie, second);
    one.pUnk->Release();
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    EXPECT_TRUE(Listed(clone).empty());
    clone->Release();

    // A sink that goes leaves an enumerator made before as it was, and is missing from a new one.
    ASSERT_EQ(cp->Unadvise(ca), S_OK);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(Listed(e), (std::map<DWORD, IUnknown*>{{ca, ua}, {cb, ub}}));
    e->Release();
    ASSERT_EQ(cp->EnumConnections(&e), S_OK);
    EXPECT_EQ(Listed(e), (std::map<DWORD, IUnknown*>{{cb, ub}}));
    e->Release();

    ASSERT_EQ(cp->Unadvise(cb), S_OK);
    ASSERT_EQ(cp->EnumConnections(&e), S_OK);
    EXPECT_EQ(Listed(e), (std::map<DWORD, IUnknown*>{}));
    e->Release();
    EXPECT_EQ(a.Refs(), 1u);
    EXPECT_EQ(b.Refs(), 1u);
}

} // namespace comtest
