// The request sequence of the server methods and the wait for the expected answer.
#include "server/wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "server/framing.h"
#include "server/link.h"

namespace {

// The event a request waits on, for the link-down to wake it.
std::atomic<platform::Event*> g_kwelWaiting{nullptr};

// Waits on `e` until the expected answer is on `ev`, the time runs out, or the link `s` is gone.
int WaitExpected(int ev, platform::Event* e, sys_sock_t s, uint32_t timeOut, KwelReply* reply) {
    using Clock = std::chrono::steady_clock;
    bool forever = timeOut == platform::kInfinite;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeOut);
    // Published before the link is tested: a link-down after the test finds the waiter.
    g_kwelWaiting.store(e);
    int result = -1;
    for (;;) {
        if (g_kwelClient.iSocket.load() != s) {
            break; // the link went down
        }
        uint32_t left = platform::kInfinite;
        if (!forever) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            left = static_cast<uint32_t>(std::max<long long>(ms.count(), 0));
        }
        if (platform::WaitFor(e, left) != platform::WaitResult::Signalled) {
            reply->timedOut = true;
            break;
        }
        int n = KWEL_TakeExpected(ev, reply->msg, KWEL_REPLY_MAX);
        if (n > 0) {
            reply->len = std::min(n, KWEL_REPLY_MAX);
            result = 0;
            break;
        }
        // Another answer on the same event, or the link-down's wake-up: look again.
    }
    g_kwelWaiting.store(nullptr);
    return result;
}

} // namespace

bool KWEL_WaitsInMode(int mode, int ev) {
    if (ev < 0 || ev >= KWEL_EV_COUNT || mode == KWEL_WAIT_NEVER) {
        return false;
    }
    return mode != KWEL_WAIT_OWN || ev != KWEL_EV_COMMON;
}

int KWEL_SendAndWait(int ev, bool needUser, const KwelSender& send, KwelReply* reply) {
    KwelReply local;
    KwelReply* r = reply != nullptr ? reply : &local;
    *r = KwelReply{};
    KWEL_ClearAnswer(g_kwelAnswer);
    sys_sock_t s = g_kwelClient.iSocket.load();
    if (s == SYS_INVALID_SOCKET) {
        return -1;
    }
    if (needUser && g_kwelUser[0] == '\0') {
        return -2;
    }
    bool hasEvent = ev >= 0 && ev < KWEL_EV_COUNT;
    int32_t timeOut = g_kwelClient.iTimeOut;
    r->waited = KWEL_WaitsInMode(g_kwelClient.iAsynFlag, ev);
    platform::Event* e = KWEL_AnswerEvent(ev);
    if (r->waited && e != nullptr) {
        e->Reset(); // before the request goes out, so a quick answer is not lost
    }
    int sent = 0;
    {
        KwelSendScope scope(KWEL_SendDeadlineMs(timeOut), hasEvent ? ev : KWEL_EV_NONE);
        sent = send ? send(s) : SYS_ERR_SOCKET;
    }
    if (!hasEvent) {
        return sent;
    }
    int result = 0;
    if (sent != 0) {
        result = -1;
    } else if (r->waited) {
        result = WaitExpected(ev, e, s, static_cast<uint32_t>(timeOut), r);
    } else {
        r->len = std::min(KWEL_TakeExpected(ev, r->msg, KWEL_REPLY_MAX), KWEL_REPLY_MAX);
    }
    KWEL_EndExpect(ev);
    return result;
}

void KWEL_WakeWaiter() {
    platform::Event* e = g_kwelWaiting.load();
    if (e != nullptr) {
        e->Set();
    }
}
