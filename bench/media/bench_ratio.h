// A console reporter that also prints, after the run, each benchmark's time as a ratio of a
// reference benchmark measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchratio {

struct Pair {
    std::string name;      // the benchmark measured
    std::string reference; // what it is compared with
    std::string goal;      // printed in brackets
};

class Reporter : public benchmark::ConsoleReporter {
  public:
    explicit Reporter(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.iterations > 0)
                ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void PrintRatios() const {
        std::printf("\n");
        for (const auto& p : pairs_) {
            auto a = ns_.find(p.name), b = ns_.find(p.reference);
            if (a == ns_.end() || b == ns_.end() || b->second <= 0)
                continue;
            std::printf("%-34s %10.1f ns vs %-30s %10.1f ns: %.2fx the time [%s]\n", p.name.c_str(),
                        a->second, p.reference.c_str(), b->second, a->second / b->second,
                        p.goal.c_str());
        }
    }

  private:
    std::vector<Pair> pairs_;
    std::map<std::string, double> ns_;
};

inline int Main(int argc, char** argv, std::vector<Pair> pairs) {
    benchmark::Initialize(&argc, argv);
    Reporter r(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&r);
    r.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchratio
