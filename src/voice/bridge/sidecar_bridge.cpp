#include "voice/bridge/sidecar_bridge.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/error.hpp"

namespace voice::bridge {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr std::chrono::milliseconds read_timeout{50};
constexpr std::chrono::seconds write_timeout{5};
constexpr int pump_limit = 64;
constexpr int redirect_limit = 3;
// A sidecar may ping to keep the stream alive, a few times a minute. More pings than
// this within one read period are a flood: answering each one would keep the attempt
// busy with pongs and never let it see the end of the stream.
constexpr int ping_flood_limit = 64;

// The stream's TCP socket. Beast's own teardown after a close frame, or after a frame
// that breaks the protocol, reads until the peer closes TCP; a peer that keeps it open
// would hold the read, and the attempt, until the final deadline. This one ends the
// connection at once, as the attempt ends anyway and never waits for the sidecar.
class StreamSocket : public tcp::socket {
public:
    using tcp::socket::basic_stream_socket;
};

void end_at_once(StreamSocket& socket) {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// Found by Beast through argument-dependent lookup in place of its TCP teardown. The
// stream is only driven asynchronously, so no blocking teardown is needed.
template <class Handler>
void async_teardown(beast::role_type, StreamSocket& socket, Handler&& handler) {
    end_at_once(socket);
    net::post(socket.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code{}));
}

enum class FrameKind { Text, Binary };

// What one bounded read gave.
struct ReadOutcome {
    enum class Kind { Message, NothingInTime, Closed, Failed } kind;
    FrameKind frame = FrameKind::Text;
    std::string data;  // the message, or the error's text
};

// What bounds the opening: a deadline on the attempt's clock, and the cancel flag.
struct OpeningLimits {
    const base::Clock& clock;
    std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool>& cancel;
};

// Why an opening gave no connection: cancelled, or the text that follows "ws connect: ".
struct OpeningFailure {
    bool cancelled = false;
    std::string text;
};

bool is_redirect(http::status status) {
    switch (status) {
    case http::status::moved_permanently:
    case http::status::found:
    case http::status::see_other:
    case http::status::temporary_redirect:
    case http::status::permanent_redirect: return true;
    default: return false;
    }
}

// One WebSocket connection driven by its own io_context, so that every wait is bounded.
// A read that times out stays pending and is picked up by the next read: a frame that
// was partly received when the time ran out is never lost.
class Connection {
public:
    // Connects to `address` and makes the opening handshake, following at most three
    // redirects to other loopback addresses. Gives up at the deadline, and as cancelled
    // within one read period of the cancel flag being set.
    [[nodiscard]] std::expected<void, OpeningFailure> open(StreamAddress address, const OpeningLimits& limits) {
        for (int redirects = 0;; ++redirects) {
            websocket::response_type response;
            std::expected<bool, OpeningFailure> opened = open_once(address, response, limits);
            if (!opened) return std::unexpected(std::move(opened.error()));
            if (*opened) return {};
            if (redirects == redirect_limit) {
                return std::unexpected(OpeningFailure{false, "too many redirects (more than 3)"});
            }
            const auto location = response[http::field::location];
            std::expected<StreamAddress, std::string> next =
                redirect_address(address, std::string_view(location.data(), location.size()));
            if (!next) return std::unexpected(OpeningFailure{false, std::move(next.error())});
            address = std::move(*next);
        }
    }

    [[nodiscard]] ReadOutcome read() {
        // After the peer's close frame the stream has ended; every later read fails.
        if (m_close_reported) {
            return {ReadOutcome::Kind::Failed, FrameKind::Text, beast::error_code(websocket::error::closed).message()};
        }
        if (!m_read_pending && !m_read_done) {
            m_read_pending = true;
            m_ws->async_read(m_buffer, [this](beast::error_code error, std::size_t) {
                m_read_pending = false;
                m_read_done = true;
                m_read_error = error;
            });
        }
        m_pings = 0;
        run_until([this] { return m_read_done || m_peer_closed || m_pings > ping_flood_limit; },
                  std::chrono::steady_clock::now() + read_timeout);
        if (m_peer_closed) {
            m_close_reported = true;
            return {ReadOutcome::Kind::Closed, FrameKind::Text, {}};
        }
        if (m_pings > ping_flood_limit) {
            return {ReadOutcome::Kind::Failed, FrameKind::Text,
                    "ping flood (more than " + std::to_string(ping_flood_limit) + " pings within " +
                        std::to_string(read_timeout.count()) + " ms)"};
        }
        if (!m_read_done) return {ReadOutcome::Kind::NothingInTime, FrameKind::Text, {}};
        m_read_done = false;
        if (m_read_error == websocket::error::closed) return {ReadOutcome::Kind::Closed, FrameKind::Text, {}};
        if (m_read_error) return {ReadOutcome::Kind::Failed, FrameKind::Text, base::error_code_text(m_read_error)};
        ReadOutcome outcome{ReadOutcome::Kind::Message, m_ws->got_text() ? FrameKind::Text : FrameKind::Binary,
                            beast::buffers_to_string(m_buffer.data())};
        m_buffer.consume(m_buffer.size());
        return outcome;
    }

    // The write's handler has run, or can no longer run, when this returns, so it may
    // write into this call's locals: a frame sent costs no allocation here.
    [[nodiscard]] std::expected<void, std::string> write(FrameKind kind, net::const_buffer data) {
        bool done = false;
        beast::error_code result;
        m_ws->binary(kind == FrameKind::Binary);
        m_ws->async_write(data, [&done, &result](beast::error_code error, std::size_t) {
            done = true;
            result = error;
        });
        run_until([&done] { return done; }, std::chrono::steady_clock::now() + write_timeout);
        if (!done) {
            // The peer stopped taking data.
            abandon(done);
            return std::unexpected(beast::error_code(beast::error::timeout).message());
        }
        if (result) return std::unexpected(base::error_code_text(result));
        return {};
    }

    // Sends a close frame without a status code and does not wait for the peer's answer
    // beyond one read period. Failures are ignored: the connection is dropped anyway.
    void close() {
        auto done = std::make_shared<bool>(false);
        m_ws->async_close(websocket::close_reason{}, [done](beast::error_code) { *done = true; });
        run_until([&done] { return *done; }, std::chrono::steady_clock::now() + read_timeout);
    }

private:
    // One connection and opening handshake: true once the stream is open, false when the
    // answer is a redirect, which `response` then holds.
    [[nodiscard]] std::expected<bool, OpeningFailure> open_once(const StreamAddress& address,
                                                                websocket::response_type& response,
                                                                const OpeningLimits& limits) {
        m_ws.emplace(m_ioc);
        beast::error_code error;
        const net::ip::address ip = net::ip::make_address(address.host, error);
        if (error) return std::unexpected(OpeningFailure{false, base::error_code_text(error)});
        bool done = false;
        m_ws->next_layer().async_connect(tcp::endpoint(ip, address.port), [&](beast::error_code result) {
            error = result;
            done = true;
        });
        if (auto ended = await_opening(done, limits)) return std::unexpected(std::move(*ended));
        if (error) return std::unexpected(OpeningFailure{false, base::error_code_text(error)});
        done = false;
        m_ws->async_handshake(response, address.authority(), address.target, [&](beast::error_code result) {
            error = result;
            done = true;
        });
        if (auto ended = await_opening(done, limits)) return std::unexpected(std::move(*ended));
        if (!error) {
            m_ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
                if (kind == websocket::frame_type::ping) ++m_pings;
                if (kind == websocket::frame_type::close) m_peer_closed = true;
            });
            return true;
        }
        if (error == websocket::error::upgrade_declined && is_redirect(response.result())) return false;
        return std::unexpected(OpeningFailure{false, base::error_code_text(error)});
    }

    // Runs the opening's work until `done`. At the deadline or on a cancel, abandons the
    // socket, lets the pending handler end and says why.
    [[nodiscard]] std::optional<OpeningFailure> await_opening(const bool& done, const OpeningLimits& limits) {
        while (!done) {
            std::optional<OpeningFailure> ended;
            if (limits.cancel.load()) {
                ended = OpeningFailure{true, {}};
            } else if (limits.clock.steady_now() >= limits.deadline) {
                ended = OpeningFailure{false, "connection timeout (5s)"};
            }
            if (ended) {
                abandon(done);
                return ended;
            }
            run_until([&done] { return done; }, std::chrono::steady_clock::now() + read_timeout);
        }
        return std::nullopt;
    }

    // Closes the socket and waits for the handler that sets `done`. Closing, unlike
    // cancelling, ends every operation on the socket for good, so a write that waits
    // behind the read's own writing ends too; the connection is of no further use.
    void abandon(const bool& done) {
        beast::error_code ignored;
        m_ws->next_layer().close(ignored);
        run_until([&done] { return done; }, std::chrono::steady_clock::time_point::max());
    }

    template <class Done>
    void run_until(const Done& done, std::chrono::steady_clock::time_point deadline) {
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (m_ioc.stopped()) m_ioc.restart();
            if (m_ioc.run_one_until(deadline) == 0 && m_ioc.stopped() && !done()) {
                // No work is left that could end the wait.
                return;
            }
        }
    }

    net::io_context m_ioc;
    std::optional<websocket::stream<StreamSocket>> m_ws;
    beast::flat_buffer m_buffer;
    bool m_read_pending = false;
    bool m_read_done = false;
    beast::error_code m_read_error;
    int m_pings = 0;               // pings seen during the current read
    bool m_peer_closed = false;    // the peer's close frame has arrived
    bool m_close_reported = false;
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
    std::expected<StreamAddress, std::string> address = parse_stream_address(m_url);
    if (!address) return fail("ws connect: " + address.error());
    Connection connection;
    const OpeningLimits limits{*m_clock, m_clock->steady_now() + m_deadlines.opening, *cancel};
    if (auto opened = connection.open(std::move(*address), limits); !opened) {
        if (opened.error().cancelled) return cancelled();
        return fail("ws connect: " + opened.error().text);
    }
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
