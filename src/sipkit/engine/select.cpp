// The select pass and the application's timer instances.
#include "sipkit/stack/stack.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

using namespace sipkit;

namespace sipkit {
namespace {

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Longest wait of one pass; a pass with nothing to do simply returns.
constexpr int64_t kMaxWaitMs = 5000;
// Datagrams handled per pass and stack, so timers and reports are never starved.
constexpr int kMaxDatagramsPerPass = 64;

struct TimerNode {
    enum class State { Armed, Fired };
    State state = State::Armed;
    TIMER_Callback callback = nullptr;
    RvUint32 context = 0;
    int64_t due = 0;
    RvThreadId thread = 0;
};

struct TimerInstance {
    Stack* stack = nullptr;
    int capacity = 0;
    bool ready = false;
    std::map<uintptr_t, TimerNode> nodes;
};

// Timer instances and nodes are few; one mutex serves them all.
std::mutex g_timerMutex;
std::vector<TimerInstance*> g_instances;
std::map<uintptr_t, TimerInstance*> g_nodeOwner;
uintptr_t g_nextNode = 0x20000;

bool InstanceLive(TimerInstance* t) {
    return std::find(g_instances.begin(), g_instances.end(), t) != g_instances.end();
}

// Earliest armed timer of the thread on the stack's instances (g_timerMutex held).
std::optional<int64_t> NextAppTimer(Stack* s, RvThreadId me) {
    std::optional<int64_t> best;
    for (TimerInstance* t : g_instances) {
        if (t->stack != s) {
            continue;
        }
        for (auto& [h, n] : t->nodes) {
            if (n.state == TimerNode::State::Armed && n.thread == me && (!best || n.due < *best)) {
                best = n.due;
            }
        }
    }
    return best;
}

struct DueTimer {
    TIMER_Callback callback;
    uintptr_t handle;
    RvUint32 context;
    int64_t due;
};

std::vector<DueTimer> TakeAppTimers(Stack* s, RvThreadId me, int64_t now) {
    std::vector<DueTimer> out;
    std::lock_guard<std::mutex> lock(g_timerMutex);
    for (TimerInstance* t : g_instances) {
        if (t->stack != s) {
            continue;
        }
        for (auto& [h, n] : t->nodes) {
            if (n.state == TimerNode::State::Armed && n.thread == me && n.due <= now) {
                n.state = TimerNode::State::Fired;
                out.push_back(DueTimer{n.callback, h, n.context, n.due});
            }
        }
    }
    std::sort(out.begin(), out.end(),
              [](const DueTimer& a, const DueTimer& b) { return a.due < b.due; });
    return out;
}

void RunPass(Stack* s, RvThreadId me) {
    s->wake.Drain();
    std::deque<std::function<void()>> reports;
    std::vector<std::string> logs;
    RvSipPrintLogEntryEv print = nullptr;
    void* logContext = nullptr;
    {
        std::lock_guard<std::mutex> lock(s->mu);
        std::string data;
        sockaddr_in from{};
        for (int i = 0; i < kMaxDatagramsPerPass && s->udp.Receive(data, from); ++i) {
            s->OnDatagram(data, from);
        }
        // Timers that callbacks arm for "now" run in the next pass.
        for (auto& fn : s->timers.TakeDue(s->now())) {
            fn();
        }
        reports.swap(s->reports);
        logs.swap(s->logLines);
        print = s->cfg.pfnPrintLogEntryEvHandler;
        logContext = s->cfg.logContext;
    }
    for (const auto& line : logs) {
        if (print != nullptr) {
            print(logContext, RVSIP_LOG_FILTER_DEBUG, line.c_str());
        }
    }
    for (const DueTimer& t : TakeAppTimers(s, me, SteadyMs())) {
        if (t.callback != nullptr) {
            t.callback(reinterpret_cast<TIMER_NodeHandle>(t.handle), t.context);
        }
    }
    for (auto& report : reports) {
        report();
    }
}

} // namespace

void DetachTimers(Stack* s) {
    std::lock_guard<std::mutex> lock(g_timerMutex);
    for (TimerInstance* t : g_instances) {
        if (t->stack == s) {
            t->stack = nullptr;
            t->ready = false;
        }
    }
}

} // namespace sipkit

extern "C" {

RvThreadId RvThreadCurrentId(void) {
    static std::atomic<RvThreadId> next{1};
    thread_local RvThreadId id = next.fetch_add(1);
    return id;
}

RvStatus SELI_Select(void) {
    RvThreadId me = RvThreadCurrentId();
    std::vector<Stack*> stacks = StacksOfThread(me);
    if (stacks.empty()) {
        return RV_ERROR_UNKNOWN;
    }
    int64_t now = SteadyMs();
    int64_t wait = kMaxWaitMs;
    std::vector<pollfd> fds;
    for (Stack* s : stacks) {
        {
            std::lock_guard<std::mutex> lock(s->mu);
            if (!s->reports.empty()) {
                wait = 0;
            }
            if (auto due = s->timers.NextDue()) {
                wait = std::min(wait, *due - s->now());
            }
        }
        {
            std::lock_guard<std::mutex> lock(g_timerMutex);
            if (auto due = NextAppTimer(s, me)) {
                wait = std::min(wait, *due - now);
            }
        }
        fds.push_back(port::PollIn(s->udp.Fd()));
        fds.push_back(port::PollIn(s->wake.Fd()));
    }
    wait = std::max<int64_t>(wait, 0);
    int rc = port::Poll(fds.data(), fds.size(), static_cast<int>(wait));
    if (rc < 0 && errno != EINTR) {
        return RV_ERROR_UNKNOWN;
    }
    for (Stack* s : stacks) {
        RunPass(s, me);
    }
    return RV_OK;
}

TIMER_Handle TIMER_Construct(RV_LOG_Handle hLog) {
    Stack* s = StackOf(hLog);
    if (s == nullptr) {
        return nullptr;
    }
    auto* t = new TimerInstance();
    std::lock_guard<std::mutex> lock(g_timerMutex);
    g_instances.push_back(t);
    return reinterpret_cast<TIMER_Handle>(t);
}

RvStatus TIMER_AttachToSeli(TIMER_Handle hTimer, SELI_Handle hSeli) {
    Stack* s = StackOf(hSeli);
    std::lock_guard<std::mutex> lock(g_timerMutex);
    auto* t = reinterpret_cast<TimerInstance*>(hTimer);
    if (!InstanceLive(t) || s == nullptr) {
        return RV_ERROR_INVALID_HANDLE;
    }
    t->stack = s;
    return RV_OK;
}

RvStatus TIMER_SetConfig(TIMER_Handle hTimer, RvInt32 maxTimers, RvInt32 numThreads) {
    std::lock_guard<std::mutex> lock(g_timerMutex);
    auto* t = reinterpret_cast<TimerInstance*>(hTimer);
    if (!InstanceLive(t)) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (maxTimers <= 0 || numThreads != 1) {
        return RV_ERROR_BADPARAM;
    }
    t->capacity = maxTimers;
    return RV_OK;
}

RvStatus TIMER_Init(TIMER_Handle hTimer) {
    std::lock_guard<std::mutex> lock(g_timerMutex);
    auto* t = reinterpret_cast<TimerInstance*>(hTimer);
    if (!InstanceLive(t)) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (t->stack == nullptr || t->capacity <= 0) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    t->ready = true;
    return RV_OK;
}

TIMER_NodeHandle TIMER_SetOnThread(TIMER_Handle hTimer, TIMER_Callback callback, RvUint32 context,
                                   RvInt32 delayMs, RvThreadId thread) {
    Stack* stack = nullptr;
    uintptr_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(g_timerMutex);
        auto* t = reinterpret_cast<TimerInstance*>(hTimer);
        if (!InstanceLive(t) || !t->ready || callback == nullptr ||
            t->nodes.size() >= static_cast<size_t>(t->capacity)) {
            return nullptr;
        }
        TimerNode n;
        n.callback = callback;
        n.context = context;
        n.due = SteadyMs() + std::max<RvInt32>(delayMs, 0);
        n.thread = thread;
        g_nextNode += 16;
        handle = g_nextNode;
        t->nodes[handle] = n;
        g_nodeOwner[handle] = t;
        stack = t->stack;
    }
    // The owner thread may sit in select with a later deadline.
    if (stack != nullptr && thread != RvThreadCurrentId()) {
        stack->Wake();
    }
    return reinterpret_cast<TIMER_NodeHandle>(handle);
}

void TIMER_Release(TIMER_NodeHandle hNode) {
    std::lock_guard<std::mutex> lock(g_timerMutex);
    auto it = g_nodeOwner.find(reinterpret_cast<uintptr_t>(hNode));
    if (it == g_nodeOwner.end()) {
        return;
    }
    it->second->nodes.erase(it->first);
    g_nodeOwner.erase(it);
}

void TIMER_Destruct(TIMER_Handle hTimer) {
    std::lock_guard<std::mutex> lock(g_timerMutex);
    auto* t = reinterpret_cast<TimerInstance*>(hTimer);
    if (!InstanceLive(t)) {
        return;
    }
    for (auto& [h, n] : t->nodes) {
        g_nodeOwner.erase(h);
    }
    g_instances.erase(std::find(g_instances.begin(), g_instances.end(), t));
    delete t;
}

} // extern "C"
