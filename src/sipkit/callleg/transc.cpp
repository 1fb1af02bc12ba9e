// Call legs: general transactions inside a call's dialog (INFO, UPDATE, OPTIONS, MESSAGE, ...),
// received (offered to the application, else answered by the kit) and sent.
#include "sipkit/callleg/callleg.h"

#include <algorithm>
#include <cstring>

using namespace sipkit;

namespace sipkit {

namespace {

bool IsToken(std::string_view v) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("-.!%*_+`'~", c) != nullptr;
    });
}

using TranscRef = LockedRef<Transc>;
TranscRef LockTransc(RvSipTranscHandle h) {
    return LockObject<Transc>(h, Kind::Transc);
}

// Frees a transaction once its Terminated report has run.
void DropTransc(Stack& s, const std::shared_ptr<Transc>& t) {
    auto leg = t->leg.lock();
    Stack* sp = &s;
    // The inner block ends the lock before UnregisterObject is called. Taking t out of the leg's
    // list drops the reference that kept the transaction alive between events.
    s.Queue([sp, t, leg] {
        {
            std::lock_guard<std::mutex> lock(sp->mu);
            if (leg) {
                auto& v = leg->transcs;
                v.erase(std::remove(v.begin(), v.end(), t), v.end());
            }
            t->dead = true;
        }
        UnregisterObject(t->handle);
    });
}

// Sends the final answer to a received request and ends the transaction.
void Answer(Stack& s, const std::shared_ptr<Transc>& t, Message& resp) {
    s.txns->Respond(t->txn, resp);
    t->done = true;
    StopTimer(s, t->guard);
    TranscState(s, t, RVSIP_CALL_LEG_TRANSC_STATE_SERVER_GEN_FINAL_RESPONSE_SENT,
                RVSIP_TRANSC_REASON_USER_COMMAND);
    TranscState(s, t, RVSIP_CALL_LEG_TRANSC_STATE_TERMINATED, RVSIP_TRANSC_REASON_USER_COMMAND);
    DropTransc(s, t);
}

// Runs when the guard timer fires. The timer holds only a weak reference, so a transaction or leg
// that has gone in the meantime is simply left alone.
void OnGuard(Stack& s, const std::weak_ptr<Transc>& weak) {
    auto t = weak.lock();
    auto leg = t ? t->leg.lock() : nullptr;
    if (!t || !leg || t->done) {
        return;
    }
    // The timer has already fired, so its id is cleared before Answer passes guard to StopTimer.
    t->guard = 0;
    auto resp = LegResponse(*leg, *t->received, 500); // the application never answered
    Answer(s, t, *resp);
}

} // namespace

// Queues the report instead of calling the handler here, since callers are in the middle of
// changing the transaction. The handler, handles and application values are copied now, so the
// report shows them as they were at this moment. With no handler set, or the leg gone, nothing is
// reported.
void TranscState(Stack& s, const std::shared_ptr<Transc>& t, RvSipCallLegTranscState state,
                 RvSipTransactionStateChangeReason reason) {
    auto leg = t->leg.lock();
    auto fn = s.callHandlers.pfnTranscStateChangedEvHandler;
    if (!leg || fn == nullptr) {
        return;
    }
    auto hLeg = HandleOf(*leg);
    auto app = leg->app;
    auto hT = reinterpret_cast<RvSipTranscHandle>(t->handle);
    auto appT = t->app;
    s.Queue([=] { fn(hLeg, app, hT, appT, state, reason); });
}

// INFO, UPDATE, OPTIONS and MESSAGE get 200; another method gets 405 when the stack knows it and
// 501 when it does not. OPTIONS also carries the stack's capabilities, and the other answers
// except 501 carry Allow. So INFO gets 200 with Allow.
void AnswerUntaken(Stack& s, const std::shared_ptr<Transc>& t) {
    auto leg = t->leg.lock();
    if (!leg || t->done) {
        return;
    }
    const std::string& m = t->method;
    int code = 200;
    if (m != "INFO" && m != "UPDATE" && m != "OPTIONS" && m != "MESSAGE") {
        code = Stack::KnowsMethod(m) ? 405 : 501;
    }
    auto resp = LegResponse(*leg, *t->received, code);
    if (m == "OPTIONS") {
        s.AddCapabilities(*resp);
    } else if (code != 501) {
        resp->others.push_back(OtherHeader{"Allow", s.AllowValue()});
    }
    Answer(s, t, *resp);
}

// Sets up the server transaction, then lets the application claim it through the created handler.
// The leg's list holds the transaction strongly, while the transaction refers to its leg weakly,
// so the two do not keep each other alive.
void OnTranscRequest(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg,
                     const sockaddr_in& src) {
    auto t = std::make_shared<Transc>();
    t->stack = &s;
    t->kind = Kind::Transc;
    t->leg = leg;
    t->server = true;
    t->method = msg.method;
    t->received = msg.Clone();
    t->txn = s.txns->CreateServer(msg, src);
    RegisterObject(t);
    leg->transcs.push_back(t);
    LegMsg(s, leg, msg);
    auto created = s.callHandlers.pfnTranscCreatedEvHandler;
    auto changed = s.callHandlers.pfnTranscStateChangedEvHandler;
    // Both handlers are needed: one lets the application claim the request, the other tells it
    // that the request is there to be answered. With either unset the kit answers at once.
    if (created == nullptr || changed == nullptr) {
        AnswerUntaken(s, t);
        return;
    }
    auto hLeg = HandleOf(*leg);
    auto app = leg->app;
    auto hT = reinterpret_cast<RvSipTranscHandle>(t->handle);
    Stack* sp = &s;
    std::weak_ptr<Transc> weak = t;
    // Runs later from the queue. The handlers are called without the mutex, and the state is read
    // afresh under it afterwards, because the transaction may have been answered or dropped in
    // between.
    s.Queue([=] {
        RvSipAppTranscHandle appT = nullptr;
        RvBool mine = RV_FALSE;
        created(hLeg, app, hT, &appT, &mine);
        if (mine) {
            {
                // The application's value is stored before the state handler runs, so reports
                // caused by an answer given inside that handler already carry it.
                std::lock_guard<std::mutex> lock(sp->mu);
                if (auto tt = weak.lock()) {
                    tt->app = appT;
                }
            }
            changed(hLeg, app, hT, appT, RVSIP_CALL_LEG_TRANSC_STATE_SERVER_GEN_REQUEST_RCVD,
                    RVSIP_TRANSC_REASON_UNDEFINED);
        }
        std::lock_guard<std::mutex> lock(sp->mu);
        auto tt = weak.lock();
        // An application that sent its final answer inside the handler has set done, so neither a
        // kit answer nor a guard timer must follow.
        if (!tt || tt->done) {
            return;
        }
        if (!mine) {
            AnswerUntaken(*sp, tt); // the kit's own answer
        } else {
            // The application answers; should it never do, the request gets 500.
            tt->guard = sp->timers.Add(sp->now() + 64 * sp->txns->Times().t1,
                                       [sp, weak] { OnGuard(*sp, weak); });
        }
    });
}

} // namespace sipkit

extern "C" {

// Only prepares the transaction; nothing is sent until RvSipCallLegTranscRequest. The empty
// outbound message is there for the application to fill in between, through
// RvSipTransactionGetOutboundMsg. A confirmed dialog is required.
RvStatus RvSipCallLegTranscCreate(RvSipCallLegHandle hCallLeg, RvSipAppTranscHandle hAppTransc,
                                  RvSipTranscHandle* phTransc) {
    if (phTransc == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phTransc = nullptr;
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    if (leg->dead || !leg->hasDialog || leg->dialog.state != DialogState::Confirmed) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    auto t = std::make_shared<Transc>();
    t->stack = leg->stack;
    t->kind = Kind::Transc;
    t->leg = leg;
    t->app = hAppTransc;
    t->outbound = std::make_shared<Message>();
    RegisterObject(t);
    leg->transcs.push_back(t);
    *phTransc = reinterpret_cast<RvSipTranscHandle>(t->handle);
    return RV_OK;
}

// Sends a prepared transaction once, as a request inside the call's dialog. Success here means
// that the request went out; the outcome arrives later through the state handler, by way of the
// callbacks set up below.
RvStatus RvSipCallLegTranscRequest(RvSipCallLegHandle hCallLeg, const RvChar* strMethod,
                                   RvSipTranscHandle hTransc) {
    if (strMethod == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    std::string_view method = strMethod;
    if (!IsToken(method) || method == "INVITE" || method == "ACK" || method == "CANCEL" ||
        method == "BYE" || method == "PRACK") {
        return RV_ERROR_BADPARAM; // those the call leg sends itself
    }
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    auto t = Lookup<Transc>(hTransc, Kind::Transc);
    const std::shared_ptr<CallLeg>& leg = r.obj;
    // The transaction must belong to this very leg, since the request is built from this leg's
    // dialog.
    if (!t || t->leg.lock() != leg) {
        return RV_ERROR_INVALID_HANDLE;
    }
    Stack& s = *leg->stack;
    if (leg->dead || t->dead || t->server || t->sent || !leg->hasDialog) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    auto m = DialogNewRequest(leg->dialog, method);
    TakeOutbound(t->outbound, *m);
    std::weak_ptr<Transc> weak = t;
    std::weak_ptr<CallLeg> weakLeg = leg;
    Stack* sp = &s;
    bool refresh = IsTargetRefresh(method);
    // The shared ending for a final response, a timeout and a transport error. The done flag lets
    // just the first of them report, so the application gets one outcome followed by one
    // Terminated.
    auto end = [sp, weak](RvSipCallLegTranscState state, RvSipTransactionStateChangeReason why) {
        auto tt = weak.lock();
        if (!tt || tt->done) {
            return;
        }
        tt->done = true;
        TranscState(*sp, tt, state, why);
        TranscState(*sp, tt, RVSIP_CALL_LEG_TRANSC_STATE_TERMINATED, why);
        DropTransc(*sp, tt);
    };
    ClientCallbacks cb;
    // The callbacks hold weak references, so a pending request does not keep a call or its
    // transaction alive; a response that comes after either has gone is ignored.
    cb.onResponse = [sp, weak, weakLeg, end, refresh](const Message& resp) {
        auto tt = weak.lock();
        auto l = weakLeg.lock();
        if (!tt || !l || l->dead || tt->done) {
            return;
        }
        tt->received = resp.Clone();
        LegMsg(*sp, l, resp);
        if (resp.status < 200) {
            // Several provisional responses give one PROCEEDING report: after 180 and then 183 the
            // application has heard once, though received holds the 183.
            if (!tt->proceeding) {
                tt->proceeding = true;
                TranscState(*sp, tt, RVSIP_CALL_LEG_TRANSC_STATE_CLIENT_GEN_PROCEEDING,
                            RVSIP_TRANSC_REASON_UNDEFINED);
            }
            return;
        }
        // A 2xx to a refreshing method such as UPDATE may move the peer's Contact.
        // DialogOnResponse reads only the method of the request, so a message with just that is
        // enough.
        if (refresh && resp.status < 300) {
            Message req;
            req.method = tt->method;
            DialogOnResponse(l->dialog, req, resp);
        }
        end(RVSIP_CALL_LEG_TRANSC_STATE_CLIENT_GEN_FINAL_RESPONSE_RCVD,
            resp.status < 300 ? RVSIP_TRANSC_REASON_RESPONSE_SUCCESSFUL_RECVD
                              : RVSIP_TRANSC_REASON_RESPONSE_FAILURE_RECVD);
    };
    cb.onTimeout = [end] {
        end(RVSIP_CALL_LEG_TRANSC_STATE_CLIENT_MSG_SEND_FAILURE, RVSIP_TRANSC_REASON_TIME_OUT);
    };
    cb.onTransportError = [end] {
        end(RVSIP_CALL_LEG_TRANSC_STATE_CLIENT_MSG_SEND_FAILURE, RVSIP_TRANSC_REASON_NETWORK_ERROR);
    };
    t->method.assign(method);
    RvStatus rv = RV_OK;
    t->txn = LegSend(s, *leg, *m, cb, &rv);
    // When nothing was sent, sent stays false and no state is reported; the transaction stays
    // registered and in the leg's list.
    if (t->txn == 0) {
        return rv;
    }
    t->sent = true;
    TranscState(s, t, RVSIP_CALL_LEG_TRANSC_STATE_CLIENT_GEN_REQUEST_SENT,
                RVSIP_TRANSC_REASON_USER_COMMAND);
    return RV_OK;
}

// The message can be had only before the request is sent, and only for a transaction the
// application created.
RvStatus RvSipTransactionGetOutboundMsg(RvSipTranscHandle hTransc, RvSipMsgHandle* phMsg) {
    return HandOutMsg(hTransc, Kind::Transc, &Transc::outbound, phMsg, [](const Transc& t) {
        return t.dead || t.server || t.sent ? RV_ERROR_ILLEGAL_ACTION : RV_OK;
    });
}

// On a received request this is the request itself; on a sent one it is the latest response,
// provisional ones included.
RvStatus RvSipTransactionGetReceivedMsg(RvSipTranscHandle hTransc, RvSipMsgHandle* phMsg) {
    return HandOutMsg(hTransc, Kind::Transc, &Transc::received, phMsg,
                      [](const Transc&) { return RV_OK; });
}

RvStatus RvSipTransactionGetMethodStr(RvSipTranscHandle hTransc, RvUint32 size, RvChar* strMethod) {
    TranscRef r = LockTransc(hTransc);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::string& m = r.obj->method;
    // The size must cover the closing NUL: "INFO" needs 5. A null buffer gives the same error, and
    // nothing is written in either case.
    if (strMethod == nullptr || m.size() + 1 > size) {
        return RV_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(strMethod, m.c_str(), m.size() + 1);
    return RV_OK;
}

// Codes 100 to 199 are passed on and leave the transaction open, with its guard timer still
// running. From 200 up, Answer ends the transaction, and a second final answer gets
// ILLEGAL_ACTION.
RvStatus RvSipTransactionRespond(RvSipTranscHandle hTransc, RvUint16 responseCode,
                                 const RvChar* strReasonPhrase) {
    TranscRef r = LockTransc(hTransc);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (responseCode < 100 || responseCode > 699) {
        return RV_ERROR_BADPARAM;
    }
    if (strReasonPhrase != nullptr && !IsSafeHeaderText(strReasonPhrase)) {
        return RV_ERROR_BADPARAM;
    }
    const std::shared_ptr<Transc>& t = r.obj;
    auto leg = t->leg.lock();
    if (t->dead || !t->server || t->done || !leg || leg->dead) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    Stack& s = *t->stack;
    auto resp = LegResponse(*leg, *t->received, responseCode);
    // Without a phrase the reason set by LegResponse stays.
    if (strReasonPhrase != nullptr) {
        resp->reason = strReasonPhrase;
    }
    if (responseCode < 200) {
        return s.txns->Respond(t->txn, *resp) ? RV_OK : RV_ERROR_NETWORK_PROBLEM;
    }
    Answer(s, t, *resp);
    return RV_OK;
}

} // extern "C"
