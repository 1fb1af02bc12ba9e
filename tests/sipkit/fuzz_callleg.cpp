// libFuzzer target: sequences of messages fed to the dialogs of call legs. The input is split
// into messages at lines of "--"; in each, $CID, $LT, $RT, $BR, $SEQ and $MTH stand for the
// newest leg's Call-ID, its tag, the peer's tag, and the branch, CSeq number and method of the
// last request the stack sent ($IBR: the branch of its first, the INVITE), so the messages reach
// the legs' dialogs and transactions. A leg that calls the peer is made first; the handlers answer
// the way the SIP wrapper does; the stack's clock moves on between messages so that timers fire.
// Nothing leaves the process.
#include "sipkit/callleg/callleg.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using namespace sipkit;

namespace {

// Drives a whole stack in one process from a single fuzz input, with the clock, the sending side
// and the arrival of datagrams replaced by the code here. The first input byte steers the
// handlers; the rest is cut into messages that are filled in and handed over as datagrams. Capture
// closes the loop: it keeps the branch, CSeq and method of each request the stack sends, and Fill
// puts them into the next message. Settle has to follow each step, since reports wait in a queue
// and timers wait for the clock until it runs them.
int64_t g_now = 0;
// Bit 1 rejects an offered call with 486 instead of accepting it. The others act once a call is
// connected: 2 modifies it, 4 sends a REFER, 8 an INFO and 16 disconnects. They combine and run in
// that order, so 24 sends the INFO and then disconnects.
uint8_t g_flags = 0; // what the handlers do with a connected call
std::string g_branch;
std::string g_firstBranch; // of the first request: the INVITE of the calling leg
std::string g_seq = "1";
std::string g_method = "INVITE";

const char kSdp[] = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 4000 RTP/AVP 0\r\n";

void SetSdp(RvSipCallLegHandle leg) {
    RvSipMsgHandle msg = nullptr;
    if (RvSipCallLegGetOutboundMsg(leg, &msg) == RV_OK) {
        RvSipMsgSetContentTypeHeader(msg, "application/sdp");
        RvSipMsgSetBody(msg, kSdp);
    }
}

void OnState(RvSipCallLegHandle leg, RvSipAppCallLegHandle, RvSipCallLegState state,
             RvSipCallLegStateChangeReason) {
    if (state == RVSIP_CALL_LEG_STATE_OFFERING) {
        // Stays null unless the offer matches a call it is to replace, which is what the check
        // after the answer relies on.
        RvSipCallLegHandle matched = nullptr;
        RvSipCallLegReplacesGetMatchedCall(leg, nullptr, &matched);
        RvSipCallLegProvisionalResponse(leg, 100);
        RvSipCallLegProvisionalResponse(leg, 180);
        if (g_flags & 1) {
            RvSipCallLegReject(leg, 486);
        } else {
            SetSdp(leg);
            RvSipCallLegAccept(leg);
        }
        // The replaced call is ended last, after the new one has been answered, and whichever
        // answer the flags picked.
        if (matched != nullptr) {
            RvSipCallLegDisconnect(matched);
        }
    } else if (state == RVSIP_CALL_LEG_STATE_UNAUTHENTICATED) {
        RvSipCallLegAuthenticate(leg);
    } else if (state == RVSIP_CALL_LEG_STATE_CONNECTED) {
        if (g_flags & 2) {
            SetSdp(leg);
            RvSipCallLegModify(leg);
        }
        if (g_flags & 4) {
            RvSipCallLegReferStr(leg, "Refer-To: <sip:2002@127.0.0.1:5060>", nullptr,
                                 "Replaces: a@b;to-tag=1;from-tag=2");
        }
        if (g_flags & 8) {
            RvSipTranscHandle t = nullptr;
            RvSipMsgHandle m = nullptr;
            if (RvSipCallLegTranscCreate(leg, nullptr, &t) == RV_OK &&
                RvSipTransactionGetOutboundMsg(t, &m) == RV_OK) {
                RvSipMsgSetBody(m, "signal=5\r\nduration=250");
                RvSipCallLegTranscRequest(leg, "INFO", t);
            }
        }
        if (g_flags & 16) {
            RvSipCallLegDisconnect(leg);
        }
    } else if (state == RVSIP_CALL_LEG_STATE_PROCEEDING_TIMEOUT ||
               state == RVSIP_CALL_LEG_STATE_MSG_SEND_FAILURE) {
        RvSipCallLegDisconnect(leg);
    }
}

RvStatus OnMsg(RvSipCallLegHandle leg, RvSipAppCallLegHandle, RvSipMsgHandle) {
    char buf[500];
    RvSipMsgHandle m = nullptr;
    if (RvSipCallLegGetReceivedMsg(leg, &m) == RV_OK && RvSipMsgGetBodyObject(m) != nullptr) {
        RvUint len = 0;
        // One byte of the buffer is held back, so the call is told of 499 bytes.
        RvSipBodyGetBodyStr(RvSipMsgGetBodyObject(m), buf, sizeof buf - 1, &len);
    }
    return RV_OK;
}

void OnModify(RvSipCallLegHandle leg, RvSipAppCallLegHandle, RvSipCallLegModifyState state,
              RvSipCallLegStateChangeReason) {
    if (state == RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RCVD) {
        // A re-INVITE is accepted with the same body as a first call; the reject bit is not looked
        // at here.
        RvSipCallLegProvisionalResponse(leg, 100);
        SetSdp(leg);
        RvSipCallLegAccept(leg);
    }
}

void OnRefer(RvSipCallLegHandle leg, RvSipAppCallLegHandle, RvSipCallLegReferState state,
             RvSipCallLegStateChangeReason reason) {
    if (state == RVSIP_CALL_LEG_REFER_STATE_REFER_RCVD) {
        RvSipCallLegHandle nl = nullptr;
        // Accepting the REFER yields a second leg, which needs a body of its own before it is
        // connected. The leg that carried the REFER stays up unless accepting fails.
        if (RvSipCallLegReferAccept(leg, nullptr, &nl) == RV_OK) {
            SetSdp(nl);
            RvSipCallLegConnect(nl);
        } else {
            RvSipCallLegDisconnect(leg);
        }
    } else if (state == RVSIP_CALL_LEG_REFER_STATE_REFER_IDLE &&
               reason == RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED) {
        // The peer accepted the REFER that this leg sent, so the leg has handed the call over and
        // hangs up.
        RvSipCallLegDisconnect(leg);
    }
}

void OnReferNotify(RvSipCallLegHandle leg, RvSipAppCallLegHandle, RvSipCallLegReferNotifyEvents ev,
                   RvSipCallLegStateChangeReason, RvInt16 code, RvInt32 cseq) {
    if (ev == RVSIP_CALL_LEG_REFER_NOTIFY_READY) {
        RvSipCallLegReferNotify(leg, code, cseq);
    }
}

void OnTranscCreated(RvSipCallLegHandle, RvSipAppCallLegHandle, RvSipTranscHandle t,
                     RvSipAppTranscHandle*, RvBool* mine) {
    // May stay uninitialised: the comparisons below run only when the method name was written,
    // because && stops at a failed call.
    char method[100];
    *mine = RvSipTransactionGetMethodStr(t, sizeof method, method) == RV_OK &&
            (std::strcmp(method, "INFO") == 0 || std::strcmp(method, "UPDATE") == 0);
}

void OnTranscState(RvSipCallLegHandle, RvSipAppCallLegHandle, RvSipTranscHandle t,
                   RvSipAppTranscHandle, RvSipCallLegTranscState state,
                   RvSipTransactionStateChangeReason) {
    if (state == RVSIP_CALL_LEG_TRANSC_STATE_SERVER_GEN_REQUEST_RCVD) {
        RvSipMsgHandle m = nullptr;
        RvSipTransactionGetReceivedMsg(t, &m);
        RvSipTransactionRespond(t, 200, nullptr);
    }
}

// Runs the queued reports (and those they cause) and the timers that are due.
void Settle(Stack& s) {
    // A report can queue further reports, so passes repeat until one finds the queue empty. The
    // limit of 64 passes ends the call when reports keep causing each other.
    for (int round = 0; round < 64; ++round) {
        std::deque<std::function<void()>> reports;
        {
            std::lock_guard<std::mutex> lock(s.mu);
            // Due timers run with the mutex held. Reports are swapped out and run after it is
            // released, so a report may take the mutex itself or queue more without touching the
            // list being walked.
            for (auto& fn : s.timers.TakeDue(g_now)) {
                fn();
            }
            reports.swap(s.reports);
        }
        if (reports.empty()) {
            return;
        }
        for (auto& r : reports) {
            r();
        }
    }
}

void Replace(std::string& text, std::string_view key, const std::string& value) {
    // The search resumes after the inserted value, so a value that contains the key is not
    // expanded again and the loop ends. An empty value just removes the key.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        text.replace(at, key.size(), value);
        at += value.size();
    }
}

// The message with its stand-ins filled in and LF line ends made CRLF.
std::string Fill(Stack& s, std::string_view chunk) {
    std::string text;
    for (char c : chunk) {
        if (c == '\n') {
            // Input is expected to have bare LF line ends: a CRLF already in it comes out as CR CR
            // LF.
            text += "\r\n";
        } else {
            text.push_back(c);
        }
    }
    // These stand in when no leg is left, so the message is still delivered.
    std::string callId = "none";
    std::string tag = "none";
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.callLegs.empty()) {
            // The last entry of the map is taken as the newest leg. Its strings are copied under
            // the mutex, so the replacing below needs no lock.
            const CallLeg& leg = *s.callLegs.rbegin()->second;
            callId = leg.callId;
            tag = leg.localTag;
        }
    }
    Replace(text, "$CID", callId);
    Replace(text, "$LT", tag);
    Replace(text, "$RT", "fuzzpeer");
    Replace(text, "$IBR", g_firstBranch);
    Replace(text, "$BR", g_branch);
    Replace(text, "$SEQ", g_seq);
    Replace(text, "$MTH", g_method);
    return text;
}

// What the stack sends is only looked at: the branch, CSeq and method of its last request.
bool Capture(const std::string& bytes) {
    // A response repeats the branch and CSeq of the peer's request; taking them would overwrite
    // the values kept for the stack's own requests.
    if (bytes.compare(0, 4, "SIP/") == 0) {
        return true;
    }
    size_t b = bytes.find("branch=");
    if (b != std::string::npos) {
        // The value runs to the next semicolon or line end of the topmost Via:
        // "branch=z9hG4bKa1;rport" gives "z9hG4bKa1".
        g_branch = bytes.substr(b + 7, bytes.find_first_of(";\r", b + 7) - (b + 7));
        if (g_firstBranch.empty()) {
            g_firstBranch = g_branch;
        }
    }
    size_t c = bytes.find("\r\nCSeq: ");
    if (c != std::string::npos) {
        // The text searched for is 8 characters long, so c + 8 is where the number starts: "CSeq:
        // 2 BYE" gives "2" and "BYE".
        size_t sp = bytes.find(' ', c + 8);
        g_seq = bytes.substr(c + 8, sp - (c + 8));
        g_method = bytes.substr(sp + 1, bytes.find('\r', sp) - sp - 1);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The flag byte is read next, so an empty input must stop here. One byte is enough: the text
    // is then empty and is still fed as one empty message.
    if (size == 0) {
        return 0;
    }
    g_flags = data[0];
    std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    RvSipStackCfg cfg;
    RvSipStackInitCfg(sizeof cfg, &cfg);
    std::strcpy(cfg.localUdpAddress, "127.0.0.1");
    cfg.localUdpPort = 0;
    std::strcpy(cfg.supportedExtensionList, "100rel,replaces");
    cfg.maxCallLegs = 20;
    cfg.maxTransactions = 60;
    RvSipStackHandle h = nullptr;
    if (RvSipStackConstruct(sizeof cfg, &cfg, &h) != RV_OK) {
        return 0;
    }
    auto* s = reinterpret_cast<Stack*>(h);
    // The clock restarts for each input, and the old branches are dropped so that Capture records
    // a new first one.
    g_now = 1000;
    g_branch.clear();
    g_firstBranch.clear();
    {
        std::lock_guard<std::mutex> lock(s->mu);
        s->now = [] { return g_now; };
        s->udp.Close(); // nothing leaves the process
        // Replaced before a leg exists, so the requests of the legs go to Capture and are timed by
        // the fake clock.
        s->txns = std::make_unique<TransactionLayer>(
            s->timers, [] { return g_now; },
            [](const std::string& bytes, const sockaddr_in&) { return Capture(bytes); },
            static_cast<size_t>(cfg.maxTransactions));
    }
    RvSipCallLegMgrHandle mgr = nullptr;
    RvSipStackGetCallLegMgrHandle(h, &mgr);
    RvSipCallLegEvHandlers handlers{};
    handlers.pfnStateChangedEvHandler = OnState;
    handlers.pfnMsgReceivedEvHandler = OnMsg;
    handlers.pfnModifyStateChangedEvHandler = OnModify;
    handlers.pfnReferStateChangedEvHandler = OnRefer;
    handlers.pfnReferNotifyEvHandler = OnReferNotify;
    handlers.pfnTranscCreatedEvHandler = OnTranscCreated;
    handlers.pfnTranscStateChangedEvHandler = OnTranscState;
    RvSipCallLegMgrSetEvHandlers(mgr, &handlers, sizeof handlers);

    // The leg that calls the peer.
    RvSipCallLegHandle leg = nullptr;
    RvSipPartyHeaderHandle from = nullptr;
    RvSipPartyHeaderHandle to = nullptr;
    // The leg is connected only when each step before it succeeded. A failure does not end the
    // run: the messages are then fed without a calling leg.
    if (RvSipCallLegMgrCreateCallLeg(mgr, nullptr, &leg) == RV_OK &&
        RvSipCallLegGetNewPartyHeaderHandle(leg, &from) == RV_OK &&
        RvSipCallLegGetNewPartyHeaderHandle(leg, &to) == RV_OK &&
        RvSipPartyHeaderParse(from, RV_FALSE, "From: <sip:1001@127.0.0.1>") == RV_OK &&
        RvSipPartyHeaderParse(to, RV_TRUE, "To: <sip:peer@127.0.0.1:5999>") == RV_OK &&
        RvSipCallLegSetFromHeader(leg, from) == RV_OK &&
        RvSipCallLegSetToHeader(leg, to) == RV_OK) {
        SetSdp(leg);
        RvSipCallLegConnect(leg);
    }
    Settle(*s);

    sockaddr_in src{};
    src.sin_family = AF_INET;
    // The same address and port as in the To header above, so the messages seem to come from the
    // peer that was called.
    src.sin_port = htons(5999);
    src.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t start = 0;
    int messages = 0;
    while (start <= in.size() && messages++ < 32) {
        // The separator is 4 characters, its leading line end included: "A\n--\nB" gives "A" and,
        // from offset 5, "B". Text that ends in a separator yields one last empty message, as
        // start may equal the size.
        size_t end = in.find("\n--\n", start);
        std::string_view chunk =
            in.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string text = Fill(*s, chunk);
        {
            std::lock_guard<std::mutex> lock(s->mu);
            s->OnDatagram(text, src);
        }
        Settle(*s);
        // The first Settle runs what the message itself caused at the old time; the second runs
        // the timers that the step of 300 made due.
        g_now += 300;
        Settle(*s);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 4;
    }
    // Let every timer run out: retransmissions, guards, transaction ends.
    for (int i = 0; i < 200; ++i) {
        // Small steps matter: a timer that sets another one is followed by it in a later step,
        // while a single jump of 200000 would fire just the timers already set.
        g_now += 1000;
        Settle(*s);
    }
    RvSipStackDestruct(h);
    return 0;
}
