// The container's event sink: prints every event of the control as it arrives and keeps them for
// the script's waits.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/automation/automation.h"

namespace zekhost {

struct Event {
    DISPID id;
    std::string name;
    std::vector<long long> numbers; // each argument as a number (texts: 0)
    std::vector<std::string> texts; // each argument as text
    std::string line;               // "OnCallEvent(0, 24, \"\")"
};

class EventLog final : public IDispatch {
  public:
    explicit EventLog(FILE* out) : out_(out) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; } // lives on the host's stack
    HRESULT GetTypeInfoCount(UINT* n) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override;

    // The first event after the last one a wait took whose name matches and whose leading
    // arguments equal `args` (numbers, or texts for text arguments); it and those before it are
    // then taken. Null when none has arrived.
    const Event* Take(const std::string& name, const std::vector<std::string>& args);
    size_t Count() const { return events_.size(); }

  private:
    FILE* out_;
    ULONG refs_ = 1;
    std::vector<Event> events_;
    size_t taken_ = 0;
};

} // namespace zekhost
