#include "voice/coordinator/coordinator.hpp"

#include <variant>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "voice/transcribe/worker.hpp"

namespace voice::coordinator {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Idle {};
struct Recording {
    std::uint64_t session = 0;
    SteadyClock::time_point started;
};
struct Transcribing {
    std::uint64_t session = 0;
};
using DictationState = std::variant<Idle, Recording, Transcribing>;

constexpr const char* recording_tooltip = "Kelowyn - Recording...";
constexpr const char* idle_tooltip = "Kelowyn";

// The coordinator thread's state and its handling of each message.
class Loop {
public:
    Loop(shell::App app, SharedRecorder recorder, std::shared_ptr<const bridge::SidecarBridge> bridge,
         CommandReceiver receiver, CommandSender sender, ListenerFlags flags, Outlets outlets)
        : m_app(std::move(app)),
          m_recorder(std::move(recorder)),
          m_bridge(std::move(bridge)),
          m_receiver(std::move(receiver)),
          m_sender(std::move(sender)),
          m_flags(std::move(flags)),
          m_outlets(std::move(outlets)),
          m_clock(*m_outlets.clock),
          m_last_press(m_clock.steady_now()) {}

    void run() {
        while (!m_ended) {
            // A recording whose cap has fallen due stops before anything queued is taken:
            // a press waiting in the channel must not end it as a toggle instead.
            const auto wait = wait_time();
            if (!wait) {
                on_timeout();
                continue;
            }
            auto message = m_receiver.receive_for(*wait, m_clock);
            if (message) {
                std::visit([this](auto& command) { handle(command); }, *message);
            } else {
                on_timeout();
            }
        }
    }

private:
    // Up to one second, and in a recording never past its cap; nothing once the cap has
    // fallen due.
    std::optional<std::chrono::nanoseconds> wait_time() const {
        const auto* recording = std::get_if<Recording>(&m_state);
        if (!recording) return std::chrono::seconds(1);
        const auto left = recording->started + max_recording - m_clock.steady_now();
        if (left >= std::chrono::seconds(1)) return std::chrono::seconds(1);
        if (left <= SteadyClock::duration::zero()) return std::nullopt;
        return left;
    }

    void on_timeout() {
        const auto* recording = std::get_if<Recording>(&m_state);
        if (!recording || m_clock.steady_now() - recording->started < max_recording) return;
        base::log("Voice: max recording duration reached (" + std::to_string(max_recording.count()) + "s)");
        stop_streaming_recording();
    }

    void handle(const command::Hotkey& hotkey) {
        if (!hotkey.pressed) {
            if (std::holds_alternative<Recording>(m_state) && m_mode == VoiceMode::PushToTalk) {
                stop_streaming_recording();
            }
            return;
        }
        const auto now = m_clock.steady_now();
        if (now - m_last_press < press_filter) return;
        m_last_press = now;
        if (std::holds_alternative<Idle>(m_state)) {
            start_dictation();
        } else if (std::holds_alternative<Recording>(m_state) && m_mode == VoiceMode::Toggle) {
            stop_streaming_recording();
        }
    }

    void handle(const command::Cancel&) {
        if (std::holds_alternative<Idle>(m_state)) return;
        const bool recording = std::holds_alternative<Recording>(m_state);
        set_cancel_flag();
        if (recording) stop_recorder_discarding();
        become_idle();
        emit_notch(m_app, m_outlets, "voice_cancelled");
        update_tray(m_app, false);
        base::log(recording ? "Voice: recording cancelled" : "Voice: transcription cancelled");
    }

    void handle(const command::Partial& partial) {
        if (!is_current(partial.session)) return;
        m_outlets.update_notch(m_app, base::Json{{"type", "voice_partial"}, {"text", partial.text}});
    }

    void handle(const command::Recovering& recovering) {
        if (is_current(recovering.session)) emit_notch(m_app, m_outlets, "voice_recovering");
    }

    void handle(const command::SetMode& set) {
        m_mode = set.mode;
        base::log("Voice mode: " + std::string(diagnostic_text(m_mode)));
    }

    void handle(command::Transcribed& transcribed) {
        if (!is_current(transcribed.session)) return;
        set_cancel_flag();
        std::expected<std::string, std::string> result = std::move(transcribed.result);
        if (std::holds_alternative<Recording>(m_state)) {
            if (auto stopped = stop_audio(*m_recorder); !stopped) {
                base::log("recorder stop failed: " + stopped.error());
                if (result) result = std::unexpected(stopped.error());
            }
        }
        become_idle();
        update_tray(m_app, false);
        if (!result) {
            base::log("transcription error: " + result.error());
            emit_notch(m_app, m_outlets, "voice_error", result.error());
        } else if (result->empty()) {
            emit_notch(m_app, m_outlets, "voice_done");
        } else {
            type_text(*result);
        }
    }

    void handle(const command::Shutdown&) {
        base::log("Voice coordinator: shutting down");
        // A shutdown shows nothing: no notch payload, and the tooltip keeps what it
        // showed until something else sets it.
        if (std::holds_alternative<Recording>(m_state)) stop_recorder_discarding();
        set_cancel_flag();
        m_flags.voice_active->store(false);
        m_ended = true;
    }

    bool is_current(std::uint64_t session) const {
        if (const auto* recording = std::get_if<Recording>(&m_state)) return recording->session == session;
        if (const auto* transcribing = std::get_if<Transcribing>(&m_state)) return transcribing->session == session;
        return false;
    }

    // Tells the dictation's worker to stop, and forgets its flag.
    void set_cancel_flag() {
        if (m_cancel) m_cancel->store(true);
        m_cancel.reset();
    }

    void stop_recorder_discarding() { (void)stop_audio(*m_recorder); }

    // The dictation is over: Escape no longer cancels, and the listener starts again from
    // no held keys.
    void become_idle() {
        m_state = Idle{};
        m_flags.voice_active->store(false);
        m_flags.reset_keys->store(true);
    }

    void start_dictation() {
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto [chunk_sender, chunk_receiver] = base::channel::unbounded<audio::recorder::AudioChunk>();
        std::expected<void, std::string> started;
        std::uint64_t session = 0;
        {
            std::lock_guard lock(m_recorder->mutex);
            session = ++m_session;
            // Audio still in flight when the cap stops the recording must not push the
            // dictation past the transcription's limit, which would fail it.
            started = m_recorder->recorder.start_streaming(std::move(chunk_sender), transcribe::recording_limit_samples);
        }
        if (started) {
            auto worker = start_streaming_transcription(std::move(chunk_receiver), m_sender, m_bridge, cancel, session);
            if (!worker) {
                stop_recorder_discarding();
                started = std::unexpected("spawn transcription worker: " + worker.error());
            }
        }
        if (!started) {
            base::log("recorder start failed: " + started.error());
            emit_notch(m_app, m_outlets, "voice_error", started.error());
            return;
        }
        m_cancel = std::move(cancel);
        m_state = Recording{session, m_clock.steady_now()};
        m_flags.voice_active->store(true);
        emit_notch(m_app, m_outlets, "voice_recording");
        update_tray(m_app, true);
    }

    // Ends the recording phase; called only while recording.
    void stop_streaming_recording() {
        const std::uint64_t session = std::get<Recording>(m_state).session;
        if (auto stopped = stop_audio(*m_recorder); !stopped) {
            set_cancel_flag();
            become_idle();
            base::log("recorder stop failed: " + stopped.error());
            emit_notch(m_app, m_outlets, "voice_error", stopped.error());
            update_tray(m_app, false);
            return;
        }
        // voice_active stays set, so that Escape can still cancel while the text is awaited.
        m_state = Transcribing{session};
        emit_notch(m_app, m_outlets, "voice_transcribing");
        update_tray(m_app, false);
    }

    // Types `text` on the main thread, waiting at most typing_wait. Meanwhile no other
    // message is handled: edges and Escape wait in the channel.
    void type_text(const std::string& text) {
        m_flags.injecting->store(true);
        auto [reply_sender, reply_receiver] = base::channel::oneshot<std::expected<void, std::string>>();
        auto reply = std::make_shared<decltype(reply_sender)>(std::move(reply_sender));
        auto posted = m_app.run_on_main_thread([reply, text, inject = m_outlets.inject_text] {
            // An answer that comes after the coordinator stopped waiting is dropped.
            (void)std::move(*reply).send(inject(text));
        });
        if (!posted) {
            base::log("dispatch to main thread failed: " + posted.error());
            emit_notch(m_app, m_outlets, "voice_error", posted.error());
        } else if (auto typed = reply_receiver.receive_for(typing_wait, m_clock); !typed) {
            emit_notch(m_app, m_outlets, "voice_error", "paste injection timeout");
        } else if (!*typed) {
            base::log("paste failed: " + typed->error());
            emit_notch(m_app, m_outlets, "voice_error", typed->error());
        } else {
            emit_notch(m_app, m_outlets, "voice_done");
        }
        m_flags.injecting->store(false);
    }

    const shell::App m_app;
    const SharedRecorder m_recorder;
    const std::shared_ptr<const bridge::SidecarBridge> m_bridge;
    CommandReceiver m_receiver;
    const CommandSender m_sender;  // keeps the channel open while the loop runs
    const ListenerFlags m_flags;
    const Outlets m_outlets;
    const base::Clock& m_clock;

    DictationState m_state = Idle{};
    VoiceMode m_mode = VoiceMode::Toggle;
    SteadyClock::time_point m_last_press;
    std::uint64_t m_session = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;  // the current dictation's, while one runs
    bool m_ended = false;
};

}  // namespace

Coordinator Coordinator::create(shell::App app, SharedRecorder recorder,
                                std::shared_ptr<const bridge::SidecarBridge> bridge, ListenerFlags flags,
                                Outlets outlets) {
    auto [sender, receiver] = base::channel::unbounded<Command>();
    auto loop = std::make_shared<Loop>(std::move(app), std::move(recorder), std::move(bridge), std::move(receiver),
                                       sender, std::move(flags), std::move(outlets));
    auto thread = base::try_start_thread("voice-coordinator", [loop] { loop->run(); });
    if (!thread) base::internal_error("failed to spawn voice coordinator");
    return Coordinator(std::move(sender), std::move(*thread));
}

Coordinator::~Coordinator() { shutdown(); }

void Coordinator::shutdown() {
    if (!m_sender) return;
    // A coordinator that has already ended cannot be told; that is what shutdown wants.
    (void)m_sender->send(command::Shutdown{});
    if (m_thread) {
        if (m_thread->joinable()) m_thread->join();
        m_thread.reset();
    }
}

void emit_notch(const shell::App& app, const Outlets& outlets, std::string_view type, std::optional<std::string> message) {
    base::Json payload{{"type", type}};
    if (message) payload["message"] = std::move(*message);
    outlets.update_notch(app, std::move(payload));
}

std::expected<void, std::string> set_tray_recording(const shell::App& app, bool recording) {
    const auto tray = app.tray_by_id("main");
    if (!tray) return {};
    return tray->set_tooltip(recording ? recording_tooltip : idle_tooltip);
}

void update_tray(const shell::App& app, bool recording) { (void)set_tray_recording(app, recording); }

std::expected<void, std::string> stop_audio(LockedRecorder& recorder) {
    std::lock_guard lock(recorder.mutex);
    auto stopped = recorder.recorder.stop();
    if (!stopped) return std::unexpected(stopped.error());
    return {};
}

}  // namespace voice::coordinator
