// Test harness: a stack on its own SIP thread; sipp on loopback.
#include "harness.h"
#include "sipkit/engine/handles.h"
#include "sipkit/msg/message.h"
#include "sipkit/transaction/transaction.h"
#include "sipmsg.h"
#include "system/md5.h"

#include "port/net.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sipkit_test {

namespace {

// Runs a stack on a thread of its own, records what it reports, and supplies the far ends that
// tests talk to. The static handlers find the harness through this pointer and append to lists
// guarded by mu_; the test thread polls copies of those lists until the report it waits for is
// there. Start must have returned true before calls are made, and Stop ends the loop and joins the
// thread. RawPeer sends and reads datagrams directly, LossyRelay drops some on the way, and the
// last functions start a sipp process and collect its result.
KitHarness* g_harness = nullptr;

void Append(RPOOL_Ptr* p, const std::string& text) {
    // The size counts the terminating zero, so "abc" is stored as 4 bytes and can be read back as
    // a C string. The start of the copy is written to the pointer's offset.
    RPOOL_AppendFromExternal(p->hPool, p->hPage, text.c_str(),
                             static_cast<RvInt32>(text.size() + 1), &p->offset);
}

// Probes by binding the port and closing the socket again, so the port is not held afterwards. Any
// failure to bind counts as the port being in use.
bool PortBound(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(port);
    bool inUse = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    port::CloseSocket(fd);
    return inUse;
}

// The scenarios live in the source tree; its root comes from the environment or the build.
std::string ScenarioDir() {
    std::string root = testutil::SourceDir();
    // A plain "." is taken to mean that the environment named no source tree.
    if (root == ".") {
        root = SIPKIT_SOURCE_ROOT;
    }
    return root + "/tests/peers/sipp/sipkit";
}

} // namespace

KitHarness::KitHarness() {
    // There is one pointer for the process, so only one harness may exist at a time; a second
    // would take over the reports of the first.
    g_harness = this;
}

KitHarness::~KitHarness() {
    // The thread has to be joined before the pointer is cleared, because handlers on it use the
    // pointer, also while the stack is being destructed.
    Stop();
    g_harness = nullptr;
}

// Returns once Run has published its outcome. The flag is set on failure too, so a stack that
// cannot be constructed gives false here and does not leave the caller waiting.
bool KitHarness::Start() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return started_; });
    return ok_;
}

// Constructs the stack, serves it and destructs it, all on the thread that calls this. That
// thread's id is kept first, so that reports made during construction can already be compared with
// it.
void KitHarness::Run() {
    sipThreadId_ = std::this_thread::get_id();
    RvSipStackCfg cfg = LoopbackCfg();
    std::strcpy(cfg.supportedExtensionList, "100rel,replaces");
    cfg.logFilter = RVSIP_LOG_FILTER_DEBUG;
    // The list of sent messages is picked out of the log by OnLog, so replacing this handler in
    // configure leaves that list empty.
    cfg.pfnPrintLogEntryEvHandler = &KitHarness::OnLog;
    cfg.logContext = this;
    // Runs after the defaults are set and before the stack is constructed, so a test can override
    // any of them.
    if (configure) {
        configure(cfg);
    }
    RvSipStackHandle stack = nullptr;
    bool ok = RvSipStackConstruct(sizeof cfg, &cfg, &stack) == RV_OK;
    RvSipRegClientMgrHandle regMgr = nullptr;
    if (ok) {
        RvSipAuthenticatorHandle auth = nullptr;
        RvSipSubsMgrHandle subsMgr = nullptr;
        RvSipStackGetRegClientMgrHandle(stack, &regMgr);
        RvSipStackGetAuthenticatorHandle(stack, &auth);
        RvSipStackGetSubsMgrHandle(stack, &subsMgr);
        RvSipRegClientEvHandlers reg{};
        reg.pfnStateChangedEvHandler = &KitHarness::OnRegState;
        RvSipAuthenticatorEvHandlers ah{};
        ah.pfnGetSecretEvHandler = &KitHarness::OnGetSecret;
        ah.pfnMD5AuthenticationHandler = &KitHarness::OnMd5;
        // Written without the lock, but before started_ is set under mu_; a thread that has
        // returned from Start therefore sees it.
        RvSipStackGetCallLegMgrHandle(stack, &callMgr_);
        RvSipCallLegEvHandlers ch{};
        ch.pfnStateChangedEvHandler = &KitHarness::OnCallState;
        ch.pfnMsgReceivedEvHandler = &KitHarness::OnCallMsg;
        ch.pfnModifyStateChangedEvHandler = &KitHarness::OnModify;
        ch.pfnReferStateChangedEvHandler = &KitHarness::OnRefer;
        ch.pfnReferNotifyEvHandler = &KitHarness::OnReferNotify;
        ch.pfnPrackStateChangedEvHandler = &KitHarness::OnPrack;
        ch.pfnTranscCreatedEvHandler = &KitHarness::OnTranscCreated;
        ch.pfnTranscStateChangedEvHandler = &KitHarness::OnTranscState;
        RvSipCallLegMgrSetEvHandlers(callMgr_, &ch, sizeof ch);
        RvSipSubsEvHandlers sh{};
        sh.pfnStateChangedEvHandler = &KitHarness::OnSubsState;
        sh.pfnNotifyEvHandler = &KitHarness::OnNotify;
        ok = RvSipRegClientMgrSetEvHandlers(regMgr, &reg, sizeof reg) == RV_OK &&
             RvSipAuthenticationSetEventHandlers(auth, &ah, sizeof ah) == RV_OK &&
             RvSipSubsMgrSetEvHandlers(subsMgr, &sh, sizeof sh) == RV_OK;
    }
    {
        // The configuration is copied after the construct call, so the copy also has whatever that
        // call wrote into it. The fields are set together with started_, and the waiter sees all
        // of them or none.
        std::lock_guard<std::mutex> lock(mu_);
        cfg_ = cfg;
        stack_ = stack;
        regMgr_ = regMgr;
        ok_ = ok;
        started_ = true;
    }
    cv_.notify_all();
    if (!ok) {
        if (stack != nullptr) {
            RvSipStackDestruct(stack);
        }
        return;
    }
    // The flag is looked at only between two selects, which is why Stop must also send something
    // to wake the select up.
    while (!stop_) {
        SELI_Select();
    }
    RvSipStackDestruct(stack);
}

// Can be called again: after the join the thread is no longer joinable and the call returns at
// once. It also joins a thread whose stack failed to start.
void KitHarness::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    // The flag goes first. If the wake-up came before it, the loop could see the old value and go
    // back to waiting.
    stop_ = true;
    SendWakeUp(cfg_.localUdpPort);
    thread_.join();
}

// Builds the headers as text, has the stack parse them and sends the REGISTER. It does not wait
// for the answer, which arrives later through OnRegState. The To header and the registrar address
// carry the registrar's port, while the contact carries the stack's own.
RvStatus KitHarness::Register(int registrarPort, RvSipRegClientHandle* client) {
    RvStatus rv = RvSipRegClientMgrCreateRegClient(regMgr_, nullptr, client);
    if (rv != RV_OK) {
        return rv;
    }
    std::string from = "From:\"MELRO:ZEK_" + user + "\"<sip:" + user + "@127.0.0.1>";
    std::string to = "To:\"MELRO:ZEK_" + user + "\"<sip:" + user +
                     "@127.0.0.1:" + std::to_string(registrarPort) + ">";
    std::string contact =
        "Contact:sip:" + user + "@127.0.0.1:" + std::to_string(Port()) + ";expires=3600";
    std::string registrar = "sip:127.0.0.1:" + std::to_string(registrarPort);
    RvSipPartyHeaderHandle hFrom = nullptr;
    RvSipPartyHeaderHandle hTo = nullptr;
    RvSipContactHeaderHandle hContact = nullptr;
    RvSipAddressHandle hAddr = nullptr;
    // The chain stops at the first step that fails and returns that step's code. The client made
    // above is left in *client in that case.
    if ((rv = RvSipRegClientGetNewPartyHeaderHandle(*client, &hFrom)) != RV_OK ||
        (rv = RvSipRegClientGetNewPartyHeaderHandle(*client, &hTo)) != RV_OK ||
        (rv = RvSipRegClientGetNewContactHeaderHandle(*client, &hContact)) != RV_OK ||
        (rv = RvSipPartyHeaderParse(hFrom, RV_FALSE, from.c_str())) != RV_OK ||
        (rv = RvSipPartyHeaderParse(hTo, RV_TRUE, to.c_str())) != RV_OK ||
        (rv = RvSipContactHeaderParse(hContact, contact.c_str())) != RV_OK ||
        (rv = RvSipRegClientSetFromHeader(*client, hFrom)) != RV_OK ||
        (rv = RvSipRegClientSetToHeader(*client, hTo)) != RV_OK ||
        (rv = RvSipRegClientSetContactHeader(*client, hContact)) != RV_OK ||
        (rv = RvSipRegClientGetNewAddressHandle(*client, RVSIP_ADDRTYPE_URL, &hAddr)) != RV_OK ||
        (rv = RvSipAddrParse(hAddr, registrar.c_str())) != RV_OK ||
        (rv = RvSipRegClientSetRegistrar(*client, hAddr)) != RV_OK) {
        return rv;
    }
    return RvSipRegClientRegister(*client);
}

bool KitHarness::RegisterAt(RawPeer& registrar, RvSipRegClientHandle* client) {
    if (Register(registrar.Port(), client) != RV_OK) {
        return false;
    }
    sockaddr_in from{};
    // The first datagram that arrives is answered as the REGISTER without a look at its method, so
    // nothing else may be waiting on this peer's socket.
    auto req = registrar.Take(5000, &from);
    if (!req) {
        return false;
    }
    registrar.AnswerRegister(*req, from);
    return WaitRegState(*client, RVSIP_REG_CLIENT_STATE_REGISTERED);
}

std::vector<RegReport> KitHarness::RegReports() {
    // The caller gets a copy, which it can walk while the SIP thread goes on appending.
    std::lock_guard<std::mutex> lock(mu_);
    return regReports_;
}

std::vector<SubsReport> KitHarness::SubsReports() {
    std::lock_guard<std::mutex> lock(mu_);
    return subsReports_;
}

std::vector<std::string> KitHarness::SentMessages() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
}

// Counts reports, not present states: a client that registered, dropped out and registered again
// counts twice for the registered state.
int KitHarness::CountRegState(RvSipRegClientHandle client, RvSipRegClientState state) {
    int n = 0;
    for (const auto& r : RegReports()) {
        n += r.client == client && r.state == state ? 1 : 0;
    }
    return n;
}

bool KitHarness::WaitRegState(RvSipRegClientHandle client, RvSipRegClientState state,
                              std::chrono::milliseconds timeout) {
    // A report made before this call satisfies it as well. To wait for a state to come round a
    // second time, compare the count from CountRegState instead.
    return testutil::WaitFor([&] { return CountRegState(client, state) > 0; }, timeout);
}

void KitHarness::OnRegState(RvSipRegClientHandle h, RvSipAppRegClientHandle,
                            RvSipRegClientState state, RvSipRegClientStateChangeReason) {
    KitHarness* k = g_harness;
    {
        // The lock covers the append alone. A stack call made while holding mu_ could log a sent
        // message, and OnLog would then lock the same non-recursive mutex on the same thread and
        // hang.
        std::lock_guard<std::mutex> lock(k->mu_);
        k->regReports_.push_back({h, state, k->OnSipThread()});
    }
    // Comes after the append, so the challenge is listed before the reports that the new attempt
    // causes.
    if (state == RVSIP_REG_CLIENT_STATE_UNAUTHENTICATED && k->autoAuthenticate) {
        RvSipRegClientAuthenticate(h);
    }
}

void KitHarness::OnGetSecret(RvSipAuthenticatorHandle, RvSipAppAuthenticatorHandle, RPOOL_Ptr*,
                             RPOOL_Ptr* user, RPOOL_Ptr* password) {
    Append(user, g_harness->user);
    Append(password, g_harness->password);
}

void KitHarness::OnMd5(RvSipAuthenticatorHandle, RvSipAppAuthenticatorHandle, RPOOL_Ptr* input,
                       RvUint32 length, RPOOL_Ptr* output) {
    // Sized to exactly length bytes, as the copy below fills it in place. If the copy fails, the
    // output is left untouched.
    std::string text(length, '\0');
    if (RPOOL_CopyToExternal(input->hPool, input->hPage, input->offset, text.data(),
                             static_cast<RvInt32>(length)) != RV_OK) {
        return;
    }
    char digest[33] = {};
    // The text is passed as a C string, so hashing ends at the first zero byte, even when length
    // counts a terminator.
    MD5_String(text.c_str(), digest);
    // 32 hex digits and the terminating zero make 33 bytes.
    RPOOL_AppendFromExternal(output->hPool, output->hPage, digest, 33, &output->offset);
}

// Plays the notifier. A new or refreshed subscription is accepted and followed by a NOTIFY with
// the state active, and an unsubscribe by one with the state terminated. Other states are recorded
// and nothing more.
void KitHarness::OnSubsState(RvSipSubsHandle h, RvSipAppSubsHandle, RvSipSubsState state,
                             RvSipSubsStateChangeReason) {
    KitHarness* k = g_harness;
    {
        std::lock_guard<std::mutex> lock(k->mu_);
        k->subsReports_.push_back({h, state, k->OnSipThread()});
    }
    RvSipSubscriptionSubstate substate;
    if (state == RVSIP_SUBS_STATE_SUBS_RCVD || state == RVSIP_SUBS_STATE_REFRESH_RCVD) {
        substate = RVSIP_SUBSCRIPTION_SUBSTATE_ACTIVE;
    } else if (state == RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD) {
        substate = RVSIP_SUBSCRIPTION_SUBSTATE_TERMINATED;
    } else {
        return;
    }
    // Before a refresh or unsubscribe is answered, counts how many handles of earlier NOTIFYs the
    // stack still recognises and keeps the highest count. With three sent and two already
    // released, the count is 1. The NOTIFY for this request is not yet in the list.
    if (state != RVSIP_SUBS_STATE_SUBS_RCVD) {
        int held = 0;
        for (RvSipNotifyHandle earlier : k->notifies_) {
            RvSipMsgHandle m = nullptr;
            held += RvSipNotifyGetOutboundMsg(earlier, &m) != RV_ERROR_INVALID_HANDLE ? 1 : 0;
        }
        k->maxEarlierNotifiesHeld = std::max<int>(k->maxEarlierNotifiesHeld, held);
    }
    // The answer must go out before the NOTIFY is made; when accepting fails, no NOTIFY follows.
    if (RvSipSubsRespondAccept(h, -1) != RV_OK) {
        return;
    }
    RvSipNotifyHandle n = nullptr;
    RvSipMsgHandle msg = nullptr;
    RvSipSubscriptionStateHeaderHandle ss = nullptr;
    if (RvSipSubsCreateNotify(h, nullptr, &n) == RV_OK) {
        // Remembered as soon as it exists, even if filling it in or sending it fails below, so
        // later counts include it.
        k->notifies_.push_back(n);
    }
    if (n != nullptr && RvSipNotifyGetOutboundMsg(n, &msg) == RV_OK &&
        RvSipSubscriptionStateHeaderConstructInMsg(msg, RV_TRUE, &ss) == RV_OK &&
        RvSipSubscriptionStateHeaderSetSubstate(ss, substate, nullptr) == RV_OK) {
        RvSipNotifySend(n);
    }
}

void KitHarness::OnNotify(RvSipSubsHandle, RvSipAppSubsHandle, RvSipNotifyHandle n,
                          RvSipAppNotifyHandle, RvSipSubsNotifyStatus status,
                          RvSipSubsNotifyReason) {
    if (status == RVSIP_SUBS_NOTIFY_STATUS_REQUEST_RCVD) {
        ++g_harness->notifyRequestsReceived;
        // Without this the peer's NOTIFY would get no answer from the test side.
        RvSipNotifyAccept(n);
    }
}

RvStatus KitHarness::OnLog(void* context, RvInt32, const char* text) {
    auto* k = static_cast<KitHarness*>(context);
    if (std::getenv("SIPKIT_DEBUG") != nullptr) { // the stack's log on stderr, for debugging
        std::fprintf(stderr, "%s\n", text);
    }
    // Only entries that start with these 8 characters are messages sent. The first line names the
    // destination and the message begins after it: "send to X\nBYE ..." is kept as "BYE ...". An
    // entry without a line end is kept whole.
    if (std::strncmp(text, "send to ", 8) == 0) {
        const char* nl = std::strchr(text, '\n');
        std::lock_guard<std::mutex> lock(k->mu_);
        k->sent_.emplace_back(nl ? nl + 1 : text);
    }
    return 0;
}

namespace {

// The tables here are indexed by the value of the stack's enum, so the order of the names is the
// order of the enumerators: 6 gives "Connected". Traces compared as text change when a name does.
const char* const kCallStates[] = {
    "Idle",          "Inviting",   "Redirected",        "Unauthenticated",
    "Offering",      "Accepted",   "Connected",         "Disconnected",
    "Disconnecting", "Terminated", "RemoteAccepted",    "Cancelled",
    "Cancelling",    "Proceeding", "ProceedingTimeout", "MsgSendFailure"};
const char* const kModifyStates[] = {
    "Idle",         "ReInviteRcvd",      "ResponseSent",  "ReInviteSent",
    "ResponseRcvd", "RemoteAccepted",    "Cancelling",    "Proceeding",
    "Cancelled",    "ProceedingTimeout", "MsgSendFailure"};
const char* const kReferStates[] = {"Idle",       "Sent",     "Cancelling",    "Unauthenticated",
                                    "Redirected", "Received", "MsgSendFailure"};
const char* const kNotifyEvents[] = {"Ready",      "Sent",         "Unauthenticated",
                                     "Redirected", "ResponseRcvd", "Received"};
const char* const kPrackStates[] = {"Undefined",   "Sent",      "FinalResponseRcvd",
                                    "RelProvRcvd", "PrackRcvd", "FinalResponseSent"};
const char* const kTranscStates[] = {
    "Idle",       "RequestRcvd", "FinalResponseSent", "RequestSent",
    "Proceeding", "Terminated",  "FinalResponseRcvd", "MsgSendFailure"};

// The table's length is deduced from its type, so a table can grow without a change here. A value
// outside it is printed as a number: 7 with the 7 names of kReferStates gives "7".
template <size_t N> std::string NameOf(const char* const (&names)[N], int v) {
    return v >= 0 && static_cast<size_t>(v) < N ? names[v] : std::to_string(v);
}

} // namespace

// Gives the one-line form that Trace returns. It leaves out the leg, the reason and the CSeq, so
// two events that differ only there read the same.
std::string CallEvent::Text() const {
    switch (type) {
    case State:
        return "state " + NameOf(kCallStates, value);
    case Msg:
        // A value of 0 marks a request and prints its method, as in "msg INVITE"; a response
        // prints its status code, as in "msg 180". The method of a response stays in the event but
        // is not shown.
        return "msg " + (value == 0 ? method : std::to_string(value));
    case Modify:
        return "modify " + NameOf(kModifyStates, value);
    case Refer:
        return "refer " + NameOf(kReferStates, value);
    case ReferNotify:
        return "notify " + NameOf(kNotifyEvents, value) + " " + std::to_string(code);
    case Prack:
        return "prack " + NameOf(kPrackStates, value);
    case TranscCreated:
        return "transc created " + method;
    case TranscState:
        return "transc " + NameOf(kTranscStates, value);
    }
    return "?";
}

// Common path of the call handlers: stamps the event, stores it and then runs the test's hook. If
// the hook calls the stack and that reports at once, Record is entered again with depth_ at 1 and
// the inner event is marked nested.
void KitHarness::Record(CallEvent e) {
    e.onSipThread = OnSipThread();
    e.nested = depth_ > 0;
    ++depth_;
    {
        // Stored before the hook runs, so an outer event precedes the ones its hook causes. The
        // lock is gone by then, which lets the hook call the stack or read the recorded events.
        std::lock_guard<std::mutex> lock(mu_);
        callEvents_.push_back(e);
    }
    if (onCall) {
        onCall(*this, e);
    }
    --depth_;
}

namespace {

// Fills what the call events have in common; a handler adds the method, code, CSeq or transaction
// itself before recording.
CallEvent Event(CallEvent::Type type, RvSipCallLegHandle h, int value, int reason = 0) {
    CallEvent e;
    e.type = type;
    e.leg = h;
    e.value = value;
    e.reason = reason;
    return e;
}

} // namespace

void KitHarness::OnCallState(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipCallLegState state,
                             RvSipCallLegStateChangeReason reason) {
    g_harness->Record(Event(CallEvent::State, h, state, reason));
    // Recorded first, so the trace shows the challenge ahead of what the second attempt brings.
    if (state == RVSIP_CALL_LEG_STATE_UNAUTHENTICATED && g_harness->autoAuthenticate) {
        RvSipCallLegAuthenticate(h);
    }
}

RvStatus KitHarness::OnCallMsg(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipMsgHandle msg) {
    CallEvent e =
        Event(CallEvent::Msg, h,
              RvSipMsgGetMsgType(msg) == RVSIP_MSG_RESPONSE ? RvSipMsgGetStatusCode(msg) : 0);
    {
        // The block ends the hold on the message before Record runs the hook, which may use the
        // same message. A response takes the method from its CSeq, so a 180 to an INVITE carries
        // "INVITE". If the message cannot be locked, the method stays empty.
        auto m = sipkit::LockPart<sipkit::Message>(msg, sipkit::PartKind::Msg);
        if (m) {
            e.method = m.part->request ? m.part->method : m.part->cseqMethod;
        }
    }
    g_harness->Record(e);
    return RV_OK;
}

void KitHarness::OnModify(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipCallLegModifyState st,
                          RvSipCallLegStateChangeReason reason) {
    g_harness->Record(Event(CallEvent::Modify, h, st, reason));
}

void KitHarness::OnRefer(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipCallLegReferState st,
                         RvSipCallLegStateChangeReason reason) {
    g_harness->Record(Event(CallEvent::Refer, h, st, reason));
}

void KitHarness::OnReferNotify(RvSipCallLegHandle h, RvSipAppCallLegHandle,
                               RvSipCallLegReferNotifyEvents ev,
                               RvSipCallLegStateChangeReason reason, RvInt16 code, RvInt32 cseq) {
    CallEvent e = Event(CallEvent::ReferNotify, h, ev, reason);
    e.code = code;
    e.cseq = cseq;
    g_harness->Record(e);
}

void KitHarness::OnPrack(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipCallLegPrackState st,
                         RvSipCallLegStateChangeReason reason, RvInt16 code) {
    CallEvent e = Event(CallEvent::Prack, h, st, reason);
    e.code = code;
    g_harness->Record(e);
}

void KitHarness::OnTranscCreated(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipTranscHandle t,
                                 RvSipAppTranscHandle*, RvBool* appHandles) {
    CallEvent e = Event(CallEvent::TranscCreated, h, 0);
    e.transc = t;
    // Zeroed, so a failed call below gives an empty name.
    char method[100] = {};
    RvSipTransactionGetMethodStr(t, sizeof method, method);
    e.method = method;
    // Reset for each transaction, because the hook run by Record sets it to claim this one.
    // Without the reset, one claim would carry over to later transactions.
    g_harness->takeTransc = false;
    g_harness->Record(e);
    *appHandles = g_harness->takeTransc ? RV_TRUE : RV_FALSE;
}

void KitHarness::OnTranscState(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipTranscHandle t,
                               RvSipAppTranscHandle, RvSipCallLegTranscState st,
                               RvSipTransactionStateChangeReason reason) {
    CallEvent e = Event(CallEvent::TranscState, h, st, reason);
    e.transc = t;
    g_harness->Record(e);
}

// Makes a leg, gives it its headers, contact and body, and sends the INVITE; progress is reported
// through the handlers, not by the return value. After a failed step *leg still names the leg that
// was made.
RvStatus KitHarness::Call(const std::string& to, int port, RvSipCallLegHandle* leg) {
    RvStatus rv = RvSipCallLegMgrCreateCallLeg(callMgr_, nullptr, leg);
    if (rv != RV_OK) {
        return rv;
    }
    std::string from = "From: \"1001\"<sip:1001@127.0.0.1>";
    std::string toText = "To: <sip:" + to + "@127.0.0.1:" + std::to_string(port) + ">";
    std::string contact = "sip:1001@127.0.0.1:" + std::to_string(Port());
    RvSipPartyHeaderHandle hFrom = nullptr;
    RvSipPartyHeaderHandle hTo = nullptr;
    RvSipAddressHandle hContact = nullptr;
    RvSipMsgHandle msg = nullptr;
    if ((rv = RvSipCallLegGetNewPartyHeaderHandle(*leg, &hFrom)) != RV_OK ||
        (rv = RvSipCallLegGetNewPartyHeaderHandle(*leg, &hTo)) != RV_OK ||
        (rv = RvSipPartyHeaderParse(hFrom, RV_FALSE, from.c_str())) != RV_OK ||
        (rv = RvSipPartyHeaderParse(hTo, RV_TRUE, toText.c_str())) != RV_OK ||
        (rv = RvSipCallLegSetFromHeader(*leg, hFrom)) != RV_OK ||
        (rv = RvSipCallLegSetToHeader(*leg, hTo)) != RV_OK ||
        (rv = RvSipCallLegGetNewAddressHandle(*leg, RVSIP_ADDRTYPE_URL, &hContact)) != RV_OK ||
        (rv = RvSipAddrParse(hContact, contact.c_str())) != RV_OK ||
        (rv = RvSipCallLegSetLocalContactAddress(*leg, hContact)) != RV_OK ||
        (rv = RvSipCallLegGetOutboundMsg(*leg, &msg)) != RV_OK ||
        (rv = RvSipMsgSetContentTypeHeader(msg, "application/sdp")) != RV_OK ||
        (rv = RvSipMsgSetBody(msg, kCallSdp)) != RV_OK) {
        return rv;
    }
    for (const char* m :
         {"UPDATE", "INVITE", "ACK", "CANCEL", "BYE", "REFER", "NOTIFY", "SUBSCRIBE", "INFO"}) {
        RvSipAllowHeaderHandle a = nullptr;
        // Adds one header for each method. One that cannot be made is skipped and the call goes
        // on, unlike the steps above, where a failure ends it.
        if (RvSipAllowHeaderConstructInMsg(msg, RV_FALSE, &a) == RV_OK) {
            RvSipAllowHeaderParseValue(a, m);
        }
    }
    return RvSipCallLegConnect(*leg);
}

std::vector<CallEvent> KitHarness::CallEvents() {
    std::lock_guard<std::mutex> lock(mu_);
    return callEvents_;
}

// Lists the events in the order they were recorded; a null leg selects the events of all legs.
std::vector<std::string> KitHarness::Trace(RvSipCallLegHandle leg) {
    std::vector<std::string> out;
    for (const auto& e : CallEvents()) {
        if (leg == nullptr || e.leg == leg) {
            out.push_back(e.Text());
        }
    }
    return out;
}

bool KitHarness::WaitCall(const std::function<bool(const CallEvent&)>& match,
                          std::chrono::milliseconds timeout) {
    // Each poll runs match over a fresh copy of all events so far, without mu_ held. An event from
    // before the call therefore counts, and match may itself use the harness.
    return testutil::WaitFor(
        [&] {
            auto v = CallEvents();
            return std::any_of(v.begin(), v.end(), match);
        },
        timeout);
}

bool KitHarness::WaitState(RvSipCallLegHandle leg, RvSipCallLegState state,
                           std::chrono::milliseconds timeout) {
    return WaitCall(
        [&](const CallEvent& e) {
            // Asks whether the leg has ever reported the state, not whether it is in it now: a leg
            // that has since disconnected still matches the connected state.
            return e.type == CallEvent::State && e.leg == leg && e.value == state;
        },
        timeout);
}

// Returns the leg that reported the state first, which is how a test gets at an incoming call: it
// looks for the offering state. Null when no leg has reported it.
RvSipCallLegHandle KitHarness::LegWith(RvSipCallLegState state) {
    for (const auto& e : CallEvents()) {
        if (e.type == CallEvent::State && e.value == state) {
            return e.leg;
        }
    }
    return nullptr;
}

void KitHarness::Note(const std::string& n) {
    // Notes have a mutex of their own, so taking them does not interfere with mu_.
    std::lock_guard<std::mutex> lock(notesMu);
    notes.push_back(n);
}

std::vector<std::string> KitHarness::Notes() {
    std::lock_guard<std::mutex> lock(notesMu);
    return notes;
}

RawPeer::RawPeer(int lastByte) {
    fd_ = port::OpenUdpSocket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000000u + static_cast<uint32_t>(lastByte));
    socklen_t len = sizeof a;
    // The port in the address is zero, which lets the system choose a free one; getsockname then
    // reads it back, and host_ is built from that result.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port_ = ntohs(a.sin_port);
    }
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    host_ = std::string(ip) + ":" + std::to_string(port_);
}

RawPeer::~RawPeer() {
    port::CloseSocket(fd_);
}

void RawPeer::Send(const std::string& text, int port) {
    SendTo(text, Loopback(port));
}

void RawPeer::SendTo(const std::string& text, const sockaddr_in& to) {
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Null covers several cases: nothing to read, a receive error, an empty datagram or one that does
// not parse. The source address is written in each of them and is all zero when nothing arrived.
std::unique_ptr<sipkit::Message> RawPeer::TakeNow(sockaddr_in* from) {
    // Larger than any UDP payload over IPv4, so a datagram is not cut short.
    char buf[65536];
    sockaddr_in src{};
    socklen_t len = sizeof src;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
    if (from != nullptr) {
        *from = src;
    }
    return n > 0 ? sipkit::ParseMessage(std::string_view(buf, static_cast<size_t>(n))) : nullptr;
}

// Waits up to ms for one datagram and returns what it parses to. A datagram that does not parse
// also ends the wait with null, before the time is up.
std::unique_ptr<sipkit::Message> RawPeer::Take(int ms, sockaddr_in* from) {
    pollfd p = port::PollIn(fd_);
    if (port::Poll(&p, 1, ms) <= 0) {
        return nullptr;
    }
    return TakeNow(from);
}

void RawPeer::AnswerRegister(const sipkit::Message& req, const sockaddr_in& to, int code) {
    auto resp = sipkit::MakeResponse(req, code, "reg1");
    // Grants 600 where the contact built by Register asks for 3600, so the client is given a
    // lifetime other than its own. The header is added whatever the code is.
    resp->expires = std::make_unique<sipkit::ExpiresHeader>(sipkit::ExpiresHeader{600, true});
    SendTo(sipkit::EncodeMessage(*resp), to);
}

LossyRelay::~LossyRelay() {
    // The thread is stopped and joined before the socket is closed, since it polls and reads that
    // descriptor until then.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        port::CloseSocket(fd_);
    }
}

// Passes datagrams between a client and the target but loses the first dropCount of those coming
// from the client. With 2, the first two are lost and the third gets through, which forces the
// client to retransmit. Datagrams from the target are never dropped.
bool LossyRelay::Start(int listenPort, int targetPort, int dropCount) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(listenPort);
    // On failure the socket may stay open here; the destructor closes it.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        return false;
    }
    sockaddr_in target = Loopback(targetPort);
    thread_ = std::thread([this, target, dropCount] {
        sockaddr_in client{};
        char buf[65536];
        while (!stop_) {
            pollfd p = port::PollIn(fd_);
            // The short timeout bounds how long the destructor waits for the thread to see stop_.
            if (port::Poll(&p, 1, 50) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) {
                continue;
            }
            // The direction is told by the source port alone, so the client must not use the
            // target's port number. Both values are in network order and need no conversion.
            if (from.sin_port == target.sin_port) {
                sendto(fd_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client),
                       sizeof client);
            } else {
                // Remembered even when the datagram is then dropped. Replies go to whichever
                // client sent last, so the relay serves one client at a time.
                client = from;
                if (dropped_ < dropCount) {
                    ++dropped_;
                    continue;
                }
                sendto(fd_, buf, static_cast<size_t>(n), 0,
                       reinterpret_cast<const sockaddr*>(&target), sizeof target);
            }
        }
    });
    return true;
}

// Starts sipp for a single call and waits until it has bound its port, because a datagram sent
// earlier would be lost. Its logs go to a new temporary directory, which FinishSipp finds again
// from the log's path.
bool StartSippOnce(testutil::ChildProcess& sipp, const std::string& scenario, int port,
                   const std::string& remote, const std::vector<std::string>& extra) {
    std::string dir = testutil::MakeTempDir("sipkit-sipp");
    std::vector<std::string> argv = {"sipp"};
    // A scenario that only waits for calls needs no remote address, so an empty one is left out.
    if (!remote.empty()) {
        argv.push_back(remote);
    }
    std::vector<std::string> rest = {"-sf",
                                     ScenarioDir() + "/" + scenario,
                                     "-i",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(port),
                                     "-m",
                                     "1",
                                     "-timeout",
                                     "30s",
                                     "-timeout_error",
                                     "-trace_err",
                                     "-error_file",
                                     dir + "/errors.log",
                                     "-nostdin"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!sipp.Start(argv, dir + "/sipp.log")) {
        return false;
    }
    // The wait also ends when sipp exits early, so that is not waited out for 10 seconds. The
    // second check is needed because the port may be bound by another process while sipp itself
    // has gone.
    return testutil::WaitFor([&] { return PortBound(port) || !sipp.Running(); },
                             std::chrono::seconds(10)) &&
           sipp.Running();
}

// Tries up to three times. The port is changed on each failure, so the caller must use the value
// it holds after the return and not the one passed in.
bool StartSipp(testutil::ChildProcess& sipp, const std::string& scenario, int& port,
               const std::string& remote, const std::vector<std::string>& extra) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A port that is already taken is not tried at all: StartSippOnce would see it bound and
        // could take that for sipp being ready.
        if (!PortBound(port) && StartSippOnce(sipp, scenario, port, remote, extra)) {
            return true;
        }
        // The failed process is ended before the next try, which uses the same object for a new
        // one.
        sipp.Kill();
        sipp.Wait(std::chrono::seconds(5));
        port = testutil::FreeUdpPort();
    }
    return false;
}

int FinishSipp(testutil::ChildProcess& sipp, std::string* log) {
    // Longer than the 30 seconds given to sipp, so a stuck scenario ends by its own timeout and
    // leaves its error log.
    int rc = sipp.Wait(std::chrono::seconds(40));
    // Cuts the file name from the log's path: "/tmp/x/sipp.log" gives "/tmp/x", the directory
    // StartSippOnce made. It is deleted whole on success, so nothing else may be kept there.
    std::string dir = sipp.LogPath().substr(0, sipp.LogPath().rfind('/'));
    if (rc == 0) {
        std::filesystem::remove_all(dir); // kept only when sipp failed, for its logs
        return rc;
    }
    // The text is written only after a failure; on success the caller's string keeps what it had.
    if (log != nullptr) {
        *log = sipp.ReadLog();
        std::string errors = dir + "/errors.log";
        FILE* f = std::fopen(errors.c_str(), "r");
        // The error file may not exist, as when sipp failed without writing to it; the log is then
        // returned alone.
        if (f != nullptr) {
            char buf[4096];
            // At most the first 4096 bytes are taken. The count is passed to append, since the
            // buffer has no terminating zero.
            size_t n = std::fread(buf, 1, sizeof buf, f);
            log->append("\n--- errors ---\n").append(buf, n);
            std::fclose(f);
        }
    }
    return rc;
}

} // namespace sipkit_test
