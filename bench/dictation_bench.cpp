// Native dictation from the key release to the text typed, on the headless platform
// with a speech-stream peer on loopback that answers at once. The recorder's stop waits
// 200 ms for audio still in flight, so the recorder's own stop is timed beside it as the
// baseline: the difference is what the coordinator, the speech stream and the typing add.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/recorder.hpp"
#include "escape_priority/escape_priority.hpp"
#include "figure.hpp"
#include "lib/commands.hpp"
#include "lib/native_voice.hpp"
#include "notch/notch.hpp"
#include "shell/harness.hpp"
#include "support/headless_desktop.hpp"
#include "voice/scripted_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using voice::bridge::testing::PeerSession;
using voice::bridge::testing::ScriptedPeer;

const int kIterations = kelo_bench::sized(20, 1);
const std::vector<float> kOneSecond(16000, 0.25f);

// Mean times of the two benchmarks, for the figure once both have run.
std::optional<double> typed_ms;
std::optional<double> stop_ms;

void report_figure() {
    if (!typed_ms) return;
    kelo_bench::Figure("dictation, key release to typed text, against the recorder's stop alone")
        .ours(*typed_ms, "ms")
        .baseline(stop_ms)
        .report();
}

template <class Done>
void spin_until(const Done& done) {
    while (!done()) std::this_thread::yield();
}

void BM_KeyReleaseToTypedText(benchmark::State& state) {
    test_support::HeadlessDesktop desktop;
    const auto& input = desktop.input;
    const auto& keyboard = desktop.keyboard;
    const auto& keystrokes = desktop.keystrokes;

    // One session per iteration: the peer ends when each has run.
    std::vector<ScriptedPeer::Script> scripts(static_cast<std::size_t>(kIterations), [](PeerSession& session) {
        session.read();
        session.send_text(R"({"type":"ready"})");
        session.read_until_text(R"({"type":"finish"})");
        session.send_text(R"({"type":"final","text":"benchmark text"})");
    });
    ScriptedPeer peer(std::move(scripts));
    shell::Builder builder;
    builder.manage(std::make_shared<escape_priority::EscapePriority>());
    builder.manage(std::make_shared<lib::NativeVoiceState>(lib::NativeVoiceSettings{peer.port()}));
    // The program registers these at start-up; the coordinator shows its progress in them.
    builder.manage(std::make_shared<notch::NotchState>());
    builder.invoke_handler(lib::invoke_handler);
    shell::headless::Harness harness(std::move(builder));
    (void)harness.on_main([&] {
        shell::TrayConfig tray;
        tray.id = "main";
        tray.tooltip = "Kelowyn";
        if (!harness.app().create_tray(std::move(tray))) std::abort();
    });
    if (!harness.invoke("main", "init_native_voice", base::Json{{"shortcut", "F5"}, {"mode", "push-to-talk"}})) {
        state.SkipWithError("init_native_voice failed");
        return;
    }
    (void)keyboard->wait_for_installs(1);

    std::size_t plays = 1;
    double total_ms = 0;
    for (auto _ : state) {
        // The coordinator ignores presses closer than 30 ms to the last one.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const std::size_t typed = keystrokes->typed().size();
        keyboard->press(platform::Key::F5);
        (void)input->wait_for_plays(++plays);
        (void)input->deliver_samples<float>(kOneSecond);
        const auto released = Clock::now();
        keyboard->release(platform::Key::F5);
        spin_until([&] { return keystrokes->typed().size() > typed; });
        const std::chrono::duration<double> took = Clock::now() - released;
        state.SetIterationTime(took.count());
        total_ms += took.count() * 1000;
    }
    (void)harness.invoke("main", "shutdown_native_voice");
    keyboard->end_listening();
    typed_ms = total_ms / static_cast<double>(state.iterations());
    report_figure();
}
BENCHMARK(BM_KeyReleaseToTypedText)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

// Baseline: the recorder's stop alone after the same second of audio.
void BM_RecorderStopAlone(benchmark::State& state) {
    const auto input = test_support::dictation_microphone();
    platform::set_audio_input(input);
    auto recorder = audio::recorder::AudioRecorder::create();
    if (!recorder) {
        state.SkipWithError(recorder.error().c_str());
        return;
    }
    std::size_t plays = 1;
    double total_ms = 0;
    for (auto _ : state) {
        auto [session, chunks] = base::channel::unbounded<audio::recorder::AudioChunk>();
        (void)recorder->start_streaming(std::move(session));
        (void)input->wait_for_plays(++plays);
        (void)input->deliver_samples<float>(kOneSecond);
        const auto stopping = Clock::now();
        benchmark::DoNotOptimize(recorder->stop());
        const std::chrono::duration<double> took = Clock::now() - stopping;
        state.SetIterationTime(took.count());
        total_ms += took.count() * 1000;
    }
    platform::set_audio_input(nullptr);
    stop_ms = total_ms / static_cast<double>(state.iterations());
    report_figure();
}
BENCHMARK(BM_RecorderStopAlone)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

}  // namespace

KELO_BENCH_MAIN()
