// The registry of part handles.
#include "sipkit/engine/handles.h"

#include "sipkit/stack/stack.h"

#include <map>
#include <unordered_map>
#include <utility>

namespace sipkit {

namespace {

struct Entry {
    Stack* stack = nullptr;
    const void* part = nullptr;
    PartKind kind = PartKind::Msg;
    std::weak_ptr<const void> owner;
};

std::mutex g_partsMutex; // guards the maps below
std::unordered_map<uintptr_t, Entry> g_parts;
std::map<std::pair<const void*, PartKind>, uintptr_t> g_byPart;
uintptr_t g_nextPart = 0x40000000;
size_t g_sweepAt = 256;
std::mutex g_loosePartsMutex; // guards parts of no stack

// Drops the entries whose owner is gone; amortised over the registrations (g_partsMutex held).
void SweepIfDue() {
    if (g_parts.size() < g_sweepAt) {
        return;
    }
    for (auto it = g_parts.begin(); it != g_parts.end();) {
        if (it->second.owner.expired()) {
            g_byPart.erase({it->second.part, it->second.kind});
            it = g_parts.erase(it);
        } else {
            ++it;
        }
    }
    g_sweepAt = 2 * g_parts.size() + 256;
}

} // namespace

uintptr_t PartHandle(Stack* stack, const std::shared_ptr<const void>& owner, const void* part,
                     PartKind kind) {
    std::lock_guard<std::mutex> lock(g_partsMutex);
    auto known = g_byPart.find({part, kind});
    if (known != g_byPart.end()) {
        Entry& e = g_parts[known->second];
        // The same part of the same live owner keeps its handle; memory used again by a new
        // part gets a new one.
        auto live = e.owner.lock();
        if (live && live == owner && e.stack == stack) {
            return known->second;
        }
        g_parts.erase(known->second);
        g_byPart.erase(known);
    }
    SweepIfDue();
    g_nextPart += 16;
    g_parts[g_nextPart] = Entry{stack, part, kind, owner};
    g_byPart[{part, kind}] = g_nextPart;
    return g_nextPart;
}

FoundPart FindPart(const void* handle, PartKind kind) {
    std::lock_guard<std::mutex> lock(g_partsMutex);
    auto it = g_parts.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_parts.end() || it->second.kind != kind) {
        return {};
    }
    FoundPart f;
    f.owner = it->second.owner.lock();
    if (!f.owner) {
        return {};
    }
    f.part = const_cast<void*>(it->second.part);
    f.stack = it->second.stack;
    return f;
}

std::mutex& PartLock(Stack* stack) {
    return stack != nullptr ? stack->mu : g_loosePartsMutex;
}

void ForgetStackParts(Stack* stack) {
    std::lock_guard<std::mutex> lock(g_partsMutex);
    for (auto it = g_parts.begin(); it != g_parts.end();) {
        if (it->second.stack == stack) {
            g_byPart.erase({it->second.part, it->second.kind});
            it = g_parts.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace sipkit
