// Transactions (RFC 3261 section 17) over an unreliable transport: INVITE and non-INVITE,
// client and server, with their retransmission and time-out timers, matched by branch (or, for
// requests without the RFC 3261 branch cookie, by the older rules of section 17.2.3).
//
// Room: client transactions may use the whole table; server transactions leave a third of it
// to them, and one source address may hold only a share of what is left to servers. A server
// transaction that has sent its final response only waits for retransmissions: when room is
// needed the oldest such one gives way. A transaction keeps what its retransmissions need
// (the bytes sent, the response's header fields, the ACK's), never the whole request.
#pragma once

#include "port/net.h"
#include "sipkit/engine/timerqueue.h"
#include "sipkit/msg/message.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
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
    // layer is full (after an answered server transaction gave way); the request is sent at once (a
    // send failure is reported through onTransportError in the call itself, and the transaction
    // ends).
    Id SendRequest(const Message& request, const sockaddr_in& dest, ClientCallbacks cb);
    // Forgets a client transaction's callbacks (its owner ended); the transaction finishes
    // its retransmissions silently.
    void Detach(Id id);

    // Offers a received message to the transactions. true when a transaction took it
    // (a response, a retransmitted request, an ACK of a non-2xx final response); false for a
    // new request, which the caller handles (CreateServer), or a stray response (dropped).
    bool OnMessage(const Message& msg, const sockaddr_in& src);
    // A server transaction for a new request. 0 when servers or the request's source have
    // no room left (MakeServerRoom). A transaction left unanswered for 64*T1 answers 500
    // itself and ends.
    Id CreateServer(const Message& request, const sockaddr_in& src);
    // Sends a response through the server transaction. false when it is gone or completed.
    bool Respond(Id id, const Message& response);
    // Answers a request without keeping anything: the response gets the request's Via list
    // (received/rport added) and goes where that says. A retransmission is answered alike.
    bool RespondStateless(const Message& request, const sockaddr_in& src, Message& response);

    size_t Count() const { return txns_.size(); }
    // No room for another client transaction, even after answered server ones gave way.
    bool Full() const { return txns_.size() >= max_ && !OldestAnswered(nullptr); }
    // Room for another server transaction of a request from `src`, made by ending the oldest
    // answered server transaction (of that source when its share is used up) when needed.
    bool MakeServerRoom(const sockaddr_in& src);
    size_t ServerCount() const { return servers_; }
    size_t ServerLimit() const { return max_ - max_ / 3; }
    size_t SourceLimit() const { return std::max<size_t>(1, ServerLimit() / 4); }

    // Where responses to a request go: Via's received/rport or sent-by (RFC 3261 18.2.2,
    // RFC 3581). The top Via is updated with received and rport first.
    static sockaddr_in ResponseAddress(Message& request, const sockaddr_in& src);

  private:
    struct Txn {
        Id id = 0;
        bool client = true;
        bool invite = false;
        TxnState state = TxnState::Trying;
        bool answered = false; // server: a response went out
        std::string key;
        std::string bytes;    // the request (client) or the last response (server)
        std::string ackBytes; // client INVITE: the ACK of a non-2xx final response
        // Client INVITE: the ACK without its To; server: the fields every response copies
        // (Via list with received/rport, From, To, Call-ID, CSeq).
        std::unique_ptr<Message> head;
        uint32_t source = 0; // server: the request's source address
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
    void OnGuard(Id id);
    // The oldest server transaction that sent its final response (of that source when given);
    // 0 when none.
    Id OldestAnswered(const uint32_t* source) const;
    void ClientResponse(Txn& t, const Message& msg);
    std::string BuildAck(const Txn& t, const Message& response) const;
    std::unique_ptr<Txn> NewTxn(const Message& request, bool client);
    static std::string ClientKey(std::string_view branch, std::string_view method);
    static std::string ServerKey(const Message& request);

    TimerQueue& timers_;
    std::function<int64_t()> now_;
    SendFn send_;
    size_t max_;
    TransactionTimes times_;
    Id lastId_ = 0;
    std::map<Id, std::unique_ptr<Txn>> txns_;
    std::map<std::string, Id> byKey_;
    size_t servers_ = 0;
    std::map<uint32_t, size_t> perSource_; // server transactions by source address
};

// A new branch with the RFC 3261 magic cookie.
std::string NewBranch();
// Random hex text for tags and Call-IDs.
std::string RandomHex(size_t chars);
// A response to a request: Via, From, To (with toTag when it has none), Call-ID, CSeq copied.
std::unique_ptr<Message> MakeResponse(const Message& request, int code, const std::string& toTag);
// The To tag of a response sent without state: the same for every copy of one request.
std::string StatelessTag(const Message& request);

} // namespace sipkit
