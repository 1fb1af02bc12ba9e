// An enumerator over a control's connection points, an object of its own (each enumerator has
// its own position) that holds the points it lists.
#pragma once

#include <atomic>
#include <vector>

#include "platform/automation/automation.h"

class RowanEnumPoints final : public IEnumConnectionPoints {
  public:
    // A new enumerator over `points` (each held while it lives), at `position`; E_OUTOFMEMORY
    // when it cannot be made.
    static HRESULT Create(const std::vector<IConnectionPoint*>& points, ULONG position,
                          IEnumConnectionPoints** ppEnum);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, LPCONNECTIONPOINT* ppCP,
                                   ULONG* pcFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** ppEnum) override;

  private:
    RowanEnumPoints(const std::vector<IConnectionPoint*>& points, ULONG position);
    ~RowanEnumPoints();

    std::atomic<ULONG> refs_{1};
    std::vector<IConnectionPoint*> points_;
    ULONG position_;
};
