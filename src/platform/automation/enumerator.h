// An enumerator of COM's IEnumXxx shape (Next, Skip, Reset, Clone) over a copy of a list taken
// when it is made: an object of its own with its own position, holding each item while it lives
// and handing out each item held for the caller.
#pragma once

#include <atomic>
#include <new>
#include <vector>

#include "platform/automation/automation.h"

namespace automation {

// What holding an item means: a connection point is referenced, a connection its sink.
inline void HoldItem(IConnectionPoint* p) {
    p->AddRef();
}
inline void DropItem(IConnectionPoint* p) {
    p->Release();
}
inline void HoldItem(const CONNECTDATA& d) {
    d.pUnk->AddRef();
}
inline void DropItem(const CONNECTDATA& d) {
    d.pUnk->Release();
}

template <class IEnum, class Item> class Enumerator final : public IEnum {
  public:
    // A new enumerator answering to `iid` over `items`, at `position`; E_OUTOFMEMORY when it
    // cannot be made.
    static HRESULT Create(const IID& iid, const std::vector<Item>& items, ULONG position,
                          IEnum** ppEnum) {
        if (ppEnum == nullptr)
            return E_POINTER;
        *ppEnum = nullptr;
        try {
            *ppEnum = new Enumerator(iid, items, position);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, iid_)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IEnum*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    // Up to `count` items into `out`, each held for the caller; S_FALSE when fewer were left.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
        if (out == nullptr || (count > 1 && fetched == nullptr))
            return E_POINTER;
        ULONG n = 0;
        while (n < count && position_ < items_.size()) {
            out[n] = items_[position_++];
            HoldItem(out[n]);
            n++;
        }
        if (fetched != nullptr)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const size_t left = items_.size() - position_;
        if (count > left) {
            position_ = static_cast<ULONG>(items_.size());
            return S_FALSE;
        }
        position_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnum** ppEnum) override {
        return Create(iid_, items_, position_, ppEnum);
    }

  private:
    Enumerator(const IID& iid, const std::vector<Item>& items, ULONG position)
        : iid_(iid), items_(items), position_(position) {
        for (const Item& item : items_)
            HoldItem(item);
    }
    ~Enumerator() {
        for (const Item& item : items_)
            DropItem(item);
    }

    std::atomic<ULONG> refs_{1};
    IID iid_;
    std::vector<Item> items_;
    ULONG position_;
};

} // namespace automation
