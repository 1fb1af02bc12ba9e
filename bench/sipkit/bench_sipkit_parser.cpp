// Messages parsed per second on a fixed corpus of real SIP messages: the kit's parser, the
// osip2 parser and one memchr pass over the same bytes, measured in one run and printed as
// ratios.
#include "sipkit/msg/message.h"
#include "sipmsg.h"

#include <benchmark/benchmark.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using sipkit_test::Crlf;

const std::vector<std::string>& Corpus() {
    static const std::vector<std::string> k = {
        Crlf("REGISTER sip:192.0.2.10 SIP/2.0\n"
             "Via: SIP/2.0/UDP 192.0.2.20:30280;branch=z9hG4bK776asdhds;rport\n"
             "Max-Forwards: 70\n"
             "From: \"MELRO:ZEK_1001\" <sip:1001@192.0.2.10>;tag=1928301774\n"
             "To: \"MELRO:ZEK_1001\" <sip:1001@192.0.2.10>\n"
             "Call-ID: a84b4c76e66710@192.0.2.20\n"
             "CSeq: 1 REGISTER\n"
             "Contact: <sip:1001@192.0.2.20:30280>;expires=3600\n"
             "Supported: 100rel,replaces\n"
             "Content-Length: 0\n\n"),
        Crlf(
            "SIP/2.0 401 Unauthorized\n"
            "Via: SIP/2.0/UDP 192.0.2.20:30280;branch=z9hG4bK776asdhds;rport=30280\n"
            "From: \"MELRO:ZEK_1001\" <sip:1001@192.0.2.10>;tag=1928301774\n"
            "To: \"MELRO:ZEK_1001\" <sip:1001@192.0.2.10>;tag=srv77\n"
            "Call-ID: a84b4c76e66710@192.0.2.20\n"
            "CSeq: 1 REGISTER\n"
            "WWW-Authenticate: Digest realm=\"b2bua.example\", nonce=\"dcd98b7102dd2f0e8b11d0f6\", "
            "qop=\"auth\", algorithm=MD5, opaque=\"5ccc069c403ebaf9\"\n"
            "Content-Length: 0\n\n"),
        Crlf("INVITE sip:2002@192.0.2.10:5060 SIP/2.0\n"
             "Via: SIP/2.0/UDP 192.0.2.20:30280;branch=z9hG4bKnashds8;rport\n"
             "Max-Forwards: 70\n"
             "From: \"1001\" <sip:1001@192.0.2.10>;tag=a6c85cf\n"
             "To: <sip:2002@192.0.2.10:5060>\n"
             "Call-ID: 3848276298220188511@192.0.2.20\n"
             "CSeq: 1 INVITE\n"
             "Contact: <sip:1001@192.0.2.20:30280>\n"
             "Allow: UPDATE, PRACK, INVITE, ACK, CANCEL, BYE, REFER, NOTIFY, INFO\n"
             "Supported: 100rel,replaces\n"
             "Content-Type: application/sdp\n"
             "Content-Length: {LEN}\n\n"
             "v=0\no=- 1 1 IN IP4 192.0.2.20\ns=-\nc=IN IP4 192.0.2.20\nt=0 0\n"
             "m=audio 30300 RTP/AVP 8 18 0 101\na=rtpmap:8 PCMA/8000\na=rtpmap:18 G729/8000\n"
             "a=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n"
             "a=sendrecv\n"),
        Crlf("SIP/2.0 200 OK\n"
             "Via: SIP/2.0/UDP 192.0.2.20:30280;branch=z9hG4bKnashds8;rport=30280\n"
             "Record-Route: <sip:192.0.2.10;lr>\n"
             "From: \"1001\" <sip:1001@192.0.2.10>;tag=a6c85cf\n"
             "To: <sip:2002@192.0.2.10:5060>;tag=314159\n"
             "Call-ID: 3848276298220188511@192.0.2.20\n"
             "CSeq: 1 INVITE\n"
             "Contact: <sip:2002@192.0.2.10:5060>\n"
             "Content-Type: application/sdp\n"
             "Content-Length: {LEN}\n\n"
             "v=0\no=- 2 2 IN IP4 192.0.2.30\ns=-\nc=IN IP4 192.0.2.30\nt=0 0\n"
             "m=audio 40000 RTP/AVP 8 101\na=rtpmap:101 telephone-event/8000\na=sendrecv\n"),
        Crlf("NOTIFY sip:1001@192.0.2.20:30280 SIP/2.0\n"
             "Via: SIP/2.0/UDP 192.0.2.10;branch=z9hG4bK-notify-1\n"
             "Max-Forwards: 70\n"
             "From: <sip:2002@192.0.2.10>;tag=r1\n"
             "To: <sip:1001@192.0.2.10>;tag=l1\n"
             "Call-ID: refer-1@192.0.2.10\n"
             "CSeq: 2 NOTIFY\n"
             "Event: refer\n"
             "Subscription-State: active;expires=60\n"
             "Contact: <sip:2002@192.0.2.10>\n"
             "Content-Type: message/sipfrag;version=2.0\n"
             "Content-Length: {LEN}\n\n"
             "SIP/2.0 200 OK\n"),
        Crlf("SUBSCRIBE sip:1001@192.0.2.20:30280 SIP/2.0\n"
             "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKsub1\n"
             "From: <sip:watcher@192.0.2.10>;tag=w1\n"
             "To: <sip:1001@192.0.2.20>\n"
             "Call-ID: sub-1@192.0.2.10\n"
             "CSeq: 1 SUBSCRIBE\n"
             "Contact: <sip:watcher@192.0.2.10:5060>\n"
             "Max-Forwards: 70\n"
             "Event: presence\n"
             "Accept: application/pidf+xml\n"
             "Expires: 60\n"
             "Content-Length: 0\n\n"),
    };
    return k;
}

void BM_SipkitParse(benchmark::State& state) {
    const auto& corpus = Corpus();
    for (auto _ : state) {
        for (const auto& m : corpus) {
            auto msg = sipkit::ParseMessage(m);
            benchmark::DoNotOptimize(msg.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}

void BM_Osip2Parse(benchmark::State& state) {
    const auto& corpus = Corpus();
    for (auto _ : state) {
        for (const auto& m : corpus) {
            osip_message_t* msg = nullptr;
            osip_message_init(&msg);
            int rc = osip_message_parse(msg, m.data(), m.size());
            benchmark::DoNotOptimize(rc);
            osip_message_free(msg);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}

void BM_MemchrPass(benchmark::State& state) {
    const auto& corpus = Corpus();
    for (auto _ : state) {
        for (const auto& m : corpus) {
            // One pass over the bytes: count the line ends.
            size_t lines = 0;
            const char* p = m.data();
            const char* end = p + m.size();
            while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
                ++lines;
                ++p;
            }
            benchmark::DoNotOptimize(lines);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}

BENCHMARK(BM_SipkitParse);
BENCHMARK(BM_Osip2Parse);
BENCHMARK(BM_MemchrPass);

// Keeps each benchmark's best rate over its repetitions to print the ratios after the table:
// on a shared machine the best of several interleaved repetitions is the steadiest figure.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration) {
                continue;
            }
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) {
                double& best = rates[r.run_name.function_name];
                best = std::max(best, it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    parser_init();
    for (const auto& m : Corpus()) {
        if (!sipkit::ParseMessage(m)) {
            std::fprintf(stderr, "corpus message does not parse\n");
            return 1;
        }
    }
    // Repetitions of the three benchmarks interleaved unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {reps.data(), interleave.data()});
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.rates["BM_SipkitParse"];
    double osip = reporter.rates["BM_Osip2Parse"];
    double scan = reporter.rates["BM_MemchrPass"];
    if (ours > 0 && osip > 0 && scan > 0) {
        std::printf("messages/s: sipkit %.0f, osip2 %.0f, memchr pass %.0f\n", ours, osip, scan);
        std::printf("ratio sipkit/osip2 = %.2f (goal >= 5)\n", ours / osip);
        std::printf("ratio sipkit/memchr = %.3f (goal >= 0.1)\n", ours / scan);
    }
    return 0;
}
