// Transactions (RFC 3261 section 17) over an unreliable transport: INVITE and non-INVITE,
// client and server, with their retransmission and time-out timers, matched by branch.
#pragma once

#include "sipkit/engine/timerqueue.h"
#include "sipkit/msg/message.h"

#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>

namespace sipkit {

struct TransactionTimes {
    int t1 = 500;
    int t2 = 4000;
    int t4 = 5000;
};

enum class TxnState { Calling, Trying, Proceeding, Completed, Confirmed, Terminated };

struct ClientCallbacks {
    std::function<void(const Message&)> onResponse; // every response, provisional ones too
    std::function<void()> onTimeout;                // Timer B or F
    std::function<void()> onTransportError;         // the request could not be sent
};

class TransactionLayer {
  public:
    using SendFn = std::function<bool(const std::string&, const sockaddr_in&)>;
    using Id = uint64_t;

    TransactionLayer(TimerQueue& timers, std::function<int64_t()> now, SendFn send,
                     size_t maxTransactions)
        : timers_(timers), now_(std::move(now)), send_(std::move(send)), max_(maxTransactions) {}
    ~TransactionLayer();

    void SetTimes(const TransactionTimes& t) { times_ = t; }
    const TransactionTimes& Times() const { return times_; }

    // Starts a client transaction for a request whose top Via carries the branch. 0 when the
    // layer is full; the request is sent at once (a send failure is reported through
    // onTransportError in the call itself, and the transaction ends).
    Id SendRequest(const Message& request, const sockaddr_in& dest, ClientCallbacks cb);
    // Forgets a client transaction's callbacks (its owner ended); the transaction finishes
    // its retransmissions silently.
    void Detach(Id id);

    // Offers a received message to the transactions. true when a transaction took it
    // (a response, a retransmitted request, an ACK of a non-2xx final response); false for a
    // new request, which the caller handles (CreateServer), or a stray response (dropped).
    bool OnMessage(const Message& msg, const sockaddr_in& src);
    // A server transaction for a new request. 0 when the layer is full.
    Id CreateServer(const Message& request, const sockaddr_in& src);
    // Sends a response through the server transaction. false when it is gone or completed.
    bool Respond(Id id, const Message& response);
    // The request of a server transaction; nullptr when it is gone.
    const Message* ServerRequest(Id id) const;

    size_t Count() const { return txns_.size(); }
    bool Full() const { return txns_.size() >= max_; }

    // Where responses to a request go: Via's received/rport or sent-by (RFC 3261 18.2.2,
    // RFC 3581). The top Via is updated with received and rport first.
    static sockaddr_in ResponseAddress(Message& request, const sockaddr_in& src);

  private:
    struct Txn {
        Id id = 0;
        bool client = true;
        bool invite = false;
        TxnState state = TxnState::Trying;
        std::string branch;
        std::string method;
        std::string sentBy;
        std::string bytes;    // the request (client) or the last response (server)
        std::string ackBytes; // client INVITE: the ACK of a non-2xx final response
        std::unique_ptr<Message> request;
        sockaddr_in dest{};
        int interval = 0;
        TimerQueue::Id retransmitTimer = 0;
        TimerQueue::Id timeoutTimer = 0;
        TimerQueue::Id endTimer = 0;
        ClientCallbacks cb;
    };

    void Arm(Txn& t, TimerQueue::Id& slot, int ms, void (TransactionLayer::*fn)(Id));
    void StopTimers(Txn& t);
    void Terminate(Id id);
    void OnRetransmit(Id id);
    void OnTimeout(Id id);
    void OnEnd(Id id);
    void ClientResponse(Txn& t, const Message& msg);
    std::string BuildAck(const Txn& t, const Message& response) const;
    std::unique_ptr<Txn> NewTxn(const Message& request, bool client);
    static std::string Key(std::string_view branch, std::string_view method, bool client,
                           std::string_view sentBy = {});
    static std::string Key(const Txn& t);

    TimerQueue& timers_;
    std::function<int64_t()> now_;
    SendFn send_;
    size_t max_;
    TransactionTimes times_;
    Id lastId_ = 0;
    std::map<Id, std::unique_ptr<Txn>> txns_;
    std::map<std::string, Id> byKey_;
};

// A new branch with the RFC 3261 magic cookie.
std::string NewBranch();
// Random hex text for tags and Call-IDs.
std::string RandomHex(size_t chars);
// A response to a request: Via, From, To (with toTag when it has none), Call-ID, CSeq copied.
std::unique_ptr<Message> MakeResponse(const Message& request, int code, const std::string& toTag);

} // namespace sipkit
