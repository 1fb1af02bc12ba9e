// Call legs: creation, the reports to the application, headers and accessors.
#include "sipkit/callleg/callleg.h"

#include <algorithm>
#include <cstring>

using namespace sipkit;

namespace sipkit {

namespace {

// Queues one report to the application instead of calling it on the spot, because callers hold the
// stack's lock and a handler may call back into the API. The application's handle is read now, and
// the captured leg stays alive until the report has run. With `last` set, the leg is taken apart
// afterwards.
template <typename Fn>
void QueueLeg(Stack& s, const std::shared_ptr<CallLeg>& leg, Fn call, bool last = false) {
    auto handle = HandleOf(*leg);
    auto app = leg->app;
    Stack* sp = &s;
    s.Queue([call, handle, app, last, sp, leg] {
        // The handler runs before the cleanup, so the leg's handle is still registered during its
        // last report.
        call(handle, app);
        if (!last) {
            return;
        }
        // Terminated is the leg's last report: it is freed now.
        std::vector<uintptr_t> handles{leg->handle};
        {
            // The lock is taken only now, after the handler has returned; holding it during the
            // call would deadlock a handler that uses the leg. The handles are collected first
            // because the list of transcs is cleared here.
            std::lock_guard<std::mutex> lock(sp->mu);
            sp->callLegs.erase(leg->handle);
            for (auto& t : leg->transcs) {
                t->dead = true;
                handles.push_back(t->handle);
            }
            leg->transcs.clear();
        }
        for (uintptr_t h : handles) {
            UnregisterObject(h);
        }
    });
}

} // namespace

// Returns null when the limit is reached. The caller must hold the stack's lock, as the map is
// read and changed here. With a limit of 10 and 10 legs of which 2 are dead, 8 count and a new one
// is allowed.
std::shared_ptr<CallLeg> NewCallLeg(Stack& s, RvSipCallLegDirection direction) {
    // Legs that ended wait only for their last report (the next pass) and are not counted.
    auto live = std::count_if(s.callLegs.begin(), s.callLegs.end(),
                              [](const auto& kv) { return !kv.second->dead; });
    if (live >= s.cfg.maxCallLegs) {
        return nullptr;
    }
    auto leg = std::make_shared<CallLeg>();
    leg->stack = &s;
    leg->kind = Kind::CallLeg;
    leg->direction = direction;
    // The tag is fixed for the leg's life: SetParty puts it in From, and LegResponse passes it on
    // for responses.
    leg->localTag = RandomHex(10);
    // Registration comes before the insert, since the map is keyed by the leg's handle.
    RegisterObject(leg);
    s.callLegs[leg->handle] = leg;
    return leg;
}

// The state changes at once but the report comes later, so a handler may be told of a state the
// leg has already left. TERMINATED is queued even without a handler, because that queued call is
// what frees the leg.
void LegState(Stack& s, const std::shared_ptr<CallLeg>& leg, RvSipCallLegState state,
              RvSipCallLegStateChangeReason reason) {
    leg->state = state;
    auto fn = s.callHandlers.pfnStateChangedEvHandler;
    QueueLeg(
        s, leg,
        [fn, state, reason](RvSipCallLegHandle h, RvSipAppCallLegHandle app) {
            if (fn != nullptr) {
                fn(h, app, state, reason);
            }
        },
        state == RVSIP_CALL_LEG_STATE_TERMINATED);
}

// The message is cloned because the caller's one may be gone when the report runs.
void LegMsg(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg) {
    std::shared_ptr<Message> copy = msg.Clone();
    auto fn = s.callHandlers.pfnMsgReceivedEvHandler;
    Stack* sp = &s;
    QueueLeg(s, leg, [fn, copy, sp, leg](RvSipCallLegHandle h, RvSipAppCallLegHandle app) {
        RvSipMsgHandle hMsg = nullptr;
        {
            std::lock_guard<std::mutex> lock(sp->mu);
            // Set when the report runs, not when the message arrives. With two messages queued,
            // RvSipCallLegGetReceivedMsg called in the first handler therefore returns the first
            // one.
            leg->received = copy;
            hMsg = HandleOfPart<RvSipMsgHandle>(sp, copy, copy.get(), PartKind::Msg);
        }
        if (fn != nullptr) {
            fn(h, app, hMsg);
        }
    });
}

// Like LegState, but for the separate modify state: the leg's main state stays as it is and the
// leg is never freed from here.
void LegModify(Stack& s, const std::shared_ptr<CallLeg>& leg, RvSipCallLegModifyState state,
               RvSipCallLegStateChangeReason reason) {
    leg->modify = state;
    auto fn = s.callHandlers.pfnModifyStateChangedEvHandler;
    QueueLeg(s, leg, [fn, state, reason](RvSipCallLegHandle h, RvSipAppCallLegHandle app) {
        if (fn != nullptr) {
            fn(h, app, state, reason);
        }
    });
}

// Keeps the refer state apart from the call's state in the same way, so the two can change
// independently.
void LegRefer(Stack& s, const std::shared_ptr<CallLeg>& leg, RvSipCallLegReferState state,
              RvSipCallLegStateChangeReason reason) {
    leg->refer = state;
    auto fn = s.callHandlers.pfnReferStateChangedEvHandler;
    QueueLeg(s, leg, [fn, state, reason](RvSipCallLegHandle h, RvSipAppCallLegHandle app) {
        if (fn != nullptr) {
            fn(h, app, state, reason);
        }
    });
}

// Reports an event only and stores nothing in the leg; all values are copied into the queued call.
void LegReferNotify(Stack& s, const std::shared_ptr<CallLeg>& leg,
                    RvSipCallLegReferNotifyEvents event, RvSipCallLegStateChangeReason reason,
                    int code, uint32_t cseq) {
    auto fn = s.callHandlers.pfnReferNotifyEvHandler;
    QueueLeg(s, leg, [=](RvSipCallLegHandle h, RvSipAppCallLegHandle app) {
        if (fn != nullptr) {
            fn(h, app, event, reason, static_cast<RvInt16>(code), static_cast<RvInt32>(cseq));
        }
    });
}

// The state is passed on but not kept in the leg, and the reason is always UNDEFINED.
void LegPrack(Stack& s, const std::shared_ptr<CallLeg>& leg, RvSipCallLegPrackState state,
              int code) {
    auto fn = s.callHandlers.pfnPrackStateChangedEvHandler;
    QueueLeg(s, leg, [=](RvSipCallLegHandle h, RvSipAppCallLegHandle app) {
        if (fn != nullptr) {
            fn(h, app, state, RVSIP_CALL_LEG_REASON_UNDEFINED, static_cast<RvInt16>(code));
        }
    });
}

// Meant for final statuses from 400 up, as lower ones would also give REQUEST_FAILURE: 486 gives
// REQUEST_FAILURE, 503 SERVER_FAILURE and 603 GLOBAL_FAILURE.
RvSipCallLegStateChangeReason FailureReason(int status) {
    return status < 500   ? RVSIP_CALL_LEG_REASON_REQUEST_FAILURE
           : status < 600 ? RVSIP_CALL_LEG_REASON_SERVER_FAILURE
                          : RVSIP_CALL_LEG_REASON_GLOBAL_FAILURE;
}

// Only the URI is replaced by the leg's own; the other parts come from the stack's contact.
NameAddr LocalContactOf(const Stack& s, const CallLeg& leg) {
    NameAddr a = s.LocalContact();
    if (leg.localContact) {
        a.uri = *leg.localContact;
    }
    return a;
}

// Moves what the application prepared into the request about to be sent. Headers are added after
// those already there, and a body replaces the message's body. The reset makes the content go out
// with one request only.
void TakeOutbound(std::shared_ptr<Message>& outbound, Message& msg) {
    if (!outbound) {
        return;
    }
    for (auto& a : outbound->allows) {
        msg.allows.push_back(std::move(a));
    }
    for (auto& h : outbound->others) {
        msg.others.push_back(std::move(h));
    }
    if (outbound->body) {
        msg.body = std::move(outbound->body);
    }
    outbound.reset();
}

std::unique_ptr<Message> LegResponse(const CallLeg& leg, const Message& request, int code) {
    return MakeResponse(request, code, leg.localTag);
}

// Zero means no timer is running. The caller's id is cleared too, so stopping twice does nothing
// the second time.
void StopTimer(Stack& s, TimerQueue::Id& t) {
    if (t != 0) {
        s.timers.Cancel(t);
        t = 0;
    }
}

// Wraps a leg function for the timer queue. The weak pointer keeps a waiting timer from holding
// the leg, and a leg that is dead or gone by then is skipped.
std::function<void()> OnLeg(Stack& s, const std::shared_ptr<CallLeg>& leg,
                            void (*fn)(Stack&, const std::shared_ptr<CallLeg>&)) {
    std::weak_ptr<CallLeg> weak = leg;
    Stack* sp = &s;
    return [sp, weak, fn] {
        if (auto l = weak.lock(); l && !l->dead) {
            fn(*sp, l);
        }
    };
}

// Looks through all headers of that name and each comma-separated item, ignoring case and spaces:
// "Require: foo, 100rel" matches 100rel, while 100relx does not.
bool HasOptionTag(const Message& msg, std::string_view header, std::string_view tag) {
    for (const auto& h : msg.others) {
        if (!IEquals(h.name, header)) {
            continue;
        }
        for (auto t : SplitList(h.value)) {
            if (IEquals(Trim(t), tag)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace sipkit

namespace {

// A new object, `init`, kept in the leg's list and handed out as a handle in `*out`.
template <typename T, typename H>
RvStatus NewOwned(RvSipCallLegHandle hCallLeg, std::deque<std::unique_ptr<T>> CallLeg::*list,
                  PartKind kind, H* out, T init = T()) {
    if (out == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    return NewOwnedPart(LockLeg(hCallLeg), list, kind, out, std::move(init));
}

// From or To of an idle leg: a copy of a parsed party header, without a tag.
RvStatus SetParty(RvSipCallLegHandle hCallLeg, RvSipPartyHeaderHandle hParty, bool isFrom) {
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    auto h = PartOfStack<PartyHeader>(hParty, PartKind::Party, r.obj->stack);
    if (h == nullptr || !h->valid) {
        return RV_ERROR_BADPARAM;
    }
    CallLeg& leg = *r.obj;
    // Once the leg leaves IDLE its INVITE has been built from these headers, so a change would no
    // longer match what was sent.
    if (leg.dead || leg.state != RVSIP_CALL_LEG_STATE_IDLE) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    // The leg keeps its own copy, so later changes to the application's header do not reach it. A
    // tag in that header is dropped: From gets the leg's tag, and To stays without one until a
    // response brings it.
    auto copy = std::make_unique<PartyHeader>(*h);
    RemoveParam(copy->addr.params, "tag");
    if (isFrom) {
        SetParam(copy->addr.params, "tag", leg.localTag);
        leg.from = std::move(copy);
    } else {
        leg.to = std::move(copy);
    }
    return RV_OK;
}

// Hands out the leg's own header, not a copy, so To shows the remote tag once a response has set
// it. The output is cleared first and stays null on failure.
RvStatus GetParty(RvSipCallLegHandle hCallLeg, RvSipPartyHeaderHandle* out, bool isFrom) {
    if (out == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *out = nullptr;
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    PartyHeader* p = isFrom ? r.obj->from.get() : r.obj->to.get();
    if (p == nullptr) {
        return RV_ERROR_NOT_FOUND;
    }
    *out = HandleOfPart<RvSipPartyHeaderHandle>(r.obj->stack, r.obj, p, PartKind::Party);
    return RV_OK;
}

} // namespace

extern "C" {

RvStatus RvSipCallLegMgrCreateCallLeg(RvSipCallLegMgrHandle hMgr, RvSipAppCallLegHandle hAppCallLeg,
                                      RvSipCallLegHandle* phCallLeg) {
    if (phCallLeg == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phCallLeg = nullptr;
    Stack* s = StackOf(hMgr);
    if (s == nullptr) {
        return RV_ERROR_INVALID_HANDLE;
    }
    // There is no leg yet for LockLeg to lock through, so the stack's lock is taken directly.
    std::lock_guard<std::mutex> lock(s->mu);
    auto leg = NewCallLeg(*s, RVSIP_CALL_LEG_DIRECTION_OUTGOING);
    if (!leg) {
        return RV_ERROR_OUTOFRESOURCES;
    }
    leg->app = hAppCallLeg;
    // Made once per leg: the first INVITE and the one that answers a challenge share this Call-ID.
    leg->callId = RandomHex(20) + "@" + s->LocalHost();
    *phCallLeg = HandleOf(*leg);
    return RV_OK;
}

RvStatus RvSipCallLegGetNewPartyHeaderHandle(RvSipCallLegHandle hCallLeg,
                                             RvSipPartyHeaderHandle* phParty) {
    return NewOwned(hCallLeg, &CallLeg::newParties, PartKind::Party, phParty);
}

RvStatus RvSipCallLegGetNewAddressHandle(RvSipCallLegHandle hCallLeg, RvSipAddressType eAddrType,
                                         RvSipAddressHandle* phAddress) {
    // A null output is let through here so that NewOwned reports it as RV_ERROR_NULLPTR, even when
    // the type is wrong too.
    if (phAddress != nullptr && eAddrType != RVSIP_ADDRTYPE_URL &&
        eAddrType != RVSIP_ADDRTYPE_ABS_URI) {
        *phAddress = nullptr;
        return RV_ERROR_BADPARAM;
    }
    Uri init;
    init.scheme = eAddrType == RVSIP_ADDRTYPE_URL ? "sip" : "";
    return NewOwned(hCallLeg, &CallLeg::newAddresses, PartKind::Address, phAddress,
                    std::move(init));
}

RvStatus RvSipCallLegSetFromHeader(RvSipCallLegHandle hCallLeg, RvSipPartyHeaderHandle hFrom) {
    return SetParty(hCallLeg, hFrom, true);
}

RvStatus RvSipCallLegSetToHeader(RvSipCallLegHandle hCallLeg, RvSipPartyHeaderHandle hTo) {
    return SetParty(hCallLeg, hTo, false);
}

RvStatus RvSipCallLegGetFromHeader(RvSipCallLegHandle hCallLeg, RvSipPartyHeaderHandle* phFrom) {
    return GetParty(hCallLeg, phFrom, true);
}

RvStatus RvSipCallLegGetToHeader(RvSipCallLegHandle hCallLeg, RvSipPartyHeaderHandle* phTo) {
    return GetParty(hCallLeg, phTo, false);
}

RvStatus RvSipCallLegSetLocalContactAddress(RvSipCallLegHandle hCallLeg,
                                            RvSipAddressHandle hContact) {
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    auto u = PartOfStack<Uri>(hContact, PartKind::Address, r.obj->stack);
    if (u == nullptr || (u->scheme != "sip" && u->scheme != "sips") || u->host.empty()) {
        return RV_ERROR_BADPARAM;
    }
    // Unlike From and To, the contact may change in any state until the leg is dead. It takes
    // effect the next time LocalContactOf is called.
    if (r.obj->dead) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    r.obj->localContact = std::make_unique<Uri>(*u);
    return RV_OK;
}

RvStatus RvSipCallLegGetRemoteContactAddress(RvSipCallLegHandle hCallLeg,
                                             RvSipAddressHandle* phContact) {
    if (phContact == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phContact = nullptr;
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    // Set from the dialog's remote target or, after a redirect, from the first usable contact.
    if (!r.obj->hasRemoteContact) {
        return RV_ERROR_NOT_FOUND;
    }
    *phContact = HandleOfPart<RvSipAddressHandle>(r.obj->stack, r.obj, &r.obj->remoteContact,
                                                  PartKind::Address);
    return RV_OK;
}

RvStatus RvSipCallLegGetDirection(RvSipCallLegHandle hCallLeg, RvSipCallLegDirection* peDirection) {
    if (peDirection == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    *peDirection = r.obj->direction;
    return RV_OK;
}

RvStatus RvSipCallLegGetCallId(RvSipCallLegHandle hCallLeg, RvInt32 bufSize, RvChar* buffer,
                               RvInt32* actualSize) {
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::string& id = r.obj->callId;
    // The size includes the closing zero, so a Call-ID of 30 characters needs 31. It is reported
    // even when the copy fails: a first call with a null buffer returns
    // RV_ERROR_INSUFFICIENT_BUFFER and the size to allocate. Nothing is ever cut short.
    RvInt32 need = static_cast<RvInt32>(id.size() + 1);
    if (actualSize != nullptr) {
        *actualSize = need;
    }
    if (buffer == nullptr || need > bufSize) {
        return RV_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, id.c_str(), static_cast<size_t>(need));
    return RV_OK;
}

RvStatus RvSipCallLegGetOutboundMsg(RvSipCallLegHandle hCallLeg, RvSipMsgHandle* phMsg) {
    return HandOutMsg(hCallLeg, Kind::CallLeg, &CallLeg::outbound, phMsg, [](CallLeg& leg) {
        if (leg.dead) {
            return RV_ERROR_ILLEGAL_ACTION;
        }
        // The message is created on first use and the same one is returned until TakeOutbound
        // empties it; the next call then starts a new one.
        if (!leg.outbound) {
            leg.outbound = std::make_shared<Message>();
        }
        return RV_OK;
    });
}

RvStatus RvSipCallLegGetReceivedMsg(RvSipCallLegHandle hCallLeg, RvSipMsgHandle* phMsg) {
    // Accepts dead legs as well, unlike the outbound message, so the last message can still be
    // read while final reports are being delivered.
    return HandOutMsg(hCallLeg, Kind::CallLeg, &CallLeg::received, phMsg,
                      [](const CallLeg&) { return RV_OK; });
}

} // extern "C"
