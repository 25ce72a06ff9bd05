#include "space_sockets/commands.hpp"

#include "space_sockets/space_sockets.hpp"

namespace space_sockets {

namespace {

command_table::Later reject(std::string error) {
    return {[error = std::move(error)](shell::Resolver resolver) { resolver.reject(error); }};
}

// Runs `io` in `lane` and replies with what it returns. A job that cannot be queued, or
// that fails with an exception, is rejected with that failure's text.
command_table::Later in_lane(const std::shared_ptr<Lane>& lane, std::function<shell::Reply()> io) {
    return {[lane, io = std::move(io)](shell::Resolver resolver) {
        auto queued = lane->submit([io, resolver] {
            shell::Reply reply = std::unexpected(std::string());
            if (auto failure = shell::contain_exceptions([&] { reply = io(); })) reply = std::unexpected(*failure);
            resolver.reply(std::move(reply));
        });
        if (!queued) resolver.reject(queued.error());
    }};
}

Json byte_array(const std::vector<std::uint8_t>& bytes) {
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(bytes.size());
    for (const std::uint8_t byte : bytes) array.push_back(byte);
    return array;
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
    return in_lane(target->reader, [target]() -> shell::Reply {
        auto received = receive(*target);
        if (!received) return std::unexpected(received.error());
        if (!*received) return Json(nullptr);
        return byte_array(**received);
    });
}

command_table::Later space_socket_write(shell::Window window, std::string id, std::vector<std::uint8_t> bytes) {
    if (bytes.size() > max_chunk) return reject(chunk_too_large);
    auto found = socket(window.label(), id);
    if (!found) return reject(found.error());
    std::shared_ptr<Socket> target = *found;
    auto chunk = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return in_lane(target->writer, [target, chunk]() -> shell::Reply {
        auto sent = send_all(*target, *chunk);
        if (!sent) return std::unexpected(sent.error());
        return Json(nullptr);
    });
}

void space_socket_stop(shell::Window window, std::string id) { stop(window.label(), id); }

void space_socket_close(shell::Window window, std::string id) { close(window.label(), id); }

}  // namespace space_sockets
