#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvo::bench {

// Google Benchmark's console output as usual, keeping each benchmark's real time per iteration.
class TimingReporter : public benchmark::ConsoleReporter {
public:
    using benchmark::ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }

    // The first benchmark's time over the second's, when both ran.
    std::optional<double> ratio(const std::string& ours, const std::string& theirs) const {
        const auto a = seconds_.find(ours);
        const auto b = seconds_.find(theirs);
        if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) {
            return std::nullopt;
        }
        return a->second / b->second;
    }

private:
    std::map<std::string, double> seconds_;
};

// The main of a benchmark program: `setUp` first (what it throws ends the program through `fail`), then the
// benchmarks with the timing reporter, then `summary` of their times.
template <class SetUp, class Summary>
int runBenchmarks(int argc, char** argv, SetUp setUp, void (*fail)(const std::string&), Summary summary) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    try {
        setUp();
    } catch (const std::exception& e) {
        fail(e.what());
    }
    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summary(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace korvo::bench
