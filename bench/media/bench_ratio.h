// A console reporter that also prints, after the run, each benchmark's time as a ratio of a
// reference benchmark measured in the same run: the median over the repetitions of each (5,
// interleaved, unless the command line says otherwise), the steadiest figure on a shared
// machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
                ns_[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
    }
    // The median of a benchmark's repetitions; 0 when it did not run.
    double Median(const std::string& name) const {
        auto it = ns_.find(name);
        if (it == ns_.end() || it->second.empty())
            return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    void PrintRatios() const {
        std::printf("\n");
        for (const auto& p : pairs_) {
            const double a = Median(p.name), b = Median(p.reference);
            if (a <= 0 || b <= 0)
                continue;
            std::printf("%-34s %10.1f ns vs %-30s %10.1f ns: %.2fx the time [%s]\n", p.name.c_str(),
                        a, p.reference.c_str(), b, a / b, p.goal.c_str());
        }
    }

  private:
    std::vector<Pair> pairs_;
    std::map<std::string, std::vector<double>> ns_;
};

// The command line with repetitions and their interleaving added where it names none.
inline std::vector<char*> WithRepetitions(int argc, char** argv) {
    static char reps[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    bool named = false;
    for (int i = 1; i < argc; i++)
        named = named || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!named)
        args.insert(args.begin() + 1, {reps, interleave});
    return args;
}

inline int Main(int argc, char** argv, std::vector<Pair> pairs) {
    std::vector<char*> args = WithRepetitions(argc, argv);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    Reporter r(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&r);
    r.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchratio
