// Scrubbing a typical error report of about 4 KiB: a message, an exception with a
// stack trace, breadcrumbs and extra values, with a few secrets among ordinary text;
// once in English and once with its texts in Devanagari and Thai.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "base/json.hpp"
#include "figure.hpp"
#include "telemetry/scrub.hpp"

namespace {

// Builds two fixed reports and times how long scrubbing one takes on average. The localized report
// starts as a copy of the typical one and replaces only some texts, so both have the same
// structure and differ in script and byte size. Both go through one shared routine, which takes
// the size once, scrubs the same unchanged report in every iteration and reports the mean in
// microseconds against a limit of 50.
telemetry::Event typical_event() {
    telemetry::Event event = {
        {"event_id", "9f3c2a1b4d5e6f708192a3b4c5d6e7f8"},
        {"timestamp", "2024-05-01T12:00:00.000Z"},
        {"level", "error"},
        {"platform", "native"},
        {"message", "sidecar request failed for alice@example.com with Bearer abc.def-123"},
        {"tags", {{"window", "main"}}},
    };
    base::Json frames = base::Json::array();
    for (int i = 0; i < 8; ++i) {
        frames.push_back({{"function", "lib::module::function_" + std::to_string(i)},
                          {"filename", "src/lib/module_" + std::to_string(i) + ".cpp"},
                          {"abs_path", "/Users/alice/src/kelowyn/src/lib/module_" + std::to_string(i) + ".cpp"},
                          {"lineno", 100 + i},
                          {"instruction_addr", "0x0000000100a3c4d8"}});
    }
    // "values" is an array holding a single exception; localized_event relies on that when it
    // writes to element 0.
    event["exception"] = {{"values",
                           {{{"type", "std::runtime_error"},
                             {"value", "could not read /Users/alice/.kelo/config.json: token=abcdef123456"},
                             {"stacktrace", {{"frames", frames}}}}}}};
    base::Json breadcrumbs = base::Json::array();
    for (int i = 0; i < 10; ++i) {
        // The remainder keeps the seconds at two digits, "00" to "09", even if the loop were made
        // longer.
        breadcrumbs.push_back({{"timestamp", "2024-05-01T11:59:0" + std::to_string(i % 10) + ".000Z"},
                               {"category", "navigation.guard"},
                               {"level", "warning"},
                               {"message", "blocked WebView navigation window=workbench-" + std::to_string(i) +
                                               " destination=https://example.org"},
                               {"data", {{"attempt", i}, {"origin", "http://127.0.0.1:19720"}}}});
    }
    event["breadcrumbs"] = {{"values", breadcrumbs}};
    event["extra"] = {{"sidecar_port", 19720},
                      {"resource_dir", "/Applications/Kelowyn.app/Contents/Resources"},
                      {"last_error", "connection refused (os error 61)"}};
    return event;
}

// The same report with its texts in scripts whose words carry combining marks, so
// that the Unicode classes of the rules see long runs of non-ASCII word characters.
telemetry::Event localized_event() {
    telemetry::Event event = typical_event();
    // A no-break space stands between "Bearer" and its value, where the typical message has a
    // plain space.
    event["message"] = "साइडकार अनुरोध विफल: हिंदी@example.com, Bearer\u00a0abc.def-123";
    event["exception"]["values"][0]["value"] = "ไม่สามารถอ่าน /home/สมชาย/.kelo/config.json: token:\u00a0abcdef123456";
    // The reference matters: a copy of each breadcrumb would leave the report unchanged.
    for (auto& breadcrumb : event["breadcrumbs"]["values"]) {
        // The address has a zero-width non-joiner inside its local part and no ASCII letter in its
        // domain.
        breadcrumb["message"] = "मार्गदर्शन अवरुद्ध, उपयोगकर्ता मुहम्मद\u200cअली@उदाहरण.भारत, विंडो कार्यक्षेत्र";
    }
    return event;
}

void scrub(benchmark::State& state, const telemetry::Event& event, const std::string& what) {
    const std::size_t size = base::to_json_compact(event).size();
    state.SetLabel(std::to_string(size) + " bytes");
    // Read after the size and label are done, so only the loop is timed. 30,000 us over 1,000
    // iterations would give 30 us.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The result is dropped and `event` stays const, so no iteration gets text that is already
        // scrubbed.
        benchmark::DoNotOptimize(telemetry::scrub_event(event));
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    kelo_bench::Figure("scrubbing " + what + " of " + std::to_string(size) + " bytes")
        .ours(took.count() / static_cast<double>(state.iterations()), "us")
        .at_most(50.0)
        .report();
}

// The report is built before scrub is entered, outside the timing, and the temporary lives until
// scrub returns.
void scrub_typical_event(benchmark::State& state) { scrub(state, typical_event(), "a typical event"); }
BENCHMARK(scrub_typical_event)->Unit(benchmark::kMicrosecond);

void scrub_localized_event(benchmark::State& state) { scrub(state, localized_event(), "a localized event"); }
BENCHMARK(scrub_localized_event)->Unit(benchmark::kMicrosecond);

}  // namespace

KELO_BENCH_MAIN()
