#pragma once
// The figures a benchmark program hands to scripts/bench: each one a line of its table
// (figure, ours, baseline, ratio, goal), printed after the benchmarks have run.
//
// A benchmark function may be run several times while Google Benchmark settles on an
// iteration count; the last report of a figure is the one printed. In the quick mode
// (KELO_BENCH_QUICK=1, which scripts/test sets) every benchmark runs once on small
// inputs, only to show that it still runs; its figures mean nothing then.

#include <optional>
#include <string>
#include <utility>

namespace kelo_bench {

// Which way a figure improves.
enum class Better { Lower, Higher };

// One line of the table, built with its setters and then reported:
//   Figure("JSON parse of 100,000 keys").ours(12.0, "ms").baseline(14.1).at_most(1.0).report();
class Figure {
public:
    explicit Figure(std::string name) : m_name(std::move(name)) {}

    Figure& ours(double value, std::string unit) {
        m_ours = value;
        m_unit = std::move(unit);
        return *this;
    }
    // What ours is held against, measured in the same run; none leaves the figure without
    // one.
    Figure& baseline(std::optional<double> value) {
        m_baseline = value;
        return *this;
    }
    // The goal: on ours / baseline when there is a baseline, else on ours itself.
    Figure& at_most(double goal) {
        m_goal = goal;
        m_better = Better::Lower;
        return *this;
    }
    Figure& at_least(double goal) {
        m_goal = goal;
        m_better = Better::Higher;
        return *this;
    }
    // The goal bounds ours itself even though a baseline is shown beside it.
    Figure& absolute() {
        m_goal_on_ours = true;
        return *this;
    }

    // Keeps the figure for the table, replacing an earlier report of the same name.
    void report() const;

private:
    friend void print(const Figure& figure);

    std::string m_name;
    double m_ours = 0;
    std::string m_unit;
    std::optional<double> m_baseline;
    std::optional<double> m_goal;
    Better m_better = Better::Lower;
    bool m_goal_on_ours = false;
};

// Whether the quick mode is on.
bool quick();

// `full`, or `small` in the quick mode.
template <class T>
T sized(T full, T small) {
    return quick() ? small : full;
}

// Initializes Google Benchmark from the arguments (a quick mode adds a tiny minimum
// time), runs the benchmarks, then prints one line per reported figure:
//   figure<TAB>name<TAB>ours<TAB>baseline<TAB>ratio<TAB>goal<TAB>met|MISSED|-
// Returns the program's exit code.
int run(int argc, char** argv);

}  // namespace kelo_bench

#define KELO_BENCH_MAIN() \
    int main(int argc, char** argv) { return kelo_bench::run(argc, argv); }
