// A stack on a SIP thread of its own, with handlers that record every report and answer the
// way the SIP wrapper does; and sipp runs on loopback.
#pragma once

#include "sipkit/msg/message.h"
#include "sipkit/sipkit.h"
#include "sipmsg.h"
#include "testutil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sipkit_test {

struct RegReport {
    RvSipRegClientHandle client;
    RvSipRegClientState state;
    bool onSipThread;
};

struct SubsReport {
    RvSipSubsHandle subs;
    RvSipSubsState state;
    bool onSipThread;
};

class RawPeer;

// One report of a call-leg handler, in the order the handlers ran.
struct CallEvent {
    enum Type { State, Msg, Modify, Refer, ReferNotify, Prack, TranscCreated, TranscState };
    Type type = State;
    RvSipCallLegHandle leg = nullptr;
    int value = 0; // the state; for Msg the status code (0 for a request)
    int reason = 0;
    std::string method; // Msg: the request's method or the response's CSeq method
    int code = 0;       // ReferNotify, Prack: the response code
    int cseq = 0;       // ReferNotify: the CSeq step
    RvSipTranscHandle transc = nullptr;
    bool onSipThread = false;
    bool nested = false; // reported while another handler of the stack was running
    // "state Offering", "msg INVITE", "msg 180", "modify ReInviteRcvd", ...
    std::string Text() const;
};

// The SDP of the test's calls.
constexpr const char* kCallSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                                 "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\na=sendrecv\r\n";

class KitHarness {
  public:
    KitHarness();
    ~KitHarness();

    // Builds the stack on a new SIP thread that then runs select passes. false on failure.
    bool Start();
    // Stops the passes with a wake-up datagram, destroys the stack, joins the thread.
    void Stop();

    uint16_t Port() const { return cfg_.localUdpPort; }
    const RvSipStackCfg& Cfg() const { return cfg_; }
    RvSipRegClientMgrHandle RegMgr() const { return regMgr_; }
    RvSipCallLegMgrHandle CallMgr() const { return callMgr_; }

    // An outgoing call leg from user 1001 to `to` at 127.0.0.1:port, with an SDP body and Allow
    // headers; its INVITE is sent. Returns the status of the first failing step.
    RvStatus Call(const std::string& to, int port, RvSipCallLegHandle* leg);
    std::vector<CallEvent> CallEvents();
    // The texts of a leg's reports in order; of every leg when leg is null.
    std::vector<std::string> Trace(RvSipCallLegHandle leg);
    bool WaitCall(const std::function<bool(const CallEvent&)>& match,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool WaitState(RvSipCallLegHandle leg, RvSipCallLegState state,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The first leg that reported that state.
    RvSipCallLegHandle LegWith(RvSipCallLegState state);
    // Runs on the SIP thread inside every call-leg handler, after the report is recorded.
    // Set before Start.
    std::function<void(KitHarness&, const CallEvent&)> onCall;
    // Recorded by the handlers for the tests: texts the hook read.
    std::mutex notesMu;
    std::vector<std::string> notes;
    void Note(const std::string& n);
    std::vector<std::string> Notes();

    // Creates a register client with From, To, Contact and registrar for user 1001 at the
    // registrar's port, and sends REGISTER. Returns the status of the REGISTER.
    RvStatus Register(int registrarPort, RvSipRegClientHandle* client);
    // Registers at a plain registrar that answers 200; true once the client is Registered.
    bool RegisterAt(RawPeer& registrar, RvSipRegClientHandle* client);

    std::vector<RegReport> RegReports();
    std::vector<SubsReport> SubsReports();
    std::vector<std::string> SentMessages();
    // Waits until a report of that state arrived for the client.
    bool WaitRegState(RvSipRegClientHandle client, RvSipRegClientState state,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    int CountRegState(RvSipRegClientHandle client, RvSipRegClientState state);

    // Changes the stack's configuration before it is built (set before Start).
    std::function<void(RvSipStackCfg&)> configure;
    std::atomic<bool> autoAuthenticate{true};
    std::atomic<int> notifyRequestsReceived{0};
    // At each refresh or unsubscribe: how many NOTIFYs sent before it the kit still holds.
    std::atomic<int> maxEarlierNotifiesHeld{0};
    std::string user = "1001";
    std::string password = "secret";

    // Handler entry points (the tables take plain functions).
    static void OnRegState(RvSipRegClientHandle h, RvSipAppRegClientHandle app,
                           RvSipRegClientState state, RvSipRegClientStateChangeReason reason);
    static void OnGetSecret(RvSipAuthenticatorHandle, RvSipAppAuthenticatorHandle, RPOOL_Ptr*,
                            RPOOL_Ptr* user, RPOOL_Ptr* password);
    static void OnMd5(RvSipAuthenticatorHandle, RvSipAppAuthenticatorHandle, RPOOL_Ptr* input,
                      RvUint32 length, RPOOL_Ptr* output);
    static void OnSubsState(RvSipSubsHandle h, RvSipAppSubsHandle app, RvSipSubsState state,
                            RvSipSubsStateChangeReason reason);
    static void OnNotify(RvSipSubsHandle h, RvSipAppSubsHandle app, RvSipNotifyHandle n,
                         RvSipAppNotifyHandle appN, RvSipSubsNotifyStatus status,
                         RvSipSubsNotifyReason reason);
    static RvStatus OnLog(void* context, RvInt32 filter, const char* text);
    static void OnCallState(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipCallLegState state,
                            RvSipCallLegStateChangeReason reason);
    static RvStatus OnCallMsg(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipMsgHandle msg);
    static void OnModify(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipCallLegModifyState st,
                         RvSipCallLegStateChangeReason reason);
    static void OnRefer(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipCallLegReferState st,
                        RvSipCallLegStateChangeReason reason);
    static void OnReferNotify(RvSipCallLegHandle h, RvSipAppCallLegHandle,
                              RvSipCallLegReferNotifyEvents ev,
                              RvSipCallLegStateChangeReason reason, RvInt16 code, RvInt32 cseq);
    static void OnPrack(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipCallLegPrackState st,
                        RvSipCallLegStateChangeReason reason, RvInt16 code);
    static void OnTranscCreated(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipTranscHandle t,
                                RvSipAppTranscHandle*, RvBool* appHandles);
    static void OnTranscState(RvSipCallLegHandle h, RvSipAppCallLegHandle, RvSipTranscHandle t,
                              RvSipAppTranscHandle, RvSipCallLegTranscState st,
                              RvSipTransactionStateChangeReason reason);
    // Set by a TranscCreated hook: the application answers the request.
    bool takeTransc = false;

  private:
    void Record(CallEvent e);
    void Run();
    bool OnSipThread() const { return std::this_thread::get_id() == sipThreadId_; }

    std::thread thread_;
    std::thread::id sipThreadId_; // written before Start returns
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false;
    bool ok_ = false;
    RvSipStackCfg cfg_{};
    RvSipStackHandle stack_ = nullptr;
    RvSipRegClientMgrHandle regMgr_ = nullptr;
    RvSipCallLegMgrHandle callMgr_ = nullptr;
    std::vector<CallEvent> callEvents_;
    int depth_ = 0; // handlers running (SIP thread only)
    std::vector<RegReport> regReports_;
    std::vector<SubsReport> subsReports_;
    std::vector<std::string> sent_;
    std::vector<RvSipNotifyHandle> notifies_; // every NOTIFY the handlers made (SIP thread)
};

// A plain UDP socket on one loopback address (127.0.0.x), read and written by the test
// itself: a registrar, or strangers each with an address of its own.
class RawPeer {
  public:
    explicit RawPeer(int lastByte = 1);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    int Port() const { return port_; }                // 0 when the socket could not be bound
    const std::string& Host() const { return host_; } // "127.0.0.x:port"

    void Send(const std::string& text, int port);
    void SendTo(const std::string& text, const sockaddr_in& to);
    // A datagram already waiting, parsed; nullptr when none.
    std::unique_ptr<sipkit::Message> TakeNow(sockaddr_in* from = nullptr);
    // The next datagram within `ms`, parsed; nullptr when none.
    std::unique_ptr<sipkit::Message> Take(int ms, sockaddr_in* from = nullptr);
    // Answers a REGISTER with `code`, granting 600 s.
    void AnswerRegister(const sipkit::Message& req, const sockaddr_in& to, int code = 200);

  private:
    int fd_ = -1;
    int port_ = 0;
    std::string host_;
};

// A UDP relay on loopback in front of a peer that loses the first datagrams of the client.
class LossyRelay {
  public:
    ~LossyRelay();
    bool Start(int listenPort, int targetPort, int dropCount);
    int Dropped() const { return dropped_; }

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> dropped_{0};
    int fd_ = -1;
};

// Runs sipp with a scenario of tests/peers/sipp/sipkit on 127.0.0.1:port; `remote` (host:port)
// makes it a client. Waits until sipp's socket is bound. When the port was taken meanwhile (by a
// test running in parallel) it tries again on new ports and updates `port`.
// `extra` is added to sipp's arguments (e.g. "-set", "name", "value").
bool StartSipp(testutil::ChildProcess& sipp, const std::string& scenario, int& port,
               const std::string& remote = "", const std::vector<std::string>& extra = {});
// Sipp's exit status (0: every call succeeded), with its log and error file on failure.
int FinishSipp(testutil::ChildProcess& sipp, std::string* log);

} // namespace sipkit_test
