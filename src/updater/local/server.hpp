#pragma once
// The local update server's thread: its accept loop and the answer to one request.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/unique_fd.hpp"
#include "updater/local/local.hpp"

namespace updater::local {

// What the server thread owns; released when the loop ends.
struct ServerState {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor listener{io};
    base::UniqueFd bundle_file;
    std::string manifest_path;
    std::string bundle_path;
    std::string manifest_body;
    std::shared_ptr<std::atomic<bool>> stop;
    RequestLimits limits;
};

// Answers one request on `connection`: reads the head (each read within the read
// time-out, the whole head within the head deadline, bounded as HeadReader bounds it),
// then answers a GET of the manifest path with
// the manifest, a GET of the bundle path with the whole bundle from its start, and
// anything else with the 64-byte 404, each write within the write time-out. A read or
// write that fails, times out or meets a refused head ends the request without a word;
// false then. Server thread only.
[[nodiscard]] bool serve_request(ServerState& state, boost::asio::ip::tcp::socket& connection);

// Accepts and serves connections one at a time until the stop flag is seen after an
// accept, or an accept fails. Closes the listener and the bundle file when it ends.
void local_update_accept_loop(std::unique_ptr<ServerState> state);

}  // namespace updater::local
