#include "voice/bridge/speech_stream.hpp"

#include <algorithm>
#include <cmath>

#include "base/json.hpp"

namespace voice::bridge {

AudioSource AudioSource::live(base::channel::Receiver<AudioChunk> receiver) {
    return AudioSource(std::move(receiver));
}

AudioSource AudioSource::buffered(std::vector<float> samples, std::shared_ptr<const base::Clock> clock) {
    return AudioSource(Buffered{std::move(samples), std::nullopt, 0, std::move(clock)});
}

std::expected<AudioChunk, SourceGap> AudioSource::try_recv() {
    if (auto* receiver = std::get_if<base::channel::Receiver<AudioChunk>>(&m_kind)) {
        std::expected<AudioChunk, base::channel::TryReceiveError> received = receiver->try_receive();
        if (received) return std::move(*received);
        return std::unexpected(received.error() == base::channel::TryReceiveError::Empty ? SourceGap::NothingYet
                                                                                           : SourceGap::Ended);
    }
    Buffered& buffered = std::get<Buffered>(m_kind);
    if (buffered.pos >= buffered.samples.size()) return std::unexpected(SourceGap::Ended);
    const auto now = buffered.clock->steady_now();
    if (buffered.next_at && now < *buffered.next_at) return std::unexpected(SourceGap::NothingYet);
    const std::size_t count = std::min(buffered_chunk_samples, buffered.samples.size() - buffered.pos);
    const auto first = buffered.samples.begin() + static_cast<std::ptrdiff_t>(buffered.pos);
    AudioChunk chunk(first, first + static_cast<std::ptrdiff_t>(count));
    buffered.pos += count;
    buffered.next_at = now + buffered_chunk_interval;
    return chunk;
}

void f32_to_pcm16_le(std::span<const float> samples, std::vector<std::uint8_t>& bytes) {
    bytes.resize(samples.size() * 2);
    std::uint8_t* out = bytes.data();
    for (float sample : samples) {
        const float clamped = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
        // std::lround rounds halves away from zero, as the sidecar's reference conversion does.
        const auto value = static_cast<std::int16_t>(std::lround(static_cast<double>(clamped) * 32767.0));
        const auto bits = static_cast<std::uint16_t>(value);
        *out++ = static_cast<std::uint8_t>(bits & 0xFF);
        *out++ = static_cast<std::uint8_t>(bits >> 8);
    }
}

std::vector<std::uint8_t> f32_to_pcm16_le(std::span<const float> samples) {
    std::vector<std::uint8_t> bytes;
    f32_to_pcm16_le(samples, bytes);
    return bytes;
}

namespace {

std::optional<std::string> string_field(const base::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::optional<SpeechMessage> parse_speech_message(std::string_view text) {
    std::expected<base::Json, std::string> parsed = base::parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    std::optional<std::string> type = string_field(*parsed, "type");
    if (!type) return std::nullopt;
    SpeechMessage message{std::move(*type), string_field(*parsed, "text"), string_field(*parsed, "message"),
                          std::nullopt};
    const auto retryable = parsed->find("retryable");
    if (retryable != parsed->end() && retryable->is_boolean()) message.retryable = retryable->get<bool>();
    return message;
}

std::string control_message(std::string_view type) {
    base::Json message = base::Json::object();
    message["type"] = std::string(type);
    return base::to_json_compact(message);
}

}  // namespace voice::bridge
