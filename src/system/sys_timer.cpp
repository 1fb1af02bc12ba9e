// Timer pool: one tick thread with a 100 ms resolution over a delta-encoded active list.
// Nodes come from a fixed object pool. A tick takes each due node off the active list and runs
// its callback with the list's mutex released, so a callback may start and stop timers (its own
// included) and a start or stop on another thread never waits for a callback.
#include "system/sys_list.h"
#include "system/sys_objpool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

constexpr int kTickMs = 100;

ObjPool* g_timerPool = nullptr;
SysList g_timerActive;
SysList g_timerIdle;
SysThread* g_timerThread = nullptr;
std::atomic<unsigned char> g_timerStop{0};
std::atomic<int> g_timerManual{0};

// One tick at a time: the tick thread's and a manual caller's.
std::mutex g_timerTickLock;
// The node whose callback runs, null between callbacks; written under the active mutex and
// g_timerFiringLock, waited for by a stop from another thread.
std::mutex g_timerFiringLock;
std::condition_variable g_timerFiringDone;
TimerNode* g_timerFiring = nullptr;
// True on a thread while it runs a callback of the pool.
thread_local bool t_inTimerCallback = false;

TimerNode* AsTimer(SysListNode* n) {
    return reinterpret_cast<TimerNode*>(n);
}

// Inserts by expiry; equal expiries keep their insertion order. Caller holds the active mutex.
void sys_timer_insert(TimerNode* node) {
    SysList* list = &g_timerActive;
    int p = node->periodMs;
    if (!list->head) {
        node->delta = p;
        sys_list_push_front(list, &node->link);
    } else if (p < AsTimer(list->head)->delta) {
        node->delta = p;
        AsTimer(list->head)->delta -= p;
        sys_list_push_front(list, &node->link);
    } else {
        int remaining = p;
        SysListNode* cur = list->head;
        while (true) {
            remaining -= AsTimer(cur)->delta;
            if (!cur->next)
                break;
            if (remaining < AsTimer(cur->next)->delta) {
                AsTimer(cur->next)->delta -= remaining;
                break;
            }
            cur = cur->next;
        }
        node->delta = remaining;
        sys_list_insert_after(list, &node->link, cur);
    }
    node->idle = 0;
    node->state = TIMER_ACTIVE;
}

void Park(TimerNode* node) {
    sys_list_push_back_locked(&g_timerIdle, &node->link);
    node->idle = 1;
    node->state = TIMER_PARKED;
}

unsigned sys_timer_thread(void* /*arg*/) {
    while (!g_timerStop.load()) {
        sys_sleep_us(kTickMs * 1000);
        if (!g_timerManual.load())
            sys_timer_tick();
    }
    return 0;
}

// Records the node whose callback runs (null: none); caller holds the active mutex.
void SetFiring(TimerNode* node) {
    {
        std::lock_guard<std::mutex> lock(g_timerFiringLock);
        g_timerFiring = node;
    }
    if (node == nullptr)
        g_timerFiringDone.notify_all();
}

} // namespace

int sys_timer_init(int n) {
    if (g_timerPool)
        return -1;
    g_timerPool = sys_objpool_create(n, sizeof(TimerNode), "Timer pool");
    if (!g_timerPool)
        return -1;
    if (sys_list_init(&g_timerIdle) != 0 || sys_list_init(&g_timerActive) != 0)
        return -1;
    g_timerStop.store(0);
    g_timerThread = sys_thread_create(0, sys_timer_thread, nullptr);
    return g_timerThread ? 0 : -1;
}

TimerNode* sys_timer_start(int periodMs, SysTimerCallback cb, void* context, unsigned char activate,
                           unsigned char periodic) {
    // No tick thread, no timers; a period of 0 or less would fire without end within a tick.
    if (!g_timerPool || !g_timerThread || periodMs <= 0)
        return nullptr;
    auto* node = static_cast<TimerNode*>(sys_get_obj(g_timerPool));
    if (!node)
        return nullptr;
    node->periodMs = periodMs;
    node->callback = cb;
    node->context = context;
    node->periodic = periodic;
    if (activate) {
        sys_mutex_lock(g_timerActive.mutex);
        sys_timer_insert(node);
        sys_mutex_unlock(g_timerActive.mutex);
    } else {
        Park(node);
    }
    return node;
}

void sys_timer_stop(TimerNode* node) {
    if (!g_timerPool || !node)
        return;
    sys_mutex_lock(g_timerActive.mutex);
    if (node->state == TIMER_FREE) {
        sys_mutex_unlock(g_timerActive.mutex);
        return;
    }
    if (node->state == TIMER_FIRING || node->state == TIMER_STOPPED) {
        // Its callback runs: the tick gives the node back once the callback has returned. A
        // stop from another thread waits for that; one from a callback cannot.
        node->state = TIMER_STOPPED;
        sys_mutex_unlock(g_timerActive.mutex);
        if (!t_inTimerCallback) {
            std::unique_lock<std::mutex> lock(g_timerFiringLock);
            g_timerFiringDone.wait(lock, [node] { return g_timerFiring != node; });
        }
        return;
    }
    if (node->state == TIMER_PARKED) {
        sys_list_remove_locked(&g_timerIdle, &node->link);
    } else {
        if (node->link.next)
            AsTimer(node->link.next)->delta += node->delta;
        sys_list_remove(&g_timerActive, &node->link);
    }
    node->state = TIMER_FREE;
    sys_mutex_unlock(g_timerActive.mutex);
    sys_free_obj(g_timerPool, node);
}

void sys_timer_tick() {
    if (!g_timerPool)
        return;
    std::lock_guard<std::mutex> tick(g_timerTickLock);
    sys_mutex_lock(g_timerActive.mutex);
    SysList* list = &g_timerActive;
    if (list->head) {
        AsTimer(list->head)->delta -= kTickMs;
        while (list->head && AsTimer(list->head)->delta <= 0) {
            TimerNode* node = AsTimer(list->head);
            // Off the list before its callback runs: the overshoot carries over, so a successor
            // that was due within the same 100 ms fires in this tick too.
            if (node->link.next)
                AsTimer(node->link.next)->delta += node->delta;
            sys_list_remove(list, &node->link);
            node->state = TIMER_FIRING;
            SetFiring(node);
            sys_mutex_unlock(g_timerActive.mutex);
            if (node->callback) {
                t_inTimerCallback = true;
                node->callback(node->context);
                t_inTimerCallback = false;
            }
            sys_mutex_lock(g_timerActive.mutex);
            if (node->state == TIMER_STOPPED) {
                node->state = TIMER_FREE;
                sys_mutex_unlock(g_timerActive.mutex);
                sys_free_obj(g_timerPool, node);
                sys_mutex_lock(g_timerActive.mutex);
            } else if (node->periodic) {
                sys_timer_insert(node);
            } else {
                Park(node);
            }
            SetFiring(nullptr);
        }
    }
    sys_mutex_unlock(g_timerActive.mutex);
}

void sys_timer_set_manual(int manual) {
    g_timerManual.store(manual);
}
