#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the updater component's tests and benchmarks:
// each path answers with a fixed response, which can also leave out its length, announce
// a wrong one, send its body in chunks, stall part-way through the body, or stall before
// saying anything. Every connection serves
// one request and is then closed; each has a thread of its own, so a stalled one holds up
// nothing else. The server stops, releasing stalled connections, when it is destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace updater_test {

enum class Length { Announced, Omitted, Chunked };

struct HttpResponse {
    int status = 200;
    std::string body;
    Length length = Length::Announced;
    // The Content-Length to announce instead of the body's true length.
    std::optional<std::size_t> announced_length;
    // Stall (keep the connection open without sending) after this many bytes of the body.
    std::optional<std::size_t> stall_after;
    // Stall before anything is sent.
    bool stall_before_headers = false;
    std::string extra_headers;  // whole lines, each ending in "\r\n"

    static HttpResponse ok(std::string body) {
        HttpResponse response;
        response.body = std::move(body);
        return response;
    }
    static HttpResponse with_status(int status, std::string body = {}) {
        HttpResponse response = ok(std::move(body));
        response.status = status;
        return response;
    }
    static HttpResponse redirect(std::string location) {
        HttpResponse response = with_status(302);
        response.extra_headers = "Location: " + location + "\r\n";
        return response;
    }
    static HttpResponse silent() {
        HttpResponse response;
        response.stall_before_headers = true;
        return response;
    }
    HttpResponse without_length() && {
        length = Length::Omitted;
        return std::move(*this);
    }
    HttpResponse announcing(std::size_t bytes) && {
        announced_length = bytes;
        return std::move(*this);
    }
    HttpResponse in_chunks() && {
        length = Length::Chunked;
        return std::move(*this);
    }
    HttpResponse stalling_after(std::size_t bytes) && {
        stall_after = bytes;
        return std::move(*this);
    }
};

class LoopbackHttp {
public:
    LoopbackHttp() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 64) != 0) {
            throw std::runtime_error("the loopback HTTP server cannot listen");
        }
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_all(); });
    }

    ~LoopbackHttp() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_stopped.notify_all();
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        for (auto& connection : m_connections) connection.join();
        ::close(m_listener);
    }

    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    void serve(const std::string& path, HttpResponse response) {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::make_shared<const HttpResponse>(std::move(response));
    }

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

    // The paths requested so far, in order of arrival.
    std::vector<std::string> requested() const {
        std::lock_guard lock(m_mutex);
        return m_requested;
    }

private:
    void accept_all() {
        while (true) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                ::close(client);
                return;
            }
            m_connections.emplace_back([this, client] {
                answer(client);
                ::close(client);
            });
        }
    }

    static std::optional<std::string> read_request_path(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return std::nullopt;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t start = request.find(' ');
        const std::size_t end = request.find(' ', start + 1);
        if (start == std::string::npos || end == std::string::npos) return std::nullopt;
        return request.substr(start + 1, end - start - 1);
    }

    static bool send_all(int client, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // The body in chunks of an odd size, then, when it `ends`, the last, empty chunk.
    static bool send_chunks(int client, std::string_view body, bool ends) {
        constexpr std::size_t chunk = 65'521;
        char size[32];
        for (std::size_t at = 0; at < body.size(); at += chunk) {
            const std::string_view piece = body.substr(at, chunk);
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            if (!send_all(client, size) || !send_all(client, piece) || !send_all(client, "\r\n")) return false;
        }
        return !ends || send_all(client, "0\r\n\r\n");
    }

    void wait_until_stopped() {
        std::unique_lock lock(m_mutex);
        m_stopped.wait(lock, [this] { return m_stopping; });
    }

    void answer(int client) {
        const auto path = read_request_path(client);
        if (!path) return;
        // Shared, not copied: a benchmark's body is tens of megabytes.
        std::shared_ptr<const HttpResponse> found;
        {
            std::lock_guard lock(m_mutex);
            m_requested.push_back(*path);
            if (const auto route = m_routes.find(*path); route != m_routes.end()) found = route->second;
        }
        static const HttpResponse not_found = HttpResponse::with_status(404, "not found");
        const HttpResponse& response = found ? *found : not_found;
        if (response.stall_before_headers) return wait_until_stopped();
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\nConnection: close\r\n";
        if (response.length == Length::Announced) {
            head += "Content-Length: " + std::to_string(response.announced_length.value_or(response.body.size())) + "\r\n";
        } else if (response.length == Length::Chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        head += response.extra_headers + "\r\n";
        if (!send_all(client, head)) return;
        const std::size_t sent = std::min(response.body.size(), response.stall_after.value_or(response.body.size()));
        const std::string_view body = std::string_view(response.body).substr(0, sent);
        if (response.length == Length::Chunked) {
            if (!send_chunks(client, body, !response.stall_after)) return;
        } else if (!send_all(client, body)) {
            return;
        }
        if (response.stall_after) wait_until_stopped();
    }

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_acceptor;

    mutable std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_stopped;
    bool m_stopping = false;
    std::map<std::string, std::shared_ptr<const HttpResponse>> m_routes;
    std::vector<std::string> m_requested;
    std::vector<std::thread> m_connections;
};

}  // namespace updater_test
