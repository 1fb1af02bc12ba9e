// Calls set up and torn down through the kit on loopback, against a second kit instance
// (INVITE, 180, 200, ACK, BYE, 200), with the CPU time of each SIP thread per call and the
// process's RSS as the calls go on. The reference does the same socket work without the kit:
// two threads exchanging the same six datagrams per call; the kit's CPU per call is printed as
// a ratio of it.
//   bench_callleg [calls (default 100000)] [calls in flight (default 16)]
#include "sipkit/sipkit.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double RssMb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0;
    long rss = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) {
            rss = 0;
        }
        std::fclose(f);
    }
    return static_cast<double>(rss) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void WakeUp(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(port);
    sendto(fd, "B", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
}

// One stack on a SIP thread of its own.
struct Side {
    RvSipStackHandle stack = nullptr;
    RvSipCallLegMgrHandle mgr = nullptr;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    double cpu = 0;
};

Side g_caller;
Side g_callee;
int g_total = 0;
std::atomic<int> g_started{0};
std::atomic<int> g_done{0};
std::atomic<int> g_failed{0};
std::mutex g_mu;
std::condition_variable g_cv;

void StartCall() {
    if (g_started.fetch_add(1) >= g_total) {
        return;
    }
    RvSipCallLegHandle leg = nullptr;
    RvSipPartyHeaderHandle from = nullptr;
    RvSipPartyHeaderHandle to = nullptr;
    std::string toText = "To: <sip:2002@127.0.0.1:" + std::to_string(g_callee.port) + ">";
    if (RvSipCallLegMgrCreateCallLeg(g_caller.mgr, nullptr, &leg) != RV_OK ||
        RvSipCallLegGetNewPartyHeaderHandle(leg, &from) != RV_OK ||
        RvSipCallLegGetNewPartyHeaderHandle(leg, &to) != RV_OK ||
        RvSipPartyHeaderParse(from, RV_FALSE, "From: \"1001\"<sip:1001@127.0.0.1>") != RV_OK ||
        RvSipPartyHeaderParse(to, RV_TRUE, toText.c_str()) != RV_OK ||
        RvSipCallLegSetFromHeader(leg, from) != RV_OK ||
        RvSipCallLegSetToHeader(leg, to) != RV_OK || RvSipCallLegConnect(leg) != RV_OK) {
        ++g_failed;
        if (leg != nullptr) {
            RvSipCallLegDisconnect(leg);
        }
        ++g_done;
        g_cv.notify_all();
    }
}

void OnState(RvSipCallLegHandle leg, RvSipAppCallLegHandle, RvSipCallLegState state,
             RvSipCallLegStateChangeReason) {
    RvSipCallLegDirection dir = RVSIP_CALL_LEG_DIRECTION_OUTGOING;
    RvSipCallLegGetDirection(leg, &dir);
    bool caller = dir == RVSIP_CALL_LEG_DIRECTION_OUTGOING;
    if (!caller && state == RVSIP_CALL_LEG_STATE_OFFERING) {
        RvSipCallLegProvisionalResponse(leg, 180);
        RvSipCallLegAccept(leg);
    } else if (caller && state == RVSIP_CALL_LEG_STATE_CONNECTED) {
        RvSipCallLegDisconnect(leg);
    } else if (caller && state == RVSIP_CALL_LEG_STATE_DISCONNECTED) {
        RvSipMsgHandle m = nullptr;
        if (RvSipCallLegGetReceivedMsg(leg, &m) != RV_OK || RvSipMsgGetStatusCode(m) != 200) {
            ++g_failed; // the call did not end with the 200 of its BYE
        }
    } else if (caller && state == RVSIP_CALL_LEG_STATE_TERMINATED) {
        ++g_done;
        g_cv.notify_all();
        StartCall();
    }
}

void Run(Side& side, int maxLegs) {
    RvSipStackCfg cfg;
    RvSipStackInitCfg(sizeof cfg, &cfg);
    std::strcpy(cfg.localUdpAddress, "127.0.0.1");
    cfg.localUdpPort = 0;
    cfg.maxCallLegs = maxLegs;
    // The BYE server transactions wait out Timer J (64 T1) before they leave the table.
    cfg.maxTransactions = 100000;
    cfg.retransmissionT1 = 100;
    cfg.retransmissionT2 = 800;
    cfg.retransmissionT4 = 1000;
    if (RvSipStackConstruct(sizeof cfg, &cfg, &side.stack) != RV_OK) {
        std::fprintf(stderr, "no stack\n");
        std::exit(1);
    }
    side.port = cfg.localUdpPort;
    RvSipStackGetCallLegMgrHandle(side.stack, &side.mgr);
    RvSipCallLegEvHandlers h{};
    h.pfnStateChangedEvHandler = OnState;
    RvSipCallLegMgrSetEvHandlers(side.mgr, &h, sizeof h);
    side.ready = true;
    double start = ThreadCpuSeconds();
    while (!side.stop) {
        SELI_Select();
    }
    side.cpu = ThreadCpuSeconds() - start;
    RvSipStackDestruct(side.stack);
}

// The reference: the six datagrams of a call between two plain sockets.
const char kInvite[] =
    "INVITE sip:2002@127.0.0.1:5062 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK"
    "0123456789abcdef;rport\r\nMax-Forwards: 70\r\nFrom: \"1001\"<sip:1001@127.0.0.1>;tag=0123"
    "456789\r\nTo: <sip:2002@127.0.0.1:5062>\r\nCall-ID: 0123456789abcdef0123@127.0.0.1\r\nCSe"
    "q: 1 INVITE\r\nContact: <sip:127.0.0.1:5061>\r\nSupported: 100rel,replaces\r\nContent-Len"
    "gth: 0\r\n\r\n";
const char kResponse[] =
    "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK0123456789abcdef;rport="
    "5061\r\nFrom: \"1001\"<sip:1001@127.0.0.1>;tag=0123456789\r\nTo: <sip:2002@127.0.0.1:50"
    "62>;tag=9876543210\r\nCall-ID: 0123456789abcdef0123@127.0.0.1\r\nCSeq: 1 INVITE\r\nConta"
    "ct: <sip:127.0.0.1:5062>\r\nContent-Length: 0\r\n\r\n";

double Reference(int calls, double* cpu) {
    int a = socket(AF_INET, SOCK_DGRAM, 0);
    int b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = Loopback(0);
    bind(a, reinterpret_cast<sockaddr*>(&any), sizeof any);
    bind(b, reinterpret_cast<sockaddr*>(&any), sizeof any);
    sockaddr_in aa{};
    sockaddr_in ba{};
    socklen_t len = sizeof aa;
    getsockname(a, reinterpret_cast<sockaddr*>(&aa), &len);
    len = sizeof ba;
    getsockname(b, reinterpret_cast<sockaddr*>(&ba), &len);
    std::atomic<double> cpuB{0};
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] {
        double start = ThreadCpuSeconds();
        char buf[2048];
        auto to = reinterpret_cast<sockaddr*>(&aa);
        for (int i = 0; i < calls; ++i) {
            recv(b, buf, sizeof buf, 0); // INVITE
            sendto(b, kResponse, sizeof kResponse - 1, 0, to, sizeof aa);
            sendto(b, kResponse, sizeof kResponse - 1, 0, to, sizeof aa);
            recv(b, buf, sizeof buf, 0); // ACK
            recv(b, buf, sizeof buf, 0); // BYE
            sendto(b, kResponse, sizeof kResponse - 1, 0, to, sizeof aa);
        }
        cpuB = ThreadCpuSeconds() - start;
    });
    double start = ThreadCpuSeconds();
    char buf[2048];
    auto to = reinterpret_cast<sockaddr*>(&ba);
    for (int i = 0; i < calls; ++i) {
        sendto(a, kInvite, sizeof kInvite - 1, 0, to, sizeof ba);
        recv(a, buf, sizeof buf, 0);                              // 180
        recv(a, buf, sizeof buf, 0);                              // 200
        sendto(a, kInvite, sizeof kInvite - 1, 0, to, sizeof ba); // ACK
        sendto(a, kInvite, sizeof kInvite - 1, 0, to, sizeof ba); // BYE
        recv(a, buf, sizeof buf, 0);                              // 200
    }
    double cpuA = ThreadCpuSeconds() - start;
    peer.join();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(a);
    close(b);
    *cpu = cpuA + cpuB;
    return wall;
}

} // namespace

int main(int argc, char** argv) {
    g_total = argc > 1 ? std::atoi(argv[1]) : 100000;
    int inFlight = argc > 2 ? std::atoi(argv[2]) : 16;
    if (g_total <= 0 || inFlight <= 0) {
        std::fprintf(stderr, "usage: bench_callleg [calls] [calls in flight]\n");
        return 2;
    }
    double refCpu = 0;
    double refWall = Reference(g_total, &refCpu);

    g_caller.thread = std::thread([] { Run(g_caller, 1000); });
    g_callee.thread = std::thread([] { Run(g_callee, 1000); });
    while (!g_caller.ready || !g_callee.ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double rssStart = RssMb();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < inFlight; ++i) {
        StartCall();
    }
    std::vector<std::pair<int, double>> rss;
    for (int mark : {g_total / 10, g_total / 2, g_total}) {
        std::unique_lock<std::mutex> lock(g_mu);
        g_cv.wait(lock, [mark] { return g_done >= mark; });
        rss.emplace_back(mark, RssMb());
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (Side* s : {&g_caller, &g_callee}) {
        s->stop = true;
        WakeUp(s->port);
        s->thread.join();
    }
    std::printf("calls: %d (%d in flight), failed: %d\n", g_total, inFlight, g_failed.load());
    std::printf("kit:       %8.0f calls/s [goal >= 2000]\n", g_total / wall);
    std::printf("SIP thread CPU per call: caller %.3f ms, callee %.3f ms [goal < 0.5 ms each]\n",
                g_caller.cpu * 1000 / g_total, g_callee.cpu * 1000 / g_total);
    std::printf("reference: %8.0f calls/s, %.3f ms CPU per call (both threads)\n",
                g_total / refWall, refCpu * 1000 / g_total);
    std::printf("kit CPU per call (both SIP threads): %.2fx the reference's\n",
                (g_caller.cpu + g_callee.cpu) / refCpu);
    std::printf("RSS: %.1f MB before", rssStart);
    for (auto& [mark, mb] : rss) {
        std::printf(", %.1f MB after %d calls", mb, mark);
    }
    std::printf(" [goal: flat]\n");
    return g_failed == 0 ? 0 : 1;
}
