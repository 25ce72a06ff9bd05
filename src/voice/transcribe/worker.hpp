#pragma once
// The transcription worker of one dictation, and the recovery buffer beside it that keeps
// a complete copy of the recording for a replay.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "voice/bridge/sidecar_bridge.hpp"
#include "voice/coordinator/command.hpp"

namespace voice::transcribe {

// At most 180 seconds of 16 kHz audio are kept.
inline constexpr std::size_t recording_limit_samples = 2'880'000;
// A replay needs at least 0.3 seconds of recording.
inline constexpr std::size_t replay_minimum_samples = 4'800;
inline constexpr std::chrono::seconds recovery_buffer_deadline{200};
inline constexpr std::chrono::milliseconds recovery_buffer_wait{50};

// The body of "voice-recovery-buffer": copies every chunk of `chunks` and forwards it on
// `live` until the recorder closes `chunks` (gives the copy), `done` is set (gives the
// copy), `cancel` is set ("cancelled"), the copy would exceed the limit ("Recording
// exceeded the 180 second limit") or 200 seconds on `clock` have passed ("recording
// buffer timeout"). Once a forward fails nothing more is forwarded. `live` is closed
// when the loop ends, whatever it gives.
[[nodiscard]] std::expected<std::vector<float>, std::string> recovery_buffer_loop(
    base::channel::Receiver<bridge::AudioChunk>& chunks, base::channel::Sender<bridge::AudioChunk> live,
    const std::atomic<bool>& cancel, const std::atomic<bool>& done, const base::Clock& clock);

}  // namespace voice::transcribe

namespace voice::coordinator {

// Starts the dictation's worker thread "voice-transcribe-stream", which sends `Partial`
// and `Recovering` while it works and ends with exactly one `Transcribed` for `session`.
// Nobody joins it; failed sends are ignored. Fails with the system's text when the thread
// cannot be started.
[[nodiscard]] std::expected<void, std::string> start_streaming_transcription(
    base::channel::Receiver<bridge::AudioChunk> chunks, CommandSender commands,
    std::shared_ptr<const bridge::SidecarBridge> bridge, std::shared_ptr<const std::atomic<bool>> cancel,
    std::uint64_t session);

}  // namespace voice::coordinator
