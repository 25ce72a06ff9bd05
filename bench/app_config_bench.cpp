// Serving the start page: finding "/index.html" in the embedded table and decoding it.
// Goal: under 20 us per lookup.

#include <benchmark/benchmark.h>

#include "app_config/app_context.hpp"

namespace {

void start_page_lookup_and_decode(benchmark::State& state) {
    const auto table = app_config::web_ui_assets();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto page = table.lookup("/index.html");
        if (!page) state.SkipWithError("start page missing");
        bytes += page ? page->size() : 0;
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(start_page_lookup_and_decode);

void lookup_of_a_path_outside_the_table(benchmark::State& state) {
    const auto table = app_config::web_ui_assets();
    for (auto _ : state) benchmark::DoNotOptimize(table.find("/assets/missing.js"));
}
BENCHMARK(lookup_of_a_path_outside_the_table);

}  // namespace

BENCHMARK_MAIN();
