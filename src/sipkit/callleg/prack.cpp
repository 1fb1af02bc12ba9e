// Call legs: reliable provisional responses (RFC 3262), PRACK sent for those received and
// provisional responses sent reliably when the INVITE requires it.
#include "sipkit/callleg/callleg.h"

#include <algorithm>
#include <charconv>

using namespace sipkit;

namespace sipkit {

namespace {

// Reads the leading digits and ignores what follows them: "12x" gives 12. Empty text, text without
// a leading digit, and a number above 4294967295 return false.
bool ParseNumber(std::string_view v, uint32_t& out) {
    v = Trim(v);
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && p != v.data();
}

// RAck: response number, CSeq number, method.
bool ParseRack(std::string_view v, uint32_t& rseq, uint32_t& cseq, std::string& method) {
    // "5 314 INVITE" gives rseq 5, cseq 314 and method "INVITE". A missing part returns false, and
    // the outputs may then be partly filled, so use them after true alone.
    v = Trim(v);
    size_t a = v.find_first_of(" \t");
    if (a == std::string_view::npos || !ParseNumber(v.substr(0, a), rseq)) {
        return false;
    }
    std::string_view rest = Trim(v.substr(a));
    size_t b = rest.find_first_of(" \t");
    if (b == std::string_view::npos || !ParseNumber(rest.substr(0, b), cseq)) {
        return false;
    }
    method.assign(Trim(rest.substr(b)));
    return !method.empty();
}

// Sends the unacknowledged reliable response again until a PRACK empties relBytes or the deadline
// passes. The first wait was set by SendReliable.
void OnRelTimer(Stack& s, const std::shared_ptr<CallLeg>& leg) {
    leg->relTimer = 0;
    if (leg->relBytes.empty()) {
        return;
    }
    if (s.now() >= leg->relDeadline) {
        // No PRACK came: the INVITE is refused (RFC 3262 3).
        leg->relBytes.clear();
        if (leg->pending && leg->state == RVSIP_CALL_LEG_STATE_OFFERING) {
            auto resp = LegResponse(*leg, *leg->pending, 500);
            s.txns->Respond(leg->serverTxn, *resp);
            // Cleared together with pending before LegEnd, which would otherwise send a 487 to the
            // INVITE just answered with 500.
            leg->serverTxn = 0;
            leg->pending.reset();
            LegEnd(s, leg, RVSIP_CALL_LEG_REASON_LOCAL_TIME_OUT);
        }
        return;
    }
    s.Send(leg->relBytes, leg->pendingDest);
    // With a t1 of 500 ms the repeats go out 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 seconds after the
    // first send. The next would come at 63.5, so std::min brings the timer back to the deadline
    // at 32.
    leg->relInterval *= 2;
    leg->relTimer = s.timers.Add(std::min(s.now() + leg->relInterval, leg->relDeadline),
                                 OnLeg(s, leg, &OnRelTimer));
}

} // namespace

// An empty relBytes means that nothing waits for a PRACK. It lets SendReliable send the next
// response and makes OnPrack refuse a further PRACK.
void StopReliable(Stack& s, CallLeg& leg) {
    StopTimer(s, leg.relTimer);
    leg.relBytes.clear();
}

// Adds its headers to the caller's resp. False means the response did not go out reliably: either
// an earlier one still waits for its PRACK or the transaction refused this one.
bool SendReliable(Stack& s, const std::shared_ptr<CallLeg>& leg, Message& resp) {
    if (!leg->relBytes.empty()) {
        return false; // one unacknowledged reliable response at a time
    }
    // Raised for each response, because OnPrack accepts a PRACK just for the latest number.
    ++leg->rseq;
    resp.others.push_back(OtherHeader{"Require", "100rel"});
    resp.others.push_back(OtherHeader{"RSeq", std::to_string(leg->rseq)});
    if (!s.txns->Respond(leg->serverTxn, resp)) {
        return false;
    }
    // Filled after the transaction has taken the response. From here on the leg counts as waiting
    // for a PRACK, and OnRelTimer repeats these same bytes.
    leg->relBytes = EncodeMessage(resp);
    leg->relInterval = s.txns->Times().t1;
    leg->relDeadline = s.now() + 64 * s.txns->Times().t1;
    leg->relTimer = s.timers.Add(s.now() + leg->relInterval, OnLeg(s, leg, &OnRelTimer));
    return true;
}

// Answers a reliable provisional response with a PRACK. A lastRseq of 0 means none has come yet.
// After a 7, another 7 or a 6 is dropped as a repeat, and an 8 is acknowledged.
void OnReliableProvisional(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg) {
    const OtherHeader* h = msg.Find("RSeq");
    uint32_t rseq = 0;
    if (h == nullptr || !ParseNumber(h->value, rseq) || !leg->hasDialog ||
        TagOf(*msg.to) != leg->dialog.remoteTag || (leg->lastRseq != 0 && rseq <= leg->lastRseq)) {
        return; // no number, another fork's, or one acknowledged already
    }
    leg->lastRseq = rseq;
    LegPrack(s, leg, RVSIP_PRACK_STATE_REL_PROV_RESPONSE_RCVD, msg.status);
    auto m = DialogNewRequest(leg->dialog, "PRACK");
    // For RSeq 8 on an INVITE with CSeq 314 the value is "8 314 INVITE", which the peer matches
    // against its response.
    m->others.push_back(
        OtherHeader{"RAck", std::to_string(rseq) + " " + std::to_string(msg.cseq) + " INVITE"});
    std::weak_ptr<CallLeg> weak = leg;
    Stack* sp = &s;
    ClientCallbacks cb;
    cb.onResponse = [sp, weak](const Message& r) {
        auto l = weak.lock();
        if (!l || l->dead || r.status < 200) {
            return;
        }
        LegMsg(*sp, l, r);
        LegPrack(*sp, l, RVSIP_PRACK_STATE_PRACK_FINAL_RESPONSE_RCVD, r.status);
    };
    if (LegSend(s, *leg, *m, cb) != 0) {
        LegPrack(s, leg, RVSIP_PRACK_STATE_PRACK_SENT, 0);
    }
}

// The PRACK must name the latest RSeq, the CSeq number of the pending INVITE and the method
// INVITE. Once it matches, StopReliable ends the repeats before the 200 goes out.
void OnPrack(Stack& s, const std::shared_ptr<CallLeg>& leg, const Message& msg,
             const sockaddr_in& src) {
    const OtherHeader* h = msg.Find("RAck");
    uint32_t rseq = 0;
    uint32_t cseq = 0;
    std::string method;
    if (h == nullptr || !ParseRack(h->value, rseq, cseq, method) || leg->relBytes.empty() ||
        rseq != leg->rseq || !leg->pending || cseq != leg->pending->cseq || method != "INVITE") {
        Respond(s, msg, src, 481); // no reliable response waits for this PRACK
        return;
    }
    StopReliable(s, *leg);
    Respond(s, msg, src, 200);
    LegMsg(s, leg, msg);
    LegPrack(s, leg, RVSIP_PRACK_STATE_PRACK_RCVD, 0);
    LegPrack(s, leg, RVSIP_PRACK_STATE_PRACK_FINAL_RESPONSE_SENT, 200);
}

} // namespace sipkit
