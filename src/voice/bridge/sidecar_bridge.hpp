#pragma once
// The speech-stream client: one call runs one transcription session against the
// sidecar's WebSocket service, from the opening handshake to the final text.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "voice/bridge/speech_stream.hpp"

namespace voice::bridge {

// Called with each partial text, on the thread that runs the attempt.
using PartialTextCallback = std::function<void(const std::string&)>;

// How long the opening, the set-up and the wait for the final text may take. The opening
// (connection, handshake and redirects together) counts from the attempt's start, the
// set-up from the "start" message, the final wait from the "finish" message.
struct StreamDeadlines {
    std::chrono::nanoseconds opening = std::chrono::seconds(5);
    std::chrono::nanoseconds setup = std::chrono::seconds(20);
    std::chrono::nanoseconds final_result = std::chrono::seconds(60);
};

class SidecarBridge final {
public:
    // `url` is a plain ws:// address with a literal loopback host, a port and a target
    // (attempts to any other address fail as they begin). The deadlines are
    // measured on `clock`; the socket's own read (50 ms) and write (5 s) limits are real time.
    explicit SidecarBridge(std::string url, std::shared_ptr<const base::Clock> clock = base::Clock::shared_system(),
                           StreamDeadlines deadlines = {});

    // "ws://127.0.0.1:<port>/?clientRole=speech-stream".
    [[nodiscard]] static std::string speech_stream_url(std::uint16_t port);

    const std::string& url() const { return m_url; }

    // Runs one session: connects (following at most three redirects to loopback
    // addresses), sends "start", waits for "ready", streams `source` as PCM frames, sends
    // "finish" once it has ended and returns the final text. Blocks the calling thread for
    // the whole session. The attempt ends as cancelled at the next check once `cancel` is
    // set, within one read period (50 ms) while it waits for the sidecar; a close frame or
    // a frame that breaks the protocol ends it at once. Safe from any thread; attempts
    // share nothing.
    [[nodiscard]] std::expected<std::string, StreamFailure> transcribe_attempt(
        AudioSource& source, std::shared_ptr<const std::atomic<bool>> cancel,
        const PartialTextCallback& on_partial) const;

    // Runs a whole dictation: streams `chunks` live while a recovery buffer keeps a copy
    // of the recording, and after a retryable live failure calls `on_recovering` at once
    // and replays the copy once, when the recording has stopped. Gives the final text or
    // an error text. Blocks the calling thread until the recording has stopped or the
    // dictation is cancelled. Defined with the transcription worker.
    [[nodiscard]] std::expected<std::string, std::string> transcribe_stream_with_recovery(
        base::channel::Receiver<AudioChunk> chunks, std::shared_ptr<const std::atomic<bool>> cancel,
        const PartialTextCallback& on_partial, const std::function<void()>& on_recovering) const;

private:
    const std::string m_url;
    const std::shared_ptr<const base::Clock> m_clock;
    const StreamDeadlines m_deadlines;
};

}  // namespace voice::bridge
