// A flood of out-of-dialog requests from four strangers on loopback, handled by a stack on
// this thread: OPTIONS (answered without state) and SUBSCRIBEs (accepted), in bursts that are
// each answered before the next. Prints the requests handled per second against the same
// datagrams only parsed, what the stack holds afterwards, and how much the process grew.
#include "sipkit/msg/message.h"
#include "sipkit/sipkit.h"
#include "sipkit/stack/stack.h"
#include "sipmsg.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStrangers = 4;
constexpr int kBurst = 8; // requests of each stranger per burst

// Resident set size in kB.
long RssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

void OnSubs(RvSipSubsHandle h, RvSipAppSubsHandle, RvSipSubsState state,
            RvSipSubsStateChangeReason) {
    if (state == RVSIP_SUBS_STATE_SUBS_RCVD || state == RVSIP_SUBS_STATE_REFRESH_RCVD ||
        state == RVSIP_SUBS_STATE_UNSUBSCRIBE_RCVD) {
        RvSipSubsRespondAccept(h, -1);
    }
}

struct Stranger {
    int fd = -1;
    std::string host;
};

class Flood {
  public:
    Flood() {
        RvSipStackCfg cfg = sipkit_test::LoopbackCfg();
        cfg.maxTransactions = 60;
        cfg.maxSubscriptions = 20;
        std::strcpy(cfg.supportedExtensionList, "100rel,replaces");
        if (RvSipStackConstruct(sizeof cfg, &cfg, &stack_) != RV_OK) {
            return;
        }
        port_ = cfg.localUdpPort;
        RvSipSubsMgrHandle subs = nullptr;
        RvSipStackGetSubsMgrHandle(stack_, &subs);
        RvSipSubsEvHandlers h{};
        h.pfnStateChangedEvHandler = &OnSubs;
        RvSipSubsMgrSetEvHandlers(subs, &h, sizeof h);
        for (int i = 0; i < kStrangers; ++i) {
            Stranger s;
            s.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(0x7F000000u + 60 + static_cast<uint32_t>(i));
            socklen_t len = sizeof a;
            bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
            char ip[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
            s.host = std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
            strangers_.push_back(s);
        }
    }
    ~Flood() {
        for (auto& s : strangers_) {
            close(s.fd);
        }
        if (stack_ != nullptr) {
            RvSipStackDestruct(stack_);
        }
    }
    bool Ok() const { return stack_ != nullptr; }

    std::string Request(const Stranger& s, int n) const {
        std::string method = n % 4 == 0 ? "SUBSCRIBE" : "OPTIONS";
        std::string id = std::to_string(n);
        std::string them = "127.0.0.1:" + std::to_string(port_);
        return sipkit_test::Crlf(
            method + " sip:1001@" + them + " SIP/2.0\nVia: SIP/2.0/UDP " + s.host +
            ";branch=z9hG4bK" + id + "\nMax-Forwards: 70\nFrom: <sip:x@" + s.host + ">;tag=" + id +
            "\nTo: <sip:1001@" + them + ">\nCall-ID: " + id + "@" + s.host + "\nCSeq: 1 " + method +
            "\nContact: <sip:x@" + s.host + ">\n" +
            (method == "SUBSCRIBE" ? "Event: presence\n" : "") + "Content-Length: 0\n\n");
    }

    // One burst: every stranger sends kBurst requests; passes run until each has its answers.
    void Burst() {
        sockaddr_in to = sipkit_test::Loopback(port_);
        for (int i = 0; i < kBurst; ++i) {
            for (auto& s : strangers_) {
                std::string text = Request(s, next_);
                sendto(s.fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
            }
            ++next_;
        }
        int missing = kBurst * kStrangers;
        char buf[4096];
        while (missing > 0) {
            SELI_Select();
            for (auto& s : strangers_) {
                ssize_t n;
                while ((n = recv(s.fd, buf, sizeof buf, 0)) > 0) {
                    missing -= n > 8 && std::memcmp(buf, "SIP/2.0 ", 8) == 0 ? 1 : 0;
                }
            }
        }
    }

    size_t Held() const {
        sipkit::Stack* s = sipkit::StackOf(stack_);
        std::lock_guard<std::mutex> lock(s->mu);
        return s->txns->Count() + s->subscriptions.size();
    }

  private:
    RvSipStackHandle stack_ = nullptr;
    int port_ = 0;
    int next_ = 0;
    std::vector<Stranger> strangers_;
};

void BM_StackUnderFlood(benchmark::State& state) {
    Flood flood;
    if (!flood.Ok()) {
        state.SkipWithError("no stack");
        return;
    }
    for (int i = 0; i < 50; ++i) {
        flood.Burst(); // the tables fill up first
    }
    long rss = RssKb();
    for (auto _ : state) {
        flood.Burst();
    }
    state.SetItemsProcessed(state.iterations() * kBurst * kStrangers);
    state.counters["held_after"] = static_cast<double>(flood.Held());
    state.counters["rss_growth_kb"] = static_cast<double>(RssKb() - rss);
}

void BM_ParseOnly(benchmark::State& state) {
    Flood flood; // only for the texts
    std::vector<std::string> texts;
    Stranger s{-1, "127.0.0.60:40000"};
    for (int i = 0; i < kBurst * kStrangers; ++i) {
        texts.push_back(flood.Request(s, i));
    }
    for (auto _ : state) {
        for (const auto& t : texts) {
            benchmark::DoNotOptimize(sipkit::ParseMessage(t));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst * kStrangers);
}

BENCHMARK(BM_StackUnderFlood)->UseRealTime();
BENCHMARK(BM_ParseOnly);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.iterations > 0) {
                ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
            }
        }
    }
    double Ns(const std::string& name) const {
        auto it = ns_.find(name);
        return it == ns_.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double stack = reporter.Ns("BM_StackUnderFlood/real_time");
    double parse = reporter.Ns("BM_ParseOnly");
    if (stack > 0 && parse > 0) {
        std::printf("handling a request on loopback takes %.1fx its parse alone\n", stack / parse);
    }
    benchmark::Shutdown();
    return 0;
}
