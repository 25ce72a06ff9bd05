// The strict reader on an object with 100,000 keys, against nlohmann::json::parse (a
// sorted map, no duplicate check, no positions) on the same text. An ordered map that
// searches for each key would make the strict reader quadratic; "ratio" shows it stays
// within a small factor of the baseline.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "figure.hpp"

namespace {

std::string object_with_keys(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

const std::string& many_keys() {
    static const std::string text = object_with_keys(100000);
    return text;
}

void strict_reader_100k_keys(benchmark::State& state) {
    for (auto _ : state) {
        auto value = base::parse_json_strict(many_keys());
        if (!value) state.SkipWithError(value.error().c_str());
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(strict_reader_100k_keys)->Unit(benchmark::kMillisecond);

void strict_reader_with_positions_100k_keys(benchmark::State& state) {
    for (auto _ : state) {
        auto document = base::parse_json_document(many_keys());
        if (!document) state.SkipWithError(document.error().c_str());
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(strict_reader_with_positions_100k_keys)->Unit(benchmark::kMillisecond);

void baseline_parse_100k_keys(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(many_keys());
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(baseline_parse_100k_keys)->Unit(benchmark::kMillisecond);

// The two in turn, so that machine noise hits them alike. "ratio" is strict / baseline.
void strict_to_baseline_ratio_100k_keys(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration strict_time{0};
    Clock::duration baseline_time{0};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto strict = base::parse_json_strict(many_keys());
        const auto t1 = Clock::now();
        auto baseline = nlohmann::json::parse(many_keys());
        const auto t2 = Clock::now();
        if (!strict) state.SkipWithError(strict.error().c_str());
        benchmark::DoNotOptimize(strict);
        benchmark::DoNotOptimize(baseline);
        strict_time += t1 - t0;
        baseline_time += t2 - t1;
    }
    if (baseline_time.count() > 0) {
        state.counters["ratio"] =
            static_cast<double>(strict_time.count()) / static_cast<double>(baseline_time.count());
    }
    const auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    kelo_bench::Figure("JSON parse of 100,000 keys, against nlohmann::json::parse")
        .ours(ms(strict_time), "ms")
        .baseline(ms(baseline_time))
        .at_most(1.0)
        .report();
}
BENCHMARK(strict_to_baseline_ratio_100k_keys)->Unit(benchmark::kMillisecond);

}  // namespace

KELO_BENCH_MAIN()
