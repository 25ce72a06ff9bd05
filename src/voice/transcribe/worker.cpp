#include "voice/transcribe/worker.hpp"

#include <optional>
#include <thread>

#include "base/thread.hpp"

namespace voice::transcribe {

std::expected<std::vector<float>, std::string> recovery_buffer_loop(
    base::channel::Receiver<bridge::AudioChunk>& chunks, base::channel::Sender<bridge::AudioChunk> live,
    const std::atomic<bool>& cancel, const std::atomic<bool>& done, const base::Clock& clock) {
    std::optional<base::channel::Sender<bridge::AudioChunk>> forward(std::move(live));
    const auto deadline = clock.steady_now() + recovery_buffer_deadline;
    if (cancel.load()) return std::unexpected("cancelled");
    std::vector<float> copy;
    for (;;) {
        if (done.load()) return copy;
        if (clock.steady_now() >= deadline) return std::unexpected("recording buffer timeout");
        std::expected<bridge::AudioChunk, base::channel::ReceiveError> chunk =
            chunks.receive_for(recovery_buffer_wait, clock);
        if (chunk) {
            if (copy.size() + chunk->size() > recording_limit_samples) {
                return std::unexpected("Recording exceeded the 180 second limit");
            }
            copy.insert(copy.end(), chunk->begin(), chunk->end());
            // A failed forward means the live attempt has ended; the copy goes on alone.
            if (forward && !forward->send(std::move(*chunk))) forward.reset();
        } else if (chunk.error() == base::channel::ReceiveError::Disconnected) {
            return copy;
        }
        if (cancel.load()) return std::unexpected("cancelled");
    }
}

}  // namespace voice::transcribe

namespace voice::bridge {

namespace {

// What the recovery buffer thread left behind; read after it has been joined.
struct BufferOutcome {
    std::optional<std::expected<std::vector<float>, std::string>> result;  // none: ended abnormally
};

}  // namespace

std::expected<std::string, std::string> SidecarBridge::transcribe_stream_with_recovery(
    base::channel::Receiver<AudioChunk> chunks, std::shared_ptr<const std::atomic<bool>> cancel,
    const PartialTextCallback& on_partial, const std::function<void()>& on_recovering) const {
    auto [live_sender, live_receiver] = base::channel::unbounded<AudioChunk>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto outcome = std::make_shared<BufferOutcome>();
    // The channel ends cannot be copied, and a thread's body must be: they travel in a
    // shared holder that only the buffer thread opens.
    struct Ends {
        base::channel::Receiver<AudioChunk> chunks;
        base::channel::Sender<AudioChunk> live;
    };
    auto ends = std::make_shared<Ends>(Ends{std::move(chunks), std::move(live_sender)});
    auto buffer = base::try_start_thread("voice-recovery-buffer", [ends, cancel, done, outcome, clock = m_clock] {
        try {
            outcome->result =
                transcribe::recovery_buffer_loop(ends->chunks, std::move(ends->live), *cancel, *done, *clock);
        } catch (...) {
            // Left empty: the worker reports "recording buffer failed".
        }
    });
    if (!buffer) return std::unexpected("start recording buffer: " + buffer.error());

    std::expected<std::string, StreamFailure> live = [&] {
        AudioSource source = AudioSource::live(std::move(live_receiver));
        return transcribe_attempt(source, cancel, on_partial);
    }();
    const bool replay_wanted = !live && live.error().retryable && !cancel->load();
    if (replay_wanted) {
        on_recovering();
    } else {
        done->store(true);
    }
    buffer->join();

    if (!outcome->result) return std::unexpected("recording buffer failed");
    if (cancel->load()) return std::unexpected("cancelled");
    if (!*outcome->result) return std::unexpected(outcome->result->error());
    std::vector<float>& copy = **outcome->result;
    if (replay_wanted && copy.size() >= transcribe::replay_minimum_samples) {
        AudioSource replay = AudioSource::buffered(std::move(copy), m_clock);
        std::expected<std::string, StreamFailure> replayed = transcribe_attempt(replay, cancel, on_partial);
        if (!replayed) return std::unexpected(std::move(replayed.error().message));
        return std::move(*replayed);
    }
    if (!live) return std::unexpected(std::move(live.error().message));
    return std::move(*live);
}

}  // namespace voice::bridge

namespace voice::coordinator {

std::expected<void, std::string> start_streaming_transcription(base::channel::Receiver<bridge::AudioChunk> chunks,
                                                               CommandSender commands,
                                                               std::shared_ptr<const bridge::SidecarBridge> bridge,
                                                               std::shared_ptr<const std::atomic<bool>> cancel,
                                                               std::uint64_t session) {
    // std::function needs a copyable body; the receiver moves in through a shared holder.
    auto held = std::make_shared<base::channel::Receiver<bridge::AudioChunk>>(std::move(chunks));
    return base::try_start_detached("voice-transcribe-stream", [held, commands, bridge, cancel, session] {
        std::expected<std::string, std::string> result = bridge->transcribe_stream_with_recovery(
            std::move(*held), cancel,
            [&](const std::string& text) { (void)commands.send(command::Partial{text, session}); },
            [&] { (void)commands.send(command::Recovering{session}); });
        (void)commands.send(command::Transcribed{std::move(result), session});
    });
}

}  // namespace voice::coordinator
