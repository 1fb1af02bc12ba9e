// The stack object: configuration, socket, timers, transactions, the kit's objects and the
// queue of reports for the application's handlers. One mutex guards it; reports run without it.
#pragma once

#include "sipkit/engine/timerqueue.h"
#include "sipkit/msg/message.h"
#include "sipkit/sipkit.h"
#include "sipkit/transaction/transaction.h"
#include "sipkit/transport/udp.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sipkit {

struct Stack;

enum class Kind { RegClient, Subscription, Notify, CallLeg, Transc };

// A kit object reached through an opaque handle.
struct Object {
    virtual ~Object() = default;
    Stack* stack = nullptr;
    Kind kind = Kind::RegClient;
    uintptr_t handle = 0;
    bool dead = false; // ended: refused by every operation that acts
};

// Handles of objects: registered on creation, looked up by every operation, never reused.
uintptr_t RegisterObject(const std::shared_ptr<Object>& obj);
std::shared_ptr<Object> LookupObject(uintptr_t handle, Kind kind);
void UnregisterObject(uintptr_t handle);

template <typename T> std::shared_ptr<T> Lookup(const void* handle, Kind kind) {
    return std::static_pointer_cast<T>(LookupObject(reinterpret_cast<uintptr_t>(handle), kind));
}

// An object with its stack locked; obj is null (and nothing locked) for an unknown handle.
template <typename T> struct LockedRef {
    std::shared_ptr<T> obj;
    std::unique_lock<std::mutex> lock;
};

template <typename T> LockedRef<T> LockObject(const void* h, Kind kind) {
    LockedRef<T> ref;
    auto obj = Lookup<T>(h, kind);
    if (obj) {
        ref.lock = std::unique_lock<std::mutex>(obj->stack->mu);
        ref.obj = std::move(obj);
    }
    return ref;
}

// A memory page handed to the authenticator handlers.
struct Page {
    std::string data;
};

struct RegClient : Object {
    RvSipAppRegClientHandle app = nullptr;
    RvSipRegClientState state = RVSIP_REG_CLIENT_STATE_IDLE;
    // Objects handed out by the GetNew... operations, owned by the client.
    std::deque<std::unique_ptr<PartyHeader>> newParties;
    std::deque<std::unique_ptr<ContactHeader>> newContacts;
    std::deque<std::unique_ptr<Uri>> newAddresses;

    std::unique_ptr<PartyHeader> from;
    std::unique_ptr<PartyHeader> to;
    std::vector<std::unique_ptr<ContactHeader>> contacts;
    std::unique_ptr<Uri> registrar;
    std::unique_ptr<Uri> redirectTarget; // Contact of the last 3xx

    std::string callId;
    std::string fromTag;
    uint32_t cseq = 0;
    TransactionLayer::Id txn = 0;
    std::unique_ptr<Message> received;     // last response
    std::unique_ptr<Message> prevReceived; // the one before, kept while a report may read it

    bool credentialsSent = false; // the outstanding REGISTER carries credentials
    std::string lastNonce;
    int staleRenewals = 0;
};

struct Notify;

struct Subscription : Object {
    RvSipAppSubsHandle app = nullptr;
    RvSipSubsState state = RVSIP_SUBS_STATE_IDLE;
    bool notifier = true;
    std::string event;
    std::string callId;
    std::string localTag;
    std::string remoteTag;
    PartyHeader localParty;  // our side, with our tag
    PartyHeader remoteParty; // the subscriber, with its tag
    Uri remoteTarget;
    sockaddr_in remoteAddr{};
    uint32_t localCseq = 0;
    TransactionLayer::Id pendingTxn = 0; // SUBSCRIBE awaiting the application's answer
    std::unique_ptr<Message> pendingRequest;
    uint32_t requestedExpires = 0;
    int64_t expiresAt = 0;
    TimerQueue::Id expiryTimer = 0;
    std::vector<std::shared_ptr<Notify>> notifies;
};

struct Notify : Object {
    std::weak_ptr<Subscription> subs;
    RvSipAppNotifyHandle app = nullptr;
    std::unique_ptr<Message> outbound; // a NOTIFY we send
    bool sent = false;
    std::unique_ptr<Message> received; // a NOTIFY we received
    TransactionLayer::Id serverTxn = 0;
    bool answered = false;
};

struct Stack {
    Stack();
    ~Stack();

    std::mutex mu;
    RvSipStackCfg cfg{};
    RvThreadId owner = 0;
    int wakeFd = -1;
    UdpTransport udp;
    std::function<int64_t()> now;
    TimerQueue timers;
    std::unique_ptr<TransactionLayer> txns;
    std::deque<std::function<void()>> reports;
    std::vector<std::string> logLines;

    RvSipRegClientEvHandlers regHandlers{};
    RvSipCallLegEvHandlers callHandlers{};
    RvSipAuthenticatorEvHandlers authHandlers{};
    RvSipSubsEvHandlers subsHandlers{};

    std::map<uintptr_t, std::shared_ptr<RegClient>> regClients;
    std::map<uintptr_t, std::shared_ptr<Subscription>> subscriptions;

    // All below with mu held.
    void Queue(std::function<void()> report);
    void Wake() const;
    bool Send(const std::string& bytes, const sockaddr_in& to);
    bool LogOn(int level) const;
    void Log(int level, std::string text);
    ViaHeader NewVia() const;
    std::string LocalHost() const { return cfg.localUdpAddress; }
    int LocalPort() const { return cfg.localUdpPort; }
    NameAddr LocalContact() const;
    void AddSupported(Message& msg) const;
    // Handles one received datagram.
    void OnDatagram(std::string_view data, const sockaddr_in& src);
    // Answers a request outside any object through a server transaction of its own.
    void RespondNew(const Message& request, const sockaddr_in& src, int code);
};

// Stacks and their threads.
Stack* StackOf(const void* handle); // a live stack from any of its manager/service handles
std::vector<Stack*> StacksOfThread(RvThreadId thread);
// Detaches the application's timer instances from a stack being destroyed.
void DetachTimers(Stack* s);

// Handlers of incoming requests, by object kind.
void SubsOnSubscribe(Stack& s, const Message& msg, const sockaddr_in& src);
void SubsOnNotify(Stack& s, const Message& msg, const sockaddr_in& src);
// Ends a subscription: reports TERMINATED, then frees it (mu held).
void SubsTerminate(Stack& s, const std::shared_ptr<Subscription>& sub,
                   RvSipSubsStateChangeReason reason);

// Reports a register client's new state (mu held).
void RegClientReport(Stack& s, const std::shared_ptr<RegClient>& rc, RvSipRegClientState state,
                     RvSipRegClientStateChangeReason reason);

} // namespace sipkit
