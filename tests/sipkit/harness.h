// A stack on a SIP thread of its own, with handlers that record every report and answer the
// way the SIP wrapper does; and sipp runs on loopback.
#pragma once

#include "sipkit/sipkit.h"
#include "testutil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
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

    // Creates a register client with From, To, Contact and registrar for user 1001 at the
    // registrar's port, and sends REGISTER. Returns the status of the REGISTER.
    RvStatus Register(int registrarPort, RvSipRegClientHandle* client);

    std::vector<RegReport> RegReports();
    std::vector<SubsReport> SubsReports();
    std::vector<std::string> SentMessages();
    // Waits until a report of that state arrived for the client.
    bool WaitRegState(RvSipRegClientHandle client, RvSipRegClientState state,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    int CountRegState(RvSipRegClientHandle client, RvSipRegClientState state);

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

  private:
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
    std::vector<RegReport> regReports_;
    std::vector<SubsReport> subsReports_;
    std::vector<std::string> sent_;
    std::vector<RvSipNotifyHandle> notifies_; // every NOTIFY the handlers made (SIP thread)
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
bool StartSipp(testutil::ChildProcess& sipp, const std::string& scenario, int& port,
               const std::string& remote = "");
// Sipp's exit status (0: every call succeeded), with its log and error file on failure.
int FinishSipp(testutil::ChildProcess& sipp, std::string* log);

} // namespace sipkit_test
