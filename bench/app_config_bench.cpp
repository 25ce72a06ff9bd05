// Serving the start page: finding "/index.html" in the embedded table and decoding it.
// Goal: under 20 us per lookup.

#include <chrono>

#include <benchmark/benchmark.h>

#include "app_config/app_context.hpp"
#include "figure.hpp"

namespace {

void start_page_lookup_and_decode(benchmark::State& state) {
    const auto table = app_config::web_ui_assets();
    std::size_t bytes = 0;
    // The clock brackets the whole loop, so the figure is a mean: 5000 us over 1000 iterations
    // reports 5 us, within the goal of 20.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto page = table.lookup("/index.html");
        if (!page) state.SkipWithError("start page missing");
        // SkipWithError does not leave the loop body, so a missing page still gets here and has to
        // count as 0 bytes rather than be dereferenced.
        bytes += page ? page->size() : 0;
        benchmark::DoNotOptimize(page);
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    kelo_bench::Figure("start page lookup and decode")
        .ours(took.count() / static_cast<double>(state.iterations()), "us")
        .at_most(20.0)
        .report();
}
BENCHMARK(start_page_lookup_and_decode);

// Times the miss through find alone. It reports no figure, so its time shows only in Google
// Benchmark's own output.
void lookup_of_a_path_outside_the_table(benchmark::State& state) {
    const auto table = app_config::web_ui_assets();
    for (auto _ : state) benchmark::DoNotOptimize(table.find("/assets/missing.js"));
}
BENCHMARK(lookup_of_a_path_outside_the_table);

}  // namespace

KELO_BENCH_MAIN()
