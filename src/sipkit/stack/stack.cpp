// Stack construction, handles, handler tables and the routing of received messages.
#include "sipkit/stack/stack.h"

#include "sipkit/engine/handles.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

namespace sipkit {

namespace {

std::mutex g_registryMutex;
std::unordered_map<uintptr_t, std::shared_ptr<Object>> g_objects;
uintptr_t g_nextHandle = 0x10000;
std::vector<Stack*> g_stacks; // guarded by g_registryMutex

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CopyText(char* dst, size_t size, const std::string& src) {
    std::fill_n(dst, size, '\0');
    std::copy_n(src.data(), std::min(size - 1, src.size()), dst);
}

// Copies a handler table into the stack; the size must be the table's own.
template <typename Table>
RvStatus InstallHandlers(Stack* s, Table Stack::*member, const Table* handlers, RvInt32 size) {
    if (s == nullptr) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (handlers == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    if (size != static_cast<RvInt32>(sizeof(Table))) {
        return RV_ERROR_BADPARAM;
    }
    std::lock_guard<std::mutex> lock(s->mu);
    s->*member = *handlers;
    return RV_OK;
}

template <typename Handle> RvStatus HandleOf(RvSipStackHandle hStack, Handle* out) {
    if (out == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    Stack* s = StackOf(hStack);
    *out = reinterpret_cast<Handle>(s);
    return s != nullptr ? RV_OK : RV_ERROR_INVALID_HANDLE;
}

} // namespace

uintptr_t RegisterObject(const std::shared_ptr<Object>& obj) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    g_nextHandle += 16;
    obj->handle = g_nextHandle;
    g_objects[obj->handle] = obj;
    return obj->handle;
}

std::shared_ptr<Object> LookupObject(uintptr_t handle, Kind kind) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = g_objects.find(handle);
    if (it == g_objects.end() || it->second->kind != kind) {
        return nullptr;
    }
    return it->second;
}

void UnregisterObject(uintptr_t handle) {
    std::shared_ptr<Object> keep; // freed outside the registry lock
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = g_objects.find(handle);
    if (it != g_objects.end()) {
        keep = std::move(it->second);
        g_objects.erase(it);
    }
}

void UnregisterObjectsOf(const Stack* s) {
    std::vector<std::shared_ptr<Object>> keep; // freed outside the registry lock
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (auto it = g_objects.begin(); it != g_objects.end();) {
        if (it->second->stack == s) {
            it->second->dead = true;
            keep.push_back(std::move(it->second));
            it = g_objects.erase(it);
        } else {
            ++it;
        }
    }
}

Stack* StackOf(const void* handle) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = std::find(g_stacks.begin(), g_stacks.end(), static_cast<const Stack*>(handle));
    return it == g_stacks.end() ? nullptr : *it;
}

std::vector<Stack*> StacksOfThread(RvThreadId thread) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    std::vector<Stack*> out;
    for (Stack* s : g_stacks) {
        if (s->owner == thread) {
            out.push_back(s);
        }
    }
    return out;
}

Stack::Stack() : now(SteadyMs) {}

Stack::~Stack() = default;

void Stack::Queue(std::function<void()> report) {
    reports.push_back(std::move(report));
    if (RvThreadCurrentId() != owner) {
        Wake();
    }
}

void Stack::Wake() const {
    wake.Signal();
}

bool Stack::Send(const std::string& bytes, const sockaddr_in& to) {
    if (LogOn(RVSIP_LOG_FILTER_DEBUG)) {
        Log(RVSIP_LOG_FILTER_DEBUG, "send to " + AddressText(to) + "\n" + bytes);
    }
    bool sent = udp.Send(bytes, to);
    // A send from another thread armed timers the waiting pass does not know of yet.
    if (RvThreadCurrentId() != owner) {
        Wake();
    }
    return sent;
}

bool Stack::LogOn(int level) const {
    return (cfg.logFilter & level) != 0 && cfg.pfnPrintLogEntryEvHandler != nullptr;
}

void Stack::Log(int level, std::string text) {
    // Lines wait for the next pass, which prints them without the lock; a stack whose passes
    // do not run keeps only the latest ones.
    constexpr size_t kMaxWaitingLines = 1000;
    if (LogOn(level)) {
        if (logLines.size() >= kMaxWaitingLines) {
            logLines.erase(logLines.begin());
        }
        logLines.push_back(std::move(text));
    }
}

ViaHeader Stack::NewVia() const {
    ViaHeader v;
    v.protocol = "SIP/2.0/UDP";
    v.host = LocalHost();
    v.port = LocalPort();
    SetParam(v.params, "branch", NewBranch());
    SetParam(v.params, "rport", "", false);
    return v;
}

NameAddr Stack::LocalContact() const {
    NameAddr a;
    a.angle = true;
    a.uri.scheme = "sip";
    a.uri.host = LocalHost();
    a.uri.port = LocalPort();
    return a;
}

void Stack::AddSupported(Message& msg) const {
    if (cfg.addSupportedListToMsg && cfg.supportedExtensionList[0] != '\0') {
        msg.others.push_back(OtherHeader{"Supported", cfg.supportedExtensionList});
    }
}

namespace {

// SIP's methods in the order an Allow header lists them: RFC 3261's, then the extensions'.
constexpr std::string_view kKnownMethods[] = {
    "INVITE",    "ACK",    "CANCEL", "BYE",  "REGISTER", "OPTIONS", "PRACK",
    "SUBSCRIBE", "NOTIFY", "REFER",  "INFO", "UPDATE",   "MESSAGE", "PUBLISH"};

} // namespace

bool Stack::KnowsMethod(std::string_view method) {
    return std::find(std::begin(kKnownMethods), std::end(kKnownMethods), method) !=
           std::end(kKnownMethods);
}

std::string Stack::AllowValue() const {
    std::string out;
    for (std::string_view m : kKnownMethods) {
        bool taken = m == "OPTIONS" ||
                     std::any_of(listeners.begin(), listeners.end(), [&](const Listener& l) {
                         return std::find(l.allows.begin(), l.allows.end(), m) != l.allows.end();
                     });
        if (taken) {
            out.append(out.empty() ? "" : ", ").append(m);
        }
    }
    return out;
}

void Stack::AddCapabilities(Message& resp) const {
    resp.others.push_back(OtherHeader{"Allow", AllowValue()});
    resp.others.push_back(OtherHeader{"Accept", "application/sdp"});
    AddSupported(resp);
}

void Stack::RespondNew(const Message& request, const sockaddr_in& src, int code) {
    auto resp = MakeResponse(request, code, StatelessTag(request));
    txns->RespondStateless(request, src, *resp);
}

bool Stack::RejectUnsupported(const Message& request, const sockaddr_in& src) {
    if (request.method == "CANCEL" || request.method == "ACK") {
        return false;
    }
    const OtherHeader* req = request.Find("Require");
    if (req == nullptr) {
        return false;
    }
    std::vector<std::string_view> ours = SplitList(cfg.supportedExtensionList);
    std::string bad;
    for (auto tag : SplitList(req->value)) {
        bool known = std::any_of(ours.begin(), ours.end(),
                                 [&](std::string_view o) { return IEquals(o, tag); });
        if (!known && !tag.empty()) {
            if (!bad.empty()) {
                bad.push_back(',');
            }
            bad.append(tag);
        }
    }
    if (bad.empty()) {
        return false;
    }
    auto resp = MakeResponse(request, 420, StatelessTag(request));
    resp->others.push_back(OtherHeader{"Unsupported", bad});
    txns->RespondStateless(request, src, *resp);
    return true;
}

void Stack::OnDatagram(std::string_view data, const sockaddr_in& src) {
    auto msg = ParseMessage(data);
    if (!msg) {
        if (LogOn(RVSIP_LOG_FILTER_DEBUG)) {
            Log(RVSIP_LOG_FILTER_DEBUG,
                "dropped a datagram that is no SIP message:\n" + std::string(data));
        }
        return;
    }
    if (LogOn(RVSIP_LOG_FILTER_DEBUG)) {
        Log(RVSIP_LOG_FILTER_DEBUG, "received from " + AddressText(src) + "\n" + std::string(data));
    }
    if (txns->OnMessage(*msg, src)) {
        return;
    }
    if (!msg->request) {
        for (const Listener& l : listeners) {
            if (l.onStrayResponse != nullptr && l.onStrayResponse(*this, *msg, src)) {
                break;
            }
        }
        return; // a stray response nobody takes is dropped
    }
    if (RejectUnsupported(*msg, src)) {
        return;
    }
    DispatchRequest(*msg, src);
}

bool Stack::MakeServerRoom(const Message& msg, const sockaddr_in& src) {
    if (msg.method == "ACK" || txns->MakeServerRoom(src)) {
        return true;
    }
    RespondNew(msg, src, 503);
    return false;
}

void Stack::AnswerOutsideDialog(const Message& msg, const sockaddr_in& src) {
    const std::string& m = msg.method;
    if (m == "CANCEL" || m == "BYE" || m == "NOTIFY") {
        RespondNew(msg, src, 481); // they belong to a transaction or dialog that is not here
        return;
    }
    int code = m == "OPTIONS" ? 200 : KnowsMethod(m) ? 405 : 501;
    auto resp = MakeResponse(msg, code, StatelessTag(msg));
    if (code == 200) {
        AddCapabilities(*resp);
    } else if (code == 405) {
        resp->others.push_back(OtherHeader{"Allow", AllowValue()});
    }
    txns->RespondStateless(msg, src, *resp);
}

void Stack::DispatchRequest(const Message& msg, const sockaddr_in& src) {
    bool ack = msg.method == "ACK";
    if (!TagOf(*msg.to).empty()) {
        Dialog* d = dialogs.Match(msg);
        std::shared_ptr<Object> owner = d ? d->owner.lock() : nullptr;
        auto l = std::find_if(listeners.begin(), listeners.end(), [&](const Listener& x) {
            return owner && x.kind == owner->kind && x.onDialogRequest != nullptr;
        });
        if (l == listeners.end()) {
            if (!ack) {
                RespondNew(msg, src, 481); // no such dialog
            }
            return;
        }
        if (!MakeServerRoom(msg, src)) {
            return;
        }
        if (!ack && msg.method != "CANCEL" &&
            DialogOnRequest(*d, msg, src) == DialogVerdict::OutOfOrder) {
            RespondNew(msg, src, 500);
            return;
        }
        l->onDialogRequest(*this, owner, *d, msg, src);
        return;
    }
    for (const Listener& l : listeners) {
        if (l.onRequest != nullptr &&
            std::find(l.methods.begin(), l.methods.end(), msg.method) != l.methods.end()) {
            if (MakeServerRoom(msg, src)) {
                l.onRequest(*this, msg, src);
            }
            return;
        }
    }
    if (!ack) { // the ACK of a 2xx outside any dialog goes unanswered
        AnswerOutsideDialog(msg, src);
    }
}

} // namespace sipkit

using namespace sipkit;

extern "C" {

RvStatus RvSipStackInitCfg(RvInt32 cfgSize, RvSipStackCfg* pCfg) {
    if (pCfg == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    if (cfgSize != static_cast<RvInt32>(sizeof(RvSipStackCfg))) {
        return RV_ERROR_BADPARAM;
    }
    std::memset(pCfg, 0, sizeof *pCfg);
    pCfg->maxCallLegs = 10;
    pCfg->maxTransactions = 30;
    pCfg->maxRegClients = 5;
    pCfg->maxSubscriptions = 10;
    CopyText(pCfg->localUdpAddress, sizeof pCfg->localUdpAddress, "0.0.0.0");
    pCfg->localUdpPort = 5060;
    pCfg->tcpEnabled = RV_FALSE;
    pCfg->outboundProxyPort = 5060;
    pCfg->retransmissionT1 = 500;
    pCfg->retransmissionT2 = 4000;
    pCfg->retransmissionT4 = 5000;
    pCfg->provisionalTimer = 180000;
    pCfg->addSupportedListToMsg = RV_TRUE;
    pCfg->rejectUnsupportedExtensions = RV_FALSE;
    pCfg->numberOfProcessingThreads = 0;
    pCfg->manualAckOn2xx = RV_FALSE;
    pCfg->maxTimers = 200;
    pCfg->logFilter = RVSIP_LOG_FILTER_NONE;
    return RV_OK;
}

RvStatus RvSipStackConstruct(RvInt32 cfgSize, RvSipStackCfg* pCfg, RvSipStackHandle* phStack) {
    if (pCfg == nullptr || phStack == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phStack = nullptr;
    if (cfgSize != static_cast<RvInt32>(sizeof(RvSipStackCfg))) {
        return RV_ERROR_BADPARAM;
    }
    RvSipStackCfg cfg = *pCfg;
    cfg.localUdpAddress[sizeof cfg.localUdpAddress - 1] = '\0';
    cfg.outboundProxyIpAddress[sizeof cfg.outboundProxyIpAddress - 1] = '\0';
    cfg.supportedExtensionList[sizeof cfg.supportedExtensionList - 1] = '\0';
    if (cfg.tcpEnabled || cfg.numberOfProcessingThreads != 0 ||
        cfg.outboundProxyIpAddress[0] != '\0') {
        return RV_ERROR_NOTSUPPORTED;
    }
    if (cfg.maxCallLegs < 0 || cfg.maxTransactions <= 0 || cfg.maxRegClients < 0 ||
        cfg.maxSubscriptions < 0 || cfg.retransmissionT1 <= 0 ||
        cfg.retransmissionT2 < cfg.retransmissionT1 || cfg.retransmissionT4 <= 0 ||
        cfg.maxTimers <= 0 || !IsSafeHeaderText(cfg.supportedExtensionList)) {
        return RV_ERROR_BADPARAM;
    }
    auto s = std::make_unique<Stack>();
    if (!s->udp.Open(cfg.localUdpAddress, cfg.localUdpPort)) {
        return RV_ERROR_NETWORK_PROBLEM;
    }
    if (!s->wake.Open()) {
        return RV_ERROR_OUTOFRESOURCES;
    }
    if (std::strcmp(cfg.localUdpAddress, "0.0.0.0") == 0) {
        CopyText(cfg.localUdpAddress, sizeof cfg.localUdpAddress, HostAddress());
    }
    cfg.localUdpPort = s->udp.LocalPort();
    s->cfg = cfg;
    s->owner = RvThreadCurrentId();
    Stack* raw = s.get();
    s->txns = std::make_unique<TransactionLayer>(
        s->timers, [raw] { return raw->now(); },
        [raw](const std::string& b, const sockaddr_in& to) { return raw->Send(b, to); },
        static_cast<size_t>(cfg.maxTransactions));
    s->txns->SetTimes({cfg.retransmissionT1, cfg.retransmissionT2, cfg.retransmissionT4});
    ListenAll(*s);
    *pCfg = cfg;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        g_stacks.push_back(raw);
    }
    *phStack = reinterpret_cast<RvSipStackHandle>(s.release());
    return RV_OK;
}

RvStatus RvSipStackDestruct(RvSipStackHandle hStack) {
    Stack* s = StackOf(hStack);
    if (s == nullptr) {
        return RV_ERROR_INVALID_HANDLE;
    }
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        g_stacks.erase(std::find(g_stacks.begin(), g_stacks.end(), s));
    }
    DetachTimers(s);
    ForgetStackParts(s);
    UnregisterObjectsOf(s);
    {
        std::lock_guard<std::mutex> lock(s->mu);
        s->dialogs.Clear();
        s->regClients.clear();
        s->subscriptions.clear();
        s->callLegs.clear();
        s->reports.clear();
        s->txns.reset();
    }
    delete s;
    return RV_OK;
}

// Manager and service handles are the stack's own address under another type.
RvStatus RvSipStackGetCallLegMgrHandle(RvSipStackHandle hStack, RvSipCallLegMgrHandle* phMgr) {
    return HandleOf(hStack, phMgr);
}

RvStatus RvSipStackGetRegClientMgrHandle(RvSipStackHandle hStack, RvSipRegClientMgrHandle* phMgr) {
    return HandleOf(hStack, phMgr);
}

RvStatus RvSipStackGetAuthenticatorHandle(RvSipStackHandle hStack,
                                          RvSipAuthenticatorHandle* phAuth) {
    return HandleOf(hStack, phAuth);
}

RvStatus RvSipStackGetSubsMgrHandle(RvSipStackHandle hStack, RvSipSubsMgrHandle* phMgr) {
    return HandleOf(hStack, phMgr);
}

RvStatus RvSipStackGetLogHandle(RvSipStackHandle hStack, RV_LOG_Handle* phLog) {
    return HandleOf(hStack, phLog);
}

RvStatus RvSipStackGetSeliHandle(RvSipStackHandle hStack, SELI_Handle* phSeli) {
    return HandleOf(hStack, phSeli);
}

RvStatus RvSipRegClientMgrSetEvHandlers(RvSipRegClientMgrHandle hMgr,
                                        const RvSipRegClientEvHandlers* pHandlers, RvInt32 size) {
    return InstallHandlers(StackOf(hMgr), &Stack::regHandlers, pHandlers, size);
}

RvStatus RvSipCallLegMgrSetEvHandlers(RvSipCallLegMgrHandle hMgr,
                                      const RvSipCallLegEvHandlers* pHandlers, RvInt32 size) {
    return InstallHandlers(StackOf(hMgr), &Stack::callHandlers, pHandlers, size);
}

RvStatus RvSipAuthenticationSetEventHandlers(RvSipAuthenticatorHandle hAuth,
                                             const RvSipAuthenticatorEvHandlers* pHandlers,
                                             RvInt32 size) {
    return InstallHandlers(StackOf(hAuth), &Stack::authHandlers, pHandlers, size);
}

RvStatus RvSipSubsMgrSetEvHandlers(RvSipSubsMgrHandle hMgr, const RvSipSubsEvHandlers* pHandlers,
                                   RvInt32 size) {
    return InstallHandlers(StackOf(hMgr), &Stack::subsHandlers, pHandlers, size);
}

} // extern "C"
