// The request sequence of the server methods: link and login checks, the send of one request
// with its deadline, and the wait for its answer by the wait mode.
#pragma once

#include <cstdint>
#include <functional>

#include "server/dispatch.h"
#include "system/system.h"

// Bytes of an answer that a request keeps for its caller: enough for every field a method
// reads (the conference id text ends at 125).
constexpr int KWEL_REPLY_MAX = 256;

// What a request's wait saw.
struct KwelReply {
    bool waited = false;   // the wait mode made the request wait
    bool timedOut = false; // the wait ran out or failed (not a link loss, not a failed send)
    int len = 0;           // bytes of the expected answer held in msg (at most KWEL_REPLY_MAX);
                           // 0: it has not come
    uint8_t msg[KWEL_REPLY_MAX] = {};
};

// Builds and sends one request on the given socket; gives the builder's result.
using KwelSender = std::function<int(sys_sock_t s)>;

// Whether a request on answer event `ev` waits in wait mode `mode`: never without an event,
// never in KWEL_WAIT_NEVER, only with an event of its own in KWEL_WAIT_OWN, always otherwise.
bool KWEL_WaitsInMode(int mode, int ev);

// One request of a server method, on the container's thread:
//  1. clears g_kwelAnswer; -1 without a link; -2 when `needUser` and no user is logged in;
//  2. when the mode says wait, resets the answer event `ev`;
//  3. calls `send` with the link's socket; the send's deadline is KWEL_SendDeadlineMs of the
//     client's iTimeOut (a send that misses it drops the link), and `ev` expects the answer of
//     the module and command sent; without an event (KWEL_EV_NONE) the builder's result is the
//     result;
//  4. a builder result other than 0 gives -1 at once;
//  5. waits, when the mode says so, at most iTimeOut milliseconds (-1: no limit) for an answer
//     of the expected module and command: 0 when it came, -1 when the time ran out, the wait
//     failed or the link went down; other answers on the same event do not end the wait.
//     Without a wait the result is 0.
// `reply` (may be null) receives the expected answer when it came, in the wait or, without
// one, already before the request ended; g_kwelAnswer keeps the last answer of any kind.
int KWEL_SendAndWait(int ev, bool needUser, const KwelSender& send, KwelReply* reply = nullptr);

// Wakes a waiting request so that it sees the link gone; called by the link on link-down.
void KWEL_WakeWaiter();
