// Call legs: REFER (RFC 3515) sent and received, its NOTIFYs with message/sipfrag both ways,
// and the new call leg toward the Refer-To target.
#include "sipkit/callleg/callleg.h"

#include <charconv>

using namespace sipkit;

namespace sipkit {

namespace {

// Longest user part of a Refer-To target that a line can hold.
constexpr size_t kMaxReferUser = 47;

// The value of a whole header text of that name, or the text itself when it is a bare value.
bool ValueOf(const char* text, const char* name, std::string& out) {
    if (text == nullptr || !IsSafeHeaderText(text)) {
        return false;
    }
    std::string n;
    std::string v;
    if (SplitHeader(text, n, v) && IEquals(n, name)) {
        out = std::string(Trim(v));
    } else {
        out = std::string(Trim(text));
    }
    return !out.empty();
}

// The Refer-To target of a REFER: exactly one, a sip: URI with a user part a line can hold.
bool ReferTarget(const Message& msg, NameAddr& out) {
    // The first Refer-To is remembered so that a second can be refused. The SplitList test also
    // refuses several targets joined by commas in one header.
    const OtherHeader* found = nullptr;
    for (const auto& h : msg.others) {
        if (IEquals(h.name, "Refer-To")) {
            if (found != nullptr) {
                return false;
            }
            found = &h;
        }
    }
    if (found == nullptr || SplitList(found->value).size() != 1 ||
        !ParseNameAddr(Trim(found->value), out)) {
        return false;
    }
    // The length is measured after unescaping, so "a%20b" counts as three characters, not five.
    std::string user = Unescape(out.uri.user);
    return out.uri.scheme == "sip" && out.uri.hasUser && !user.empty() &&
           user.size() <= kMaxReferUser;
}

// The Replaces carried in a Refer-To URI's headers (unescaped), empty when none.
std::string ReplacesOf(const Uri& uri) {
    if (!uri.hasHeaders) {
        return {};
    }
    // Takes the headers one "&"-separated piece at a time. From "a=1&Replaces=x%3Bto-tag%3D2" the
    // first piece is passed over and the second gives "x;to-tag=2". Just the first "=" divides
    // name from value. Without a further "&" rest becomes empty and the loop ends.
    std::string_view rest = uri.headers;
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view h = rest.substr(0, amp);
        size_t eq = h.find('=');
        if (eq != std::string_view::npos && IEquals(h.substr(0, eq), "Replaces")) {
            return Unescape(h.substr(eq + 1));
        }
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return {};
}

// NOTIFY of the REFER's implicit subscription with the referred call's status line.
TransactionLayer::Id SendReferNotify(Stack& s, const std::shared_ptr<CallLeg>& leg, int code,
                                     uint32_t cseq, bool final) {
    // For REFER number 7, code 200 and final true, the event is "refer;id=7", the subscription is
    // terminated with reason noresource, and the body is the line "SIP/2.0 200 OK". With final
    // false it is active for another 60 seconds.
    auto m = DialogNewRequest(leg->dialog, "NOTIFY");
    m->others.push_back(OtherHeader{"Event", "refer;id=" + std::to_string(cseq)});
    m->subsState = std::make_unique<SubsStateHeader>();
    m->subsState->substate = final ? "terminated" : "active";
    SetParam(m->subsState->params, final ? "reason" : "expires", final ? "noresource" : "60");
    m->body = std::make_unique<Body>();
    m->body->contentType = std::make_unique<ContentTypeHeader>();
    ParseContentType("message/sipfrag;version=2.0", *m->body->contentType);
    m->body->text = "SIP/2.0 " + std::to_string(code) + " " + DefaultReason(code) + "\r\n";
    std::weak_ptr<CallLeg> weak = leg;
    Stack* sp = &s;
    ClientCallbacks cb;
    // The number is captured by value, so the report names the REFER this NOTIFY was for even if
    // the leg has since received another.
    cb.onResponse = [sp, weak, cseq](const Message& r) {
        auto l = weak.lock();
        if (!l || l->dead || r.status < 200) {
            return;
        }
        LegMsg(*sp, l, r);
        LegReferNotify(*sp, l, RVSIP_CALL_LEG_REFER_NOTIFY_RESPONSE_RCVD,
                       r.status < 300 ? RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED
                                      : FailureReason(r.status),
                       r.status, cseq);
    };
    return LegSend(s, *leg, *m, cb);
}

// After the Received report: a REFER the application neither accepted nor rejected gets 403.
void RejectUntaken(Stack& s, const std::shared_ptr<CallLeg>& leg, uint32_t cseq) {
    // Each test means that the REFER has been dealt with. The number guards against a newer one:
    // if REFER 5 was answered in the handler and REFER 6 has arrived since, the check queued for 5
    // must not reject 6.
    if (leg->dead || leg->referTxn == 0 || !leg->referRequest || leg->receivedReferCseq != cseq) {
        return;
    }
    auto resp = LegResponse(*leg, *leg->referRequest, 403);
    s.txns->Respond(leg->referTxn, *resp);
    leg->referTxn = 0;
    leg->referRequest.reset();
    LegRefer(s, leg, RVSIP_CALL_LEG_REFER_STATE_REFER_IDLE, RVSIP_CALL_LEG_REASON_LOCAL_REJECT);
}

// True while a REFER still needs its answer. Accept and Reject both rely on it before they
// dereference referRequest.
bool ReferPending(const CallLeg& leg) {
    return !leg.dead && leg.refer == RVSIP_CALL_LEG_REFER_STATE_REFER_RCVD && leg.referTxn != 0 &&
           leg.referRequest;
}

} // namespace

// Passes the status of a call made from a REFER to the leg that received that REFER, as long as
// that leg lives and its subscription is open. This is just a report: the NOTIFY goes out when
// RvSipCallLegReferNotify is called.
void ReferProgress(Stack& s, const CallLeg& leg, int code) {
    auto ref = leg.referrer.lock();
    if (ref && !ref->dead && ref->referSubscription) {
        LegReferNotify(s, ref, RVSIP_CALL_LEG_REFER_NOTIFY_READY, RVSIP_CALL_LEG_REASON_UNDEFINED,
                       code, leg.referrerCseq);
    }
}

// Checks a REFER, keeps it and queues the report to the application. The answer comes from
// RvSipCallLegReferAccept, RvSipCallLegReferReject or, when neither was called, RejectUntaken.
void OnRefer(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg,
             const sockaddr_in& src) {
    NameAddr target;
    if (!ReferTarget(msg, target)) {
        s.RespondNew(msg, src, 400); // no usable Refer-To: nothing is reported
        return;
    }
    if (leg->state != RVSIP_CALL_LEG_STATE_CONNECTED) {
        Respond(s, msg, src, 403);
        return;
    }
    // referSubscription stays set after an accepted REFER until the final NOTIFY is sent, so a new
    // REFER is put off until then.
    if (leg->referTxn != 0 || leg->referSubscription) {
        Respond(s, msg, src, 500, {OtherHeader{"Retry-After", "1"}}); // one at a time
        return;
    }
    leg->referTxn = s.txns->CreateServer(msg, src);
    // A copy is kept because the answer is built after this call has returned.
    leg->referRequest = msg.Clone();
    leg->receivedReferCseq = msg.cseq;
    LegMsg(s, leg, msg);
    // Set directly and not through LegRefer, because the report is queued below together with the
    // check that must follow it.
    leg->refer = RVSIP_CALL_LEG_REFER_STATE_REFER_RCVD;
    auto fn = s.callHandlers.pfnReferStateChangedEvHandler;
    auto handle = HandleOf(*leg);
    auto app = leg->app;
    auto reason = ReplacesOf(target.uri).empty() ? RVSIP_CALL_LEG_REASON_REMOTE_REFER
                                                 : RVSIP_CALL_LEG_REASON_REMOTE_REFER_REPLACES;
    uint32_t cseq = msg.cseq;
    Stack* sp = &s;
    // The handler runs without the lock, as it may call functions that lock the leg. The lock is
    // taken afterwards for RejectUntaken. The application must therefore accept or reject before
    // its handler returns, and with no handler set the REFER gets 403. The captured leg pointer
    // keeps the leg alive until then.
    s.Queue([=] {
        if (fn != nullptr) {
            fn(handle, app, RVSIP_CALL_LEG_REFER_STATE_REFER_RCVD, reason);
        }
        std::lock_guard<std::mutex> lock(sp->mu);
        RejectUntaken(*sp, leg, cseq);
    });
}

// Takes a NOTIFY about our last REFER. An Event of "refer" without an id is enough, but an id must
// match: with referCseq 12, "refer;id=12" is taken and "refer;id=13" gets 481.
void OnNotify(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg,
              const sockaddr_in& src) {
    const OtherHeader* event = msg.Find("Event");
    bool ours = false;
    if (event != nullptr && leg->referSent) {
        std::string_view v = event->value;
        ours = IEquals(Trim(v.substr(0, v.find(';'))), "refer");
        size_t id = v.find("id=");
        if (ours && id != std::string_view::npos) {
            uint32_t n = 0;
            std::string_view digits = v.substr(id + 3);
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            ours = ec == std::errc() && n == leg->referCseq;
        }
    }
    if (!ours) {
        Respond(s, msg, src, 481); // a NOTIFY for no subscription of this call
        return;
    }
    Respond(s, msg, src, 200);
    // The code is read right after "SIP/2.0 ", so "SIP/2.0 180 Ringing" gives 180. It stays 0 when
    // the body is missing or starts otherwise, and the NOTIFY is still reported.
    int code = 0;
    if (msg.body && msg.body->text.compare(0, 8, "SIP/2.0 ") == 0) {
        const std::string& t = msg.body->text;
        std::from_chars(t.data() + 8, t.data() + t.size(), code);
    }
    LegMsg(s, leg, msg);
    LegReferNotify(s, leg, RVSIP_CALL_LEG_REFER_NOTIFY_RCVD, RVSIP_CALL_LEG_REASON_UNDEFINED, code,
                   leg->referCseq);
}

} // namespace sipkit

extern "C" {

// Checks all the texts before the leg is locked, so bad input is reported even for a bad handle.
// strReferredBy and strReplaces may be null, but when given they must be valid.
RvStatus RvSipCallLegReferStr(RvSipCallLegHandle hCallLeg, const RvChar* strReferTo,
                              const RvChar* strReferredBy, const RvChar* strReplaces) {
    std::string referTo;
    std::string replaces;
    std::string referredBy;
    NameAddr target;
    ReplacesId id;
    if (!ValueOf(strReferTo, "Refer-To", referTo) || !ParseNameAddr(referTo, target) ||
        (target.uri.scheme != "sip" && target.uri.scheme != "sips") ||
        (strReplaces != nullptr &&
         (!ValueOf(strReplaces, "Replaces", replaces) || !ParseReplaces(replaces, id))) ||
        (strReferredBy != nullptr && !ValueOf(strReferredBy, "Referred-By", referredBy))) {
        return RV_ERROR_BADPARAM;
    }
    // The Replaces travels as a header inside the Refer-To URI and takes the place of any headers
    // the target already had. Escaping keeps its own separators from being read as part of the
    // URI. ReplacesOf undoes this on the receiving side.
    if (!replaces.empty()) {
        target.uri.headers = "Replaces=" + EscapeHeaderValue(replaces);
        target.uri.hasHeaders = true;
    }
    // Without angle brackets, a "?" or ";" in the URI could not be told from what belongs to the
    // header itself.
    target.angle = true;
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    Stack& s = *leg->stack;
    if (leg->dead || leg->state != RVSIP_CALL_LEG_STATE_CONNECTED ||
        leg->refer == RVSIP_CALL_LEG_REFER_STATE_REFER_SENT) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    auto m = DialogNewRequest(leg->dialog, "REFER");
    m->others.push_back(OtherHeader{"Refer-To", EncodeNameAddr(target)});
    if (!referredBy.empty()) {
        m->others.push_back(OtherHeader{"Referred-By", referredBy});
    }
    std::weak_ptr<CallLeg> weak = leg;
    Stack* sp = &s;
    ClientCallbacks cb;
    // A 2xx returns the state to IDLE because it settles the REFER request alone. How the referred
    // call fares comes later through OnNotify.
    cb.onResponse = [sp, weak](const Message& resp) {
        auto l = weak.lock();
        if (!l || l->dead) {
            return;
        }
        LegMsg(*sp, l, resp);
        if (resp.status >= 200) {
            LegRefer(*sp, l, RVSIP_CALL_LEG_REFER_STATE_REFER_IDLE,
                     resp.status < 300 ? RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED
                                       : FailureReason(resp.status));
        }
    };
    cb.onTimeout = [sp, weak] {
        if (auto l = weak.lock(); l && !l->dead) {
            LegRefer(*sp, l, RVSIP_CALL_LEG_REFER_STATE_MSG_SEND_FAILURE,
                     RVSIP_CALL_LEG_REASON_LOCAL_TIME_OUT);
            l->refer = RVSIP_CALL_LEG_REFER_STATE_REFER_IDLE;
        }
    };
    RvStatus rv = RV_OK;
    if (LegSend(s, *leg, *m, cb, &rv) == 0) {
        return rv;
    }
    // Stored once the REFER has gone out. OnNotify accepts a NOTIFY just when referSent is set and
    // compares its id with this number.
    leg->referCseq = m->cseq;
    leg->referSent = true;
    LegRefer(s, leg, RVSIP_CALL_LEG_REFER_STATE_REFER_SENT, RVSIP_CALL_LEG_REASON_LOCAL_REFER);
    return RV_OK;
}

// Accepts the REFER that waits on hCallLeg and prepares an outgoing leg toward its target. The new
// leg is handed over without an INVITE being sent here. On failure *phNewCallLeg is null.
RvStatus RvSipCallLegReferAccept(RvSipCallLegHandle hCallLeg, RvSipAppCallLegHandle hAppNewLeg,
                                 RvSipCallLegHandle* phNewCallLeg) {
    if (phNewCallLeg == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phNewCallLeg = nullptr;
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    Stack& s = *leg->stack;
    NameAddr target;
    if (!ReferPending(*leg) || !ReferTarget(*leg->referRequest, target)) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    // Taken before the 202 is sent: when no leg is free, the REFER is still unanswered and can be
    // rejected instead.
    auto nl = NewCallLeg(s, RVSIP_CALL_LEG_DIRECTION_OUTGOING);
    if (!nl) {
        return RV_ERROR_OUTOFRESOURCES;
    }
    nl->app = hAppNewLeg;
    nl->callId = RandomHex(20) + "@" + s.LocalHost();
    // Read before the headers are cleared from the target. They belong to the Refer-To, and the
    // new call's To must be the bare address.
    nl->replacesHeader = ReplacesOf(target.uri);
    target.uri.headers.clear();
    target.uri.hasHeaders = false;
    target.params.clear();
    target.angle = true;
    nl->to = std::make_unique<PartyHeader>();
    nl->to->addr = target;
    nl->to->valid = true;
    // Our side of the call is From when we placed it and To when we received it. The copy then
    // gets the new leg's own tag, since the old one belongs to the old dialog.
    const PartyHeader& ours =
        leg->direction == RVSIP_CALL_LEG_DIRECTION_OUTGOING ? *leg->from : *leg->to;
    nl->from = std::make_unique<PartyHeader>(ours);
    SetParam(nl->from->addr.params, "tag", nl->localTag);
    if (leg->localContact) {
        nl->localContact = std::make_unique<Uri>(*leg->localContact);
    }
    // ReferProgress uses this link and number to report the new call's progress on the leg that
    // got the REFER.
    nl->referrer = leg;
    nl->referrerCseq = leg->receivedReferCseq;

    auto resp = LegResponse(*leg, *leg->referRequest, 202);
    resp->contacts.push_back(std::make_unique<ContactHeader>());
    resp->contacts.back()->addr = LocalContactOf(s, *leg);
    s.txns->Respond(leg->referTxn, *resp);
    // Cleared so that RejectUntaken, which runs after the handler, finds nothing left to reject.
    leg->referTxn = 0;
    leg->referRequest.reset();
    leg->referSubscription = true;
    LegRefer(s, leg, RVSIP_CALL_LEG_REFER_STATE_REFER_IDLE, RVSIP_CALL_LEG_REASON_LOCAL_ACCEPTED);
    // RFC 3515 wants a NOTIFY right after the REFER is accepted. It says 100 and is not final, so
    // the subscription stays open for RvSipCallLegReferNotify.
    SendReferNotify(s, leg, 100, leg->receivedReferCseq, false); // the subscription's first
    *phNewCallLeg = HandleOf(*nl);
    return RV_OK;
}

// Refuses the waiting REFER with a status from 300 to 699. No subscription is opened, so no NOTIFY
// follows.
RvStatus RvSipCallLegReferReject(RvSipCallLegHandle hCallLeg, RvUint16 statusCode) {
    if (statusCode < 300 || statusCode > 699) {
        return RV_ERROR_BADPARAM;
    }
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    if (!ReferPending(*leg)) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    Stack& s = *leg->stack;
    auto resp = LegResponse(*leg, *leg->referRequest, statusCode);
    s.txns->Respond(leg->referTxn, *resp);
    leg->referTxn = 0;
    leg->referRequest.reset();
    LegRefer(s, leg, RVSIP_CALL_LEG_REFER_STATE_REFER_IDLE, RVSIP_CALL_LEG_REASON_LOCAL_REJECT);
    return RV_OK;
}

// Sends the last NOTIFY of an accepted REFER, so just final codes are taken. cseqStep must be the
// CSeq number of that REFER, the one ReferProgress reports.
RvStatus RvSipCallLegReferNotify(RvSipCallLegHandle hCallLeg, RvInt16 status, RvInt32 cseqStep) {
    if (status < 200 || status > 699) {
        return RV_ERROR_BADPARAM;
    }
    LegRef r = LockLeg(hCallLeg);
    if (!r.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<CallLeg>& leg = r.obj;
    Stack& s = *leg->stack;
    if (leg->dead || !leg->referSubscription || !leg->hasDialog ||
        static_cast<uint32_t>(cseqStep) != leg->receivedReferCseq) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    // If the send fails, referSubscription stays set and the application can try again.
    if (SendReferNotify(s, leg, status, leg->receivedReferCseq, true) == 0) {
        return RV_ERROR_NETWORK_PROBLEM;
    }
    leg->referSubscription = false; // a final status ends the subscription
    LegReferNotify(s, leg, RVSIP_CALL_LEG_REFER_NOTIFY_SENT, RVSIP_CALL_LEG_REASON_UNDEFINED,
                   status, leg->receivedReferCseq);
    return RV_OK;
}

} // extern "C"
