#include "space_sockets/commands.hpp"

#include <functional>
#include <memory>
#include <optional>

#include "space_sockets/space_sockets.hpp"

namespace space_sockets {

namespace {

command_table::Later reject(std::string error) {
    return {[error = std::move(error)](shell::Resolver resolver) { resolver.reject(error); }};
}

// Replies with what `io` returns, or with the text of the exception it failed with.
void reply_with(const shell::Resolver& resolver, const std::function<shell::Reply()>& io) {
    shell::Reply reply = std::unexpected(std::string());
    if (auto failure = shell::contain_exceptions([&] { reply = io(); })) reply = std::unexpected(*failure);
    resolver.reply(std::move(reply));
}

// Runs `io` in `lane` and replies with what it returns. When the lane is idle, `now` is
// tried first on this thread: it gives the reply when the socket could answer without
// waiting, or nothing, and then `io` goes to the lane. A job that cannot be queued, or
// that fails with an exception, is rejected with that failure's text.
command_table::Later in_lane(const std::shared_ptr<Lane>& lane, std::function<std::optional<shell::Reply>()> now,
                             std::function<shell::Reply()> io) {
    return {[lane, now = std::move(now), io = std::move(io)](shell::Resolver resolver) {
        const auto attempt = [&] {
            std::optional<shell::Reply> reply;
            if (auto failure = shell::contain_exceptions([&] { reply = now(); })) reply = std::unexpected(*failure);
            if (!reply) return false;
            resolver.reply(std::move(*reply));
            return true;
        };
        auto queued = lane->attempt_or_submit(attempt, [io, resolver] { reply_with(resolver, io); });
        if (!queued) resolver.reject(queued.error());
    }};
}

shell::Reply read_reply(Received received) {
    if (!received) return std::unexpected(std::move(received.error()));
    if (!*received) return Json(nullptr);
    // A binary value reaches the page as the array of its bytes, written straight from
    // them (shell/invoke_text.hpp).
    return Json::binary(std::move(**received));
}

}  // namespace

std::expected<Json, std::string> space_socket_start(shell::App app, shell::Window window) {
    const std::string owner = window.label();
    auto started = start(owner, [app, owner](const Connection& connection) {
        // The posting fails only once the event loop has ended; then no window hears of
        // the connection and it is closed.
        return app.run_on_main_thread([app, owner, payload = connection.to_json()] {
                      app.emit_to(owner, event_name, payload);
                  })
            .has_value();
    });
    if (!started) return std::unexpected(started.error());
    return started->to_json();
}

command_table::Later space_socket_read(shell::Window window, std::string id) {
    auto found = socket(window.label(), id);
    if (!found) return reject(found.error());
    std::shared_ptr<Socket> target = *found;
    return in_lane(
        target->reader,
        [target]() -> std::optional<shell::Reply> {
            auto received = receive_now(*target);
            if (!received) return std::nullopt;
            return read_reply(std::move(*received));
        },
        [target] { return read_reply(receive(*target)); });
}

command_table::Later space_socket_write(shell::Window window, std::string id, std::vector<std::uint8_t> bytes) {
    if (bytes.size() > max_chunk) return reject(chunk_too_large);
    auto found = socket(window.label(), id);
    if (!found) return reject(found.error());
    std::shared_ptr<Socket> target = *found;
    // What the attempt sent, so that the lane's job sends only the rest.
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
    };
    auto chunk = std::make_shared<Chunk>(Chunk{std::move(bytes), 0});
    return in_lane(
        target->writer,
        [target, chunk]() -> std::optional<shell::Reply> {
            auto done = send_now(*target, chunk->bytes, chunk->sent);
            if (!done) return std::unexpected(std::move(done.error()));
            if (!*done) return std::nullopt;
            return Json(nullptr);
        },
        [target, chunk]() -> shell::Reply {
            auto sent = send_all(*target, chunk->bytes, chunk->sent);
            if (!sent) return std::unexpected(sent.error());
            return Json(nullptr);
        });
}

void space_socket_stop(shell::Window window, std::string id) { stop(window.label(), id); }

void space_socket_close(shell::Window window, std::string id) { close(window.label(), id); }

}  // namespace space_sockets
