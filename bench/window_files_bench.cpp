// The two window files with many windows: the window session (workbench-windows.json)
// and the placement store (window-state.json), each saved and loaded with 1,000 and with
// 10,000 windows. Ten times the windows must cost at most twelve times the time (goal:
// linear); the 1,000-window run is the baseline of each figure. The saves include the
// secure atomic write with its syncs, the loads the secure read and every check.
//
// The two sizes take turns in one loop, so that disk and machine noise hits them alike.

#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "../tests/support/temp_dir.hpp"
#include "figure.hpp"
#include "window_state/store.hpp"
#include "workbench/session.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int small_count = kelo_bench::sized(1000, 100);
const int large_count = kelo_bench::sized(10000, 1000);

// Workbench ids in an order unlike the file's, so that the maps do the sorting.
std::string workbench_id(int i) { return "w" + std::to_string((i * 7919) % 1000003); }

workbench::session::Windows session_windows(int count) {
    workbench::session::Windows windows;
    for (int i = 0; i < count; ++i) {
        windows.emplace(workbench_id(i), workbench::Geometry{i % 1500, i % 900, 1180, 780});
    }
    return windows;
}

std::map<std::string, window_state::Placement> placements(int count) {
    std::map<std::string, window_state::Placement> out;
    for (int i = 0; i < count; ++i) {
        window_state::Placement placement;
        placement.bounds = window_state::Bounds{120.5 + i % 300, 80, 1180, 780, 0, 28};
        placement.screen = window_state::Screen{"0123456789abcdef0123456789abcdef", "Built-in Display", 0, 0};
        placement.maximized = i % 3 == 0;
        out.emplace("workbench-" + workbench_id(i), std::move(placement));
    }
    return out;
}

// One size of both files in a folder of its own, standing as HOME for the placement store.
class Files {
public:
    explicit Files(int count) : m_placements(placements(count)) {
        test_support::write_file(session_path(), workbench::session::serialize(session_windows(count)), 0600);
        test_support::write_file(placements_path(), window_state::serialize(m_placements), 0600);
        ::chmod((m_home / ".kelo").c_str(), 0700);
    }

    fs::path session_path() const { return m_home / ".kelo" / "workbench-windows.json"; }
    fs::path placements_path() const { return m_home / ".kelo" / "window-state.json"; }

    Clock::duration save_session() {
        auto session = workbench::session::WindowSession::load_from(session_path());
        const auto start = Clock::now();
        session.save_geometry_snapshot({});
        return Clock::now() - start;
    }

    Clock::duration load_session() {
        const auto start = Clock::now();
        auto session = workbench::session::WindowSession::load_from(session_path());
        const auto took = Clock::now() - start;
        benchmark::DoNotOptimize(session);
        return took;
    }

    Clock::duration save_placements() {
        window_state::State state;
        state.placements = m_placements;
        window_state::WindowStates store(placements_path(), std::move(state));
        auto lock = store.lock();
        const auto start = Clock::now();
        store.save(store.state());
        return Clock::now() - start;
    }

    Clock::duration load_placements() {
        ::setenv("HOME", m_home.path().c_str(), 1);
        const auto start = Clock::now();
        auto store = window_state::WindowStates::load();
        const auto took = Clock::now() - start;
        benchmark::DoNotOptimize(store);
        return took;
    }

private:
    test_support::TempDir m_home;
    std::map<std::string, window_state::Placement> m_placements;
};

double ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

void report(const std::string& what, Clock::duration large, Clock::duration small, benchmark::State& state) {
    const double iterations = static_cast<double>(state.iterations());
    const std::string sizes = std::to_string(large_count) + " against " + std::to_string(small_count) + " windows";
    kelo_bench::Figure(what + ", " + sizes)
        .ours(ms(large) / iterations, "ms")
        .baseline(ms(small) / iterations)
        .at_most(12.0)
        .report();
}

void window_files_large_against_small(benchmark::State& state) {
    Files small(small_count);
    Files large(large_count);
    Clock::duration times[4][2]{};
    for (auto _ : state) {
        times[0][0] += small.save_session();
        times[0][1] += large.save_session();
        times[1][0] += small.load_session();
        times[1][1] += large.load_session();
        times[2][0] += small.save_placements();
        times[2][1] += large.save_placements();
        times[3][0] += small.load_placements();
        times[3][1] += large.load_placements();
    }
    report("window session save", times[0][1], times[0][0], state);
    report("window session load", times[1][1], times[1][0], state);
    report("placement store save", times[2][1], times[2][0], state);
    report("placement store load", times[3][1], times[3][0], state);
}
BENCHMARK(window_files_large_against_small)->Unit(benchmark::kMillisecond);

}  // namespace

KELO_BENCH_MAIN()
