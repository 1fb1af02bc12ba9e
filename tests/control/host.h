// A container for the control in tests: creates it through the module's class factory, calls
// members by name through IDispatch, and keeps every event its sink receives.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/automation/automation.h"

namespace controltest {

// An argument of a call: a VARIANT the caller owns (a BSTR is freed with it).
struct Arg {
    Arg(LONG v);
    Arg(const char* text);       // a BSTR
    static Arg Ref(char* bytes); // by reference, as char* parameters take it
    static Arg Ref(LONG* values);
    static Arg Of(const VARIANT& v); // copied
    Arg(const Arg& other);
    Arg& operator=(const Arg&) = delete;
    ~Arg();
    VARIANT v;

  private:
    Arg() = default;
};

// One event as the sink received it; a BSTR argument is kept as narrow text.
struct Fired {
    DISPID id;
    std::vector<VARIANT> args;      // first to last; BSTRs replaced by VT_EMPTY
    std::vector<std::string> texts; // the narrow text of each BSTR argument, "" otherwise
    std::string Describe() const;   // "OnCallEvent(0, 24, \"\")"
};

// An event sink: IDispatch that records every call.
class Sink final : public IDispatch {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; } // owned by the test
    HRESULT GetTypeInfoCount(UINT* n) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override;

    std::vector<Fired> events;
    // Runs inside each event call, after it is recorded (a test looks at the record then).
    std::function<void(const DISPPARAMS&)> during;
    ULONG refs_ = 1;
};

class Host {
  public:
    // CoInitialize, then the control from the module's factory; `advise` connects the sink.
    explicit Host(bool advise = true);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    IDispatch* Control() const { return control_; }
    // DISPID of a name, DISPID_UNKNOWN when none.
    DISPID Id(const char* name) const;
    // Calls a method with its arguments first to last; *result receives the result.
    HRESULT Call(const char* name, std::vector<Arg> args, VARIANT* result = nullptr,
                 UINT* argErr = nullptr);
    // The LONG result of a method that must succeed.
    LONG CallLong(const char* name, std::vector<Arg> args = {});
    HRESULT Get(const char* name, VARIANT* value);
    LONG GetLong(const char* name);
    std::string GetText(const char* name);
    HRESULT Put(const char* name, const Arg& value);

    // Pumps the thread's windows until `cond` holds, at most `timeout`.
    bool PumpUntil(const std::function<bool()>& cond,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void PumpFor(std::chrono::milliseconds ms);
    // Events of the sink with that DISPID, and how many OnCallEvent carried `event`.
    size_t CountCallEvent(LONG event) const;
    bool WaitCallEvent(LONG event, size_t count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Releases the control now (the destructor does it otherwise).
    void Release();

    Sink sink;

  private:
    IDispatch* control_ = nullptr;
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
};

std::u16string Wide(const std::string& s);
// The "m=audio" line of an SDP text (without its line end), and the two offer texts now.
std::string AudioLine(const std::string& sdp);
std::string SdpNormal();
std::string SdpHold();
std::string Narrow(BSTR b);

} // namespace controltest
