/*
 * Walks a private copy of a list of connection points on behalf of a COM client. Create hands out
 * an enumerator whose single starting reference belongs to the caller; Next and Skip then move
 * position_ forward, and Clone makes an independent enumerator starting at the same position. The
 * list is fixed at construction, so only the position and the reference count change afterwards.
 */
#include "control/win32/enum_points.h"

#include <new>

RowanEnumPoints::RowanEnumPoints(const std::vector<IConnectionPoint*>& points, ULONG position)
    : points_(points), position_(position) {
    for (IConnectionPoint* p : points_)
        p->AddRef();
}

RowanEnumPoints::~RowanEnumPoints() {
    for (IConnectionPoint* p : points_)
        p->Release();
}

HRESULT RowanEnumPoints::Create(const std::vector<IConnectionPoint*>& points, ULONG position,
                                IEnumConnectionPoints** ppEnum) {
    if (ppEnum == nullptr)
        return E_POINTER;
    *ppEnum = new (std::nothrow) RowanEnumPoints(points, position);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT RowanEnumPoints::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IEnumConnectionPoints) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = static_cast<IEnumConnectionPoints*>(this);
    AddRef();
    return S_OK;
}

ULONG RowanEnumPoints::AddRef() {
    return refs_.fetch_add(1) + 1;
}

ULONG RowanEnumPoints::Release() {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT RowanEnumPoints::Next(ULONG cConnections, LPCONNECTIONPOINT* ppCP, ULONG* pcFetched) {
    // The count may be omitted for a request of at most one item, because S_OK or S_FALSE then
    // already tells the caller whether it came.
    if (ppCP == nullptr || (cConnections > 1 && pcFetched == nullptr))
        return E_POINTER;
    ULONG n = 0;
    while (n < cConnections && position_ < points_.size()) {
        ppCP[n] = points_[position_++];
        ppCP[n]->AddRef();
        n++;
    }
    if (pcFetched != nullptr)
        *pcFetched = n;
    return n == cConnections ? S_OK : S_FALSE;
}

HRESULT RowanEnumPoints::Skip(ULONG cConnections) {
    const size_t left = points_.size() - position_;
    // Comparing with the remainder avoids overflowing position_ + cConnections. With 3 points at
    // position 2, Skip(5) stops at 3 and returns S_FALSE.
    if (cConnections > left) {
        position_ = static_cast<ULONG>(points_.size());
        return S_FALSE;
    }
    position_ += cConnections;
    return S_OK;
}

HRESULT RowanEnumPoints::Reset() {
    position_ = 0;
    return S_OK;
}

HRESULT RowanEnumPoints::Clone(IEnumConnectionPoints** ppEnum) {
    return Create(points_, position_, ppEnum);
}
