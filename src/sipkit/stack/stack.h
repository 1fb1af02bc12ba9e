// The stack object: configuration, socket, timers, transactions, the kit's objects and the
// queue of reports for the application's handlers. One mutex guards it; reports run without it.
#pragma once

#include "port/net.h"
#include "sipkit/dialog/dialog.h"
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

// The object kinds, each defined in its own folder's header.
struct RegClient;    // regclient/regclient.h
struct Subscription; // subs/subs.h
struct CallLeg;      // callleg/callleg.h

// An object kind that takes received messages (RFC 3261 8.2 and 12.2.2), registered with the
// stack when it is built (stack/listeners.cpp). The stack hands a request inside a dialog to
// the listener of the dialog owner's kind, after the dialog's CSeq check; a request outside
// any dialog (no To tag) to the first listener that names its method; a response that no
// transaction took (a 2xx sent again, the 2xx of another fork) to each listener with
// onStrayResponse until one takes it. The requests no listener takes it answers itself,
// statelessly: a To tag of no dialog 481; outside a dialog OPTIONS 200 with the kit's
// capabilities, CANCEL, BYE and NOTIFY 481, another method SIP knows 405 with Allow, an
// unknown one 501.
struct Listener {
    Kind kind = Kind::RegClient;
    std::vector<std::string> methods; // requests taken outside a dialog
    std::vector<std::string> allows;  // every method taken, outside a dialog or in one
    void (*onRequest)(Stack& s, const Message& msg, const sockaddr_in& src) = nullptr;
    // Inside a dialog of one of its objects (owner: that object, still registered).
    void (*onDialogRequest)(Stack& s, const std::shared_ptr<Object>& owner, Dialog& d,
                            const Message& msg, const sockaddr_in& src) = nullptr;
    // true when it took the response.
    bool (*onStrayResponse)(Stack& s, const Message& msg, const sockaddr_in& src) = nullptr;
};

struct Stack {
    Stack();
    ~Stack();

    std::mutex mu;
    RvSipStackCfg cfg{};
    RvThreadId owner = 0;
    port::Waker wake;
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
    std::map<uintptr_t, std::shared_ptr<CallLeg>> callLegs;
    DialogTable dialogs;
    std::vector<Listener> listeners;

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
    // The methods the listeners take, with OPTIONS, as the value of an Allow header.
    std::string AllowValue() const;
    // What an answer to OPTIONS tells (RFC 3261 11.2): Allow, Accept and Supported.
    void AddCapabilities(Message& resp) const;
    // Whether SIP defines the method (taken here or not): 405 rather than 501 for it.
    static bool KnowsMethod(std::string_view method);
    // Handles one received datagram.
    void OnDatagram(std::string_view data, const sockaddr_in& src);
    // Answers a request outside any object with a final response, keeping no state.
    void RespondNew(const Message& request, const sockaddr_in& src, int code);
    // Answers 420 (with Unsupported) a request whose Require names an extension outside the
    // supported list. true when it did.
    bool RejectUnsupported(const Message& request, const sockaddr_in& src);
    // Adds an object kind's listener (at construction).
    void Listen(Listener listener) { listeners.push_back(std::move(listener)); }

  private:
    void DispatchRequest(const Message& msg, const sockaddr_in& src);
    // Room for the server transaction a listener may make (answered ones give way); 503 and
    // false when there is none.
    bool MakeServerRoom(const Message& msg, const sockaddr_in& src);
    // The stateless answer to a request outside any dialog that no listener takes.
    void AnswerOutsideDialog(const Message& msg, const sockaddr_in& src);
};

// Stacks and their threads.
Stack* StackOf(const void* handle); // a live stack from any of its manager/service handles
std::vector<Stack*> StacksOfThread(RvThreadId thread);
// Detaches the application's timer instances from a stack being destroyed.
void DetachTimers(Stack* s);

// Registers the listener of every object kind that takes received requests.
void ListenAll(Stack& s);
// Marks every object of the stack ended and drops its handle.
void UnregisterObjectsOf(const Stack* s);

} // namespace sipkit
