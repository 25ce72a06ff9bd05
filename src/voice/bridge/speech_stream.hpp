#pragma once
// The host's side of the speech stream: the values one transcription attempt works with
// (its audio source, its failure), the conversion of audio into the 16-bit frames the
// sidecar expects, the reading of the sidecar's control messages and of the addresses its
// redirects point to. Nothing here touches a socket, so these readers of the sidecar's
// bytes can be fuzzed on their own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/chunk.hpp"
#include "base/channel.hpp"
#include "base/clock.hpp"

namespace voice::bridge {

using audio::recorder::AudioChunk;

// The failure of one transcription attempt. `retryable` tells the caller whether another
// attempt with the same audio may help.
struct StreamFailure {
    std::string message;
    bool retryable = true;

    // The user or the sidecar cancelled: "cancelled", never retryable.
    [[nodiscard]] static StreamFailure cancelled() { return StreamFailure{"cancelled", false}; }
    // A transport or time-out failure, which another attempt may overcome.
    [[nodiscard]] static StreamFailure from_text(std::string text) { return StreamFailure{std::move(text), true}; }
};

// Why AudioSource::try_recv gave no chunk.
enum class SourceGap {
    NothingYet,  // more audio may come later
    Ended,       // no more audio will come
};

// Where an attempt takes its audio from: the live channel of a recording under way, or a
// finished recording handed out at twice real time. Belongs to one thread at a time.
class AudioSource {
public:
    // Chunks as the recovery buffer forwards them; ended once that channel is closed.
    [[nodiscard]] static AudioSource live(base::channel::Receiver<AudioChunk> receiver);
    // The whole recording in chunks of at most `buffered_chunk_samples`, the first at once
    // and each following one `buffered_chunk_interval` after the previous on `clock`.
    [[nodiscard]] static AudioSource buffered(std::vector<float> samples,
                                              std::shared_ptr<const base::Clock> clock = base::Clock::shared_system());

    // The next chunk, or why there is none now. Never waits.
    [[nodiscard]] std::expected<AudioChunk, SourceGap> try_recv();

private:
    struct Buffered {
        std::vector<float> samples;
        std::optional<std::chrono::steady_clock::time_point> next_at;
        std::size_t pos = 0;
        std::shared_ptr<const base::Clock> clock;
    };
    explicit AudioSource(std::variant<base::channel::Receiver<AudioChunk>, Buffered> kind) : m_kind(std::move(kind)) {}

    std::variant<base::channel::Receiver<AudioChunk>, Buffered> m_kind;
};

inline constexpr std::size_t buffered_chunk_samples = 3200;
inline constexpr std::chrono::milliseconds buffered_chunk_interval{100};

// Each sample clamped to [-1, 1], scaled by 32767, rounded half away from zero and
// written as a signed 16-bit little-endian value; NaN becomes 0.
[[nodiscard]] std::vector<std::uint8_t> f32_to_pcm16_le(std::span<const float> samples);
// The same conversion into `bytes`, which is overwritten: a buffer used again for every
// chunk of a stream is allocated only once.
void f32_to_pcm16_le(std::span<const float> samples, std::vector<std::uint8_t>& bytes);

// A control message of the sidecar, with the fields this host reads. Fields of the wrong
// JSON type are treated as missing.
struct SpeechMessage {
    std::string type;
    std::optional<std::string> text;
    std::optional<std::string> message;
    std::optional<bool> retryable;
};

// The message a text frame holds; nothing when it is not a JSON object with a string
// "type", which the bridge then ignores.
[[nodiscard]] std::optional<SpeechMessage> parse_speech_message(std::string_view text);

// The host's control messages: {"type":"<type>"}, compact.
[[nodiscard]] std::string control_message(std::string_view type);

// Where a speech stream is served. The stream is a plain WebSocket on this machine, so
// the host is always a literal loopback address: no name is looked up, and neither the
// first address nor a redirect can send the dictation's audio anywhere else.
struct StreamAddress {
    std::string host;  // "127.x.y.z", or "::1" without brackets
    std::uint16_t port = 0;
    std::string target;  // the request target: a path beginning with "/", and the query

    // The Host header's value: the host, in brackets for IPv6, a colon and the port.
    [[nodiscard]] std::string authority() const;
};

// Reads a "ws://" address. Fails with a short text when it is not one, or its host is
// not a loopback address.
[[nodiscard]] std::expected<StreamAddress, std::string> parse_stream_address(std::string_view url);

// Where a redirect of the opening handshake leads: `location` (the response's Location
// header) resolved against `current`, the address that answered with it. Absolute
// "ws://" and "http://" addresses and every relative form are followed; the result obeys
// the rules of parse_stream_address. Fails with a short text otherwise.
[[nodiscard]] std::expected<StreamAddress, std::string> redirect_address(const StreamAddress& current,
                                                                         std::string_view location);

}  // namespace voice::bridge
