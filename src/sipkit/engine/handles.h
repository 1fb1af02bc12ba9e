// Handles of the parts of kit objects handed to the application: messages, headers, addresses
// and bodies. A handle is a number that is never reused, tied to the stack whose lock guards the
// part and to the owner that keeps the part alive (a message, a register client, a notify).
// Every operation on a part looks its handle up and works on the part with that lock held; a
// handle whose owner is gone is refused, never followed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "sipkit/api/types.h"

namespace sipkit {

struct Stack;

enum class PartKind {
    Msg,
    Party,
    Contact,
    Address,
    Expires,
    Via,
    Allow,
    SubsState,
    Body,
    ContentType
};

// The handle of `part`, owned by `owner`: the same one each time while the owner lives. With
// a stack its lock must be held; without one (parts of no stack) a lock of their own guards
// them.
uintptr_t PartHandle(Stack* stack, const std::shared_ptr<const void>& owner, const void* part,
                     PartKind kind);

template <typename H, typename T>
H HandleOfPart(Stack* stack, const std::shared_ptr<const void>& owner, T* part, PartKind kind) {
    return part == nullptr ? nullptr : reinterpret_cast<H>(PartHandle(stack, owner, part, kind));
}

// A new part, `init`, kept in the locked owner `ref.obj`'s list and handed out as a handle in
// `*out`. RV_ERROR_INVALID_HANDLE when the owner is gone.
template <typename Ref, typename Owner, typename T, typename H>
RvStatus NewOwnedPart(const Ref& ref, std::deque<std::unique_ptr<T>> Owner::*list, PartKind kind,
                      H* out, T init) {
    if (out == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *out = nullptr;
    if (!ref.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    auto& owned = ref.obj.get()->*list;
    owned.push_back(std::make_unique<T>(std::move(init)));
    *out = HandleOfPart<H>(ref.obj->stack, ref.obj, owned.back().get(), kind);
    return RV_OK;
}

// A part reached through its handle, with its lock held while this lives; `part` is null for
// an unknown handle or a gone owner.
template <typename T> struct PartRef {
    T* part = nullptr;
    Stack* stack = nullptr;
    std::shared_ptr<const void> owner;
    std::unique_lock<std::mutex> lock;

    explicit operator bool() const { return part != nullptr; }
    // The handle of a piece of this part (same owner and lock).
    template <typename H, typename U> H Handle(U* piece, PartKind kind) const {
        return HandleOfPart<H>(stack, owner, piece, kind);
    }
};

struct FoundPart {
    void* part = nullptr;
    Stack* stack = nullptr;
    std::shared_ptr<const void> owner;
};

// Looks the handle up without locking: the part and its owner, or nothing.
FoundPart FindPart(const void* handle, PartKind kind);
std::mutex& PartLock(Stack* stack);

template <typename T> PartRef<T> LockPart(const void* handle, PartKind kind) {
    PartRef<T> ref;
    FoundPart f = FindPart(handle, kind);
    if (f.part == nullptr) {
        return ref;
    }
    ref.lock = std::unique_lock<std::mutex>(PartLock(f.stack));
    ref.part = static_cast<T*>(f.part);
    ref.stack = f.stack;
    ref.owner = std::move(f.owner);
    return ref;
}

// A part of `stack` for a caller that holds the stack's lock, kept alive by its owner while the
// result lives; null when the handle is unknown, its owner gone or it belongs elsewhere.
template <typename T>
std::shared_ptr<T> PartOfStack(const void* handle, PartKind kind, Stack* stack) {
    FoundPart f = FindPart(handle, kind);
    if (f.part == nullptr || f.stack != stack) {
        return nullptr;
    }
    return std::shared_ptr<T>(f.owner, static_cast<T*>(f.part));
}

// Drops every handle of a stack being destroyed.
void ForgetStackParts(Stack* stack);

} // namespace sipkit
