// Intrusive doubly linked list with its own mutex, and the timer pool built on it.
#pragma once

#include "system/sys_os.h"

// A node is any record whose first two fields are these links.
struct SysListNode {
    SysListNode* next;
    SysListNode* prev;
};

struct SysList {
    SysMutex* mutex;
    int count;
    SysListNode* head;
    SysListNode* tail;
};

int sys_list_init(SysList* list);
void sys_list_insert_after(SysList* list, SysListNode* node, SysListNode* after);
void sys_list_push_back(SysList* list, SysListNode* node);
void sys_list_push_front(SysList* list, SysListNode* node);
SysListNode* sys_list_remove(SysList* list, SysListNode* node);
void sys_list_push_back_locked(SysList* list, SysListNode* node);
void sys_list_remove_locked(SysList* list, SysListNode* node);

typedef void (*SysTimerCallback)(void* context);

enum TimerState : unsigned char {
    TIMER_FREE = 0,    // in the pool
    TIMER_ACTIVE = 1,  // in the active list
    TIMER_PARKED = 2,  // in the idle list
    TIMER_FIRING = 3,  // its callback runs; in neither list
    TIMER_STOPPED = 4, // stopped while its callback runs; the tick frees it afterwards
};

struct TimerNode {
    SysListNode link; // next, prev
    int periodMs;
    int delta;
    unsigned char periodic;
    unsigned char idle;
    unsigned char state; // TimerState: guards against stopping a node twice
    void* context;
    SysTimerCallback callback;
};

// The timer pool: one tick thread every 100 ms. Callbacks run on the tick thread one at a time,
// with the pool's locks released: a callback may start and stop timers, its own included, and a
// start or stop on another thread does not wait for the tick. A stop from another thread of a
// timer whose callback runs returns once that callback has returned (so the caller must not
// hold a lock the callback takes); a callback that stops its own timer returns at once, and the
// node goes back to the pool when the callback ends. A slow callback still delays the timers
// due after it.
int sys_timer_init(int n);
TimerNode* sys_timer_start(int periodMs, SysTimerCallback cb, void* context, unsigned char activate,
                           unsigned char periodic);
void sys_timer_stop(TimerNode* node);

// One 100 ms tick; run by the tick thread.
void sys_timer_tick();
// Test seam: with manual set, the tick thread keeps running but leaves the ticks to the caller
// of sys_timer_tick().
void sys_timer_set_manual(int manual);
