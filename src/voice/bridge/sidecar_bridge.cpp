#include "voice/bridge/sidecar_bridge.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace voice::bridge {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr std::chrono::milliseconds read_timeout{50};
constexpr std::chrono::seconds write_timeout{5};
constexpr int pump_limit = 64;

struct Address {
    std::string host;
    std::string port;
    std::string target;
};

std::expected<Address, std::string> split_url(std::string_view url) {
    constexpr std::string_view scheme = "ws://";
    if (!url.starts_with(scheme)) return std::unexpected("not a ws:// address");
    url.remove_prefix(scheme.size());
    const std::size_t slash = url.find_first_of("/?");
    std::string_view authority = url.substr(0, slash);
    std::string target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    if (target.starts_with('?')) target.insert(0, "/");
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return Address{std::string(authority), "80", std::move(target)};
    return Address{std::string(authority.substr(0, colon)), std::string(authority.substr(colon + 1)),
                   std::move(target)};
}

enum class FrameKind { Text, Binary };

// What one bounded read gave.
struct ReadOutcome {
    enum class Kind { Message, NothingInTime, Closed, Failed } kind;
    FrameKind frame = FrameKind::Text;
    std::string data;  // the message, or the error's text
};

// One WebSocket connection driven by its own io_context, so that every wait is bounded.
// A read that times out stays pending and is picked up by the next read: a frame that
// was partly received when the time ran out is never lost.
class Connection {
public:
    Connection() : m_ws(m_ioc) {}

    [[nodiscard]] std::expected<void, std::string> connect(const Address& address) {
        beast::error_code error;
        tcp::resolver resolver(m_ioc);
        const auto endpoints = resolver.resolve(address.host, address.port, error);
        if (error) return std::unexpected(error.message());
        net::connect(m_ws.next_layer(), endpoints, error);
        if (error) return std::unexpected(error.message());
        m_ws.handshake(address.host + ":" + address.port, address.target, error);
        if (error) return std::unexpected(error.message());
        return {};
    }

    [[nodiscard]] ReadOutcome read() {
        if (!m_read_pending && !m_read_done) {
            m_read_pending = true;
            m_ws.async_read(m_buffer, [this](beast::error_code error, std::size_t) {
                m_read_pending = false;
                m_read_done = true;
                m_read_error = error;
            });
        }
        run_until(m_read_done, std::chrono::steady_clock::now() + read_timeout);
        if (!m_read_done) return {ReadOutcome::Kind::NothingInTime, FrameKind::Text, {}};
        m_read_done = false;
        if (m_read_error == websocket::error::closed) return {ReadOutcome::Kind::Closed, FrameKind::Text, {}};
        if (m_read_error) return {ReadOutcome::Kind::Failed, FrameKind::Text, m_read_error.message()};
        ReadOutcome outcome{ReadOutcome::Kind::Message, m_ws.got_text() ? FrameKind::Text : FrameKind::Binary,
                            beast::buffers_to_string(m_buffer.data())};
        m_buffer.consume(m_buffer.size());
        return outcome;
    }

    // The write's handler has run, or can no longer run, when this returns, so it may
    // write into this call's locals: a frame sent costs no allocation here.
    [[nodiscard]] std::expected<void, std::string> write(FrameKind kind, net::const_buffer data) {
        bool done = false;
        beast::error_code result;
        m_ws.binary(kind == FrameKind::Binary);
        m_ws.async_write(data, [&done, &result](beast::error_code error, std::size_t) {
            done = true;
            result = error;
        });
        run_until(done, std::chrono::steady_clock::now() + write_timeout);
        if (!done) {
            // The peer stopped taking data; abandon the socket so the write's handler ends.
            beast::error_code ignored;
            m_ws.next_layer().cancel(ignored);
            run_until(done, std::chrono::steady_clock::time_point::max());
            return std::unexpected(beast::error_code(beast::error::timeout).message());
        }
        if (result) return std::unexpected(result.message());
        return {};
    }

    // Sends a close frame without a status code and does not wait for the peer's answer
    // beyond one read period. Failures are ignored: the connection is dropped anyway.
    void close() {
        auto done = std::make_shared<bool>(false);
        m_ws.async_close(websocket::close_reason{}, [done](beast::error_code) { *done = true; });
        run_until(*done, std::chrono::steady_clock::now() + read_timeout);
    }

private:
    void run_until(const bool& done, std::chrono::steady_clock::time_point deadline) {
        while (!done && std::chrono::steady_clock::now() < deadline) {
            if (m_ioc.stopped()) m_ioc.restart();
            if (m_ioc.run_one_until(deadline) == 0 && m_ioc.stopped() && !done) {
                // No work is left that could set `done`.
                return;
            }
        }
    }

    net::io_context m_ioc;
    websocket::stream<tcp::socket> m_ws;
    beast::flat_buffer m_buffer;
    bool m_read_pending = false;
    bool m_read_done = false;
    beast::error_code m_read_error;
};

using Result = std::expected<std::string, StreamFailure>;

std::unexpected<StreamFailure> fail(std::string text) {
    return std::unexpected(StreamFailure::from_text(std::move(text)));
}

std::unexpected<StreamFailure> cancelled() { return std::unexpected(StreamFailure::cancelled()); }

std::unexpected<StreamFailure> sidecar_error(const SpeechMessage& message, std::string_view fallback) {
    return std::unexpected(
        StreamFailure{message.message.value_or(std::string(fallback)), message.retryable.value_or(false)});
}

// Tells the sidecar the user cancelled and closes; failures of both are ignored.
std::unexpected<StreamFailure> cancel_session(Connection& connection) {
    const std::string text = control_message("cancel");
    (void)connection.write(FrameKind::Text, net::buffer(text));
    connection.close();
    return cancelled();
}

// Waits for "ready". Empty when the session may stream.
std::optional<std::unexpected<StreamFailure>> await_ready(Connection& connection, const base::Clock& clock,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          const std::atomic<bool>& cancel) {
    for (;;) {
        if (cancel.load()) return cancel_session(connection);
        if (clock.steady_now() >= deadline) {
            connection.close();
            return fail("speech stream setup timeout (20s)");
        }
        ReadOutcome outcome = connection.read();
        if (outcome.kind == ReadOutcome::Kind::Failed) return fail("ws read during setup: " + outcome.data);
        // A close frame during set-up is not yet the end: the next read reports the failure.
        if (outcome.kind != ReadOutcome::Kind::Message || outcome.frame != FrameKind::Text) continue;
        const std::optional<SpeechMessage> message = parse_speech_message(outcome.data);
        if (!message) continue;
        if (message->type == "ready") {
            if (cancel.load()) return cancel_session(connection);
            return std::nullopt;
        }
        if (message->type == "error") return sidecar_error(*message, "speech stream setup failed");
    }
}

Result stream(Connection& connection, const base::Clock& clock, const StreamDeadlines& deadlines,
              AudioSource& source, const std::atomic<bool>& cancel, const PartialTextCallback& on_partial) {
    bool source_ended = false;
    bool finish_sent = false;
    std::optional<std::chrono::steady_clock::time_point> final_deadline;
    // Every chunk is converted into the same buffer.
    std::vector<std::uint8_t> frame;
    for (;;) {
        for (int pumped = 0; !source_ended && pumped < pump_limit; ++pumped) {
            if (cancel.load()) return cancelled();
            std::expected<AudioChunk, SourceGap> chunk = source.try_recv();
            if (!chunk) {
                source_ended = chunk.error() == SourceGap::Ended;
                break;
            }
            f32_to_pcm16_le(*chunk, frame);
            if (auto sent = connection.write(FrameKind::Binary, net::buffer(frame)); !sent) {
                return fail("ws send audio: " + sent.error());
            }
        }
        if (source_ended && !finish_sent) {
            if (cancel.load()) return cancelled();
            const auto finish_at = clock.steady_now();
            const std::string finish = control_message("finish");
            if (auto sent = connection.write(FrameKind::Text, net::buffer(finish)); !sent) {
                return fail("ws send finish: " + sent.error());
            }
            finish_sent = true;
            final_deadline = finish_at + deadlines.final_result;
        }
        if (final_deadline && clock.steady_now() >= *final_deadline) {
            connection.close();
            return fail("speech stream final result timeout (60s)");
        }
        ReadOutcome outcome = connection.read();
        if (outcome.kind == ReadOutcome::Kind::Failed) return fail("ws read: " + outcome.data);
        if (outcome.kind == ReadOutcome::Kind::Closed) return fail("ws closed unexpectedly");
        if (outcome.kind == ReadOutcome::Kind::Message && outcome.frame == FrameKind::Text) {
            if (const std::optional<SpeechMessage> message = parse_speech_message(outcome.data)) {
                if (message->type == "final") {
                    if (cancel.load()) return cancelled();
                    connection.close();
                    return message->text.value_or(std::string());
                }
                if (message->type == "error") return sidecar_error(*message, "speech stream failed");
                if (message->type == "partial" && message->text) on_partial(*message->text);
                if (message->type == "cancelled") return cancelled();
            }
        }
        if (cancel.load()) return cancel_session(connection);
    }
}

}  // namespace

SidecarBridge::SidecarBridge(std::string url, std::shared_ptr<const base::Clock> clock, StreamDeadlines deadlines)
    : m_url(std::move(url)), m_clock(std::move(clock)), m_deadlines(deadlines) {}

std::string SidecarBridge::speech_stream_url(std::uint16_t port) {
    return "ws://127.0.0.1:" + std::to_string(port) + "/?clientRole=speech-stream";
}

std::expected<std::string, StreamFailure> SidecarBridge::transcribe_attempt(
    AudioSource& source, std::shared_ptr<const std::atomic<bool>> cancel, const PartialTextCallback& on_partial) const {
    if (cancel->load()) return cancelled();
    std::expected<Address, std::string> address = split_url(m_url);
    if (!address) return fail("ws connect: " + address.error());
    Connection connection;
    if (auto connected = connection.connect(*address); !connected) return fail("ws connect: " + connected.error());
    if (cancel->load()) {
        connection.close();
        return cancelled();
    }
    // The deadline is taken as the message leaves, before the sidecar can have read it.
    const auto setup_deadline = m_clock->steady_now() + m_deadlines.setup;
    const std::string start = control_message("start");
    if (auto sent = connection.write(FrameKind::Text, net::buffer(start)); !sent) {
        return fail("ws send start: " + sent.error());
    }
    if (auto failed = await_ready(connection, *m_clock, setup_deadline, *cancel)) return *failed;
    return stream(connection, *m_clock, m_deadlines, source, *cancel, on_partial);
}

}  // namespace voice::bridge
