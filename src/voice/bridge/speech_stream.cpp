#include "voice/bridge/speech_stream.hpp"

#include <algorithm>
#include <cmath>

#include "base/json.hpp"
#include "shell/url.hpp"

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

namespace voice::bridge {

namespace {

enum class SchemeRule {
    WebSocketOnly,   // the configured address
    WebSocketOrHttp  // a redirect, which HTTP servers often write as http://
};

// The loopback address `url` names, or why it names none.
std::expected<StreamAddress, std::string> loopback_address(const shell::Url& url, SchemeRule rule,
                                                           std::string_view what) {
    const bool plain = url.scheme == "ws" || (rule == SchemeRule::WebSocketOrHttp && url.scheme == "http");
    if (!plain) {
        if (url.scheme == "wss" || url.scheme == "https") return std::unexpected(std::string(what) + " is encrypted");
        return std::unexpected(std::string(what) + " is not a ws:// address");
    }
    StreamAddress address;
    if (url.host && url.host_kind == shell::HostKind::Ipv4 && url.host->starts_with("127.")) {
        address.host = *url.host;
    } else if (url.host && url.host_kind == shell::HostKind::Ipv6 && *url.host == "[::1]") {
        address.host = "::1";
    } else {
        return std::unexpected(std::string(what) + " is not on a loopback address");
    }
    address.port = url.port.value_or(80);
    address.target = url.path.empty() ? "/" : url.path;
    if (url.query) address.target += "?" + *url.query;
    return address;
}

// What URL parsers drop before they read a reference: surrounding controls and spaces,
// and tabs and line breaks anywhere.
std::string stripped_reference(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string kept;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') kept += c;
    }
    return kept;
}

// A reference that begins with a scheme ("name:") is absolute; anything else is relative.
bool has_scheme(std::string_view reference) {
    const std::size_t colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(reference[0])) return false;
    for (char c : reference.substr(1, colon - 1)) {
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

std::string StreamAddress::authority() const {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::expected<StreamAddress, std::string> parse_stream_address(std::string_view url) {
    std::expected<shell::Url, std::string> parsed = shell::parse_url(url);
    if (!parsed) return std::unexpected("not a ws:// address");
    return loopback_address(*parsed, SchemeRule::WebSocketOnly, "the speech stream");
}

std::expected<StreamAddress, std::string> redirect_address(const StreamAddress& current, std::string_view location) {
    const std::string reference = stripped_reference(location);
    if (reference.empty()) return std::unexpected("redirect without a Location");
    // A relative reference is written out against the address that answered, and the URL
    // parser then settles dot segments and encodings as it does for an absolute one.
    std::string absolute;
    if (has_scheme(reference)) {
        absolute = reference;
    } else if (reference.starts_with("//")) {
        absolute = "ws:" + reference;
    } else {
        const std::string origin = "ws://" + current.authority();
        const std::string_view target = current.target;
        const std::string_view path = target.substr(0, target.find('?'));
        if (reference.starts_with('/')) {
            absolute = origin + reference;
        } else if (reference.starts_with('?')) {
            absolute = origin + std::string(path) + reference;
        } else if (reference.starts_with('#')) {
            absolute = origin + std::string(target);
        } else {
            absolute = origin + std::string(path.substr(0, path.rfind('/') + 1)) + reference;
        }
    }
    std::expected<shell::Url, std::string> parsed = shell::parse_url(absolute);
    if (!parsed) return std::unexpected("redirect to an invalid address");
    return loopback_address(*parsed, SchemeRule::WebSocketOrHttp, "the redirect");
}

}  // namespace voice::bridge
