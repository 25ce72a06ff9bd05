/*
 * Collects the figures that benchmarks report and prints them as tab-separated lines once the
 * benchmarks have run. While they run, report() stores copies in one process-wide list under a
 * mutex; run() then takes the same mutex and hands each copy to print(), which works out ratio and
 * verdict. The exit code reflects unrecognized arguments and benchmark errors; a missed goal shows
 * only in its line.
 */
#include "figure.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace kelo_bench {

namespace {

// Guards the list behind figures(), which does not lock by itself: callers hold this first.
std::mutex figures_mutex;
// By name, in the order first reported.
std::vector<Figure>& figures() {
    static std::vector<Figure> instance;
    return instance;
}

std::string number(double value) {
    char text[64];
    const double size = value < 0 ? -value : value;
    // Keeps about three significant digits: 123.4 gives "123", 12.34 "12.3", 1.234 "1.23" and
    // 0.01234 "0.0123".
    const char* format = size >= 100 ? "%.0f" : size >= 10 ? "%.1f" : size >= 1 ? "%.2f" : "%.3g";
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string with_unit(double value, const std::string& unit) {
    return unit.empty() ? number(value) : number(value) + " " + unit;
}

}  // namespace

void print(const Figure& figure) {
    const char* sign = figure.m_better == Better::Lower ? "<= " : ">= ";
    std::string baseline = "-";
    std::string ratio = "-";
    std::string goal = "-";
    std::string verdict = "-";
    const bool on_ratio = figure.m_baseline && !figure.m_goal_on_ours;
    // Stays empty when the goal is on the ratio but the baseline is not above zero; the verdict is
    // then "-".
    std::optional<double> judged;
    if (!on_ratio) judged = figure.m_ours;
    if (figure.m_baseline) {
        baseline = with_unit(*figure.m_baseline, figure.m_unit);
        if (*figure.m_baseline > 0) {
            ratio = number(figure.m_ours / *figure.m_baseline) + "x";
            // Unrounded, so 1.004 prints as "1.00x" yet misses a goal of at most 1.
            if (on_ratio) judged = figure.m_ours / *figure.m_baseline;
        }
    }
    if (figure.m_goal) {
        goal = sign + (on_ratio ? number(*figure.m_goal) + "x" : with_unit(*figure.m_goal, figure.m_unit));
        if (judged) {
            const bool met =
                figure.m_better == Better::Lower ? *judged <= *figure.m_goal : *judged >= *figure.m_goal;
            verdict = met ? "met" : "MISSED";
        }
    }
    std::printf("figure\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.m_name.c_str(),
                with_unit(figure.m_ours, figure.m_unit).c_str(), baseline.c_str(), ratio.c_str(), goal.c_str(),
                verdict.c_str());
}

namespace {

// The usual console output, noting whether any benchmark failed.
class FailureNotingReporter final : public benchmark::ConsoleReporter {
public:
    // Plain output, so that the figure lines can be picked out of it.
    FailureNotingReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Never reset, so one failed run marks the whole program as failed.
            if (run.error_occurred) failed = true;
        }
    }
    bool failed = false;
};

}  // namespace

void Figure::report() const {
    std::lock_guard lock(figures_mutex);
    for (auto& known : figures()) {
        if (known.m_name == m_name) {
            // Overwritten in place, so a repeated report keeps its first position in the table.
            known = *this;
            return;
        }
    }
    figures().push_back(*this);
}

bool quick() {
    // The environment is read once, on the first call; only the exact value "1" turns the mode on.
    static const bool on = [] {
        const char* value = std::getenv("KELO_BENCH_QUICK");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return on;
}

int run(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    // One iteration of each benchmark: the first run already lasts longer than this.
    std::string min_time = "--benchmark_min_time=0.000001";
    // Appended last so that it overrides the same flag given by the caller. The vector holds a
    // pointer into min_time, which must outlive Initialize.
    if (quick()) args.push_back(min_time.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    FailureNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    std::lock_guard lock(figures_mutex);
    // Reached even when a benchmark failed, so the figures gathered are still printed before the
    // exit code of 1.
    for (const auto& figure : figures()) print(figure);
    std::fflush(stdout);
    if (reporter.failed) {
        std::fprintf(stderr, "a benchmark failed\n");
        return 1;
    }
    return 0;
}

}  // namespace kelo_bench
