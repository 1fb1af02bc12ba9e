// Helpers of the tests that drive COM objects, through the system's runtime on Windows and the
// automation runtime on Linux: a reference count for the test's own objects, a dispatch sink
// that records what it is sent, member lookup and VARIANT builders.
#pragma once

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

} // namespace comtest
