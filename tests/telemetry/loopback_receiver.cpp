#include "loopback_receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/text.hpp"

namespace telemetry_test {

LoopbackReceiver::LoopbackReceiver(int status, std::string extra_headers)
    : m_status(status), m_extra_headers(std::move(extra_headers)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0) {
        throw std::runtime_error("loopback receiver cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

LoopbackReceiver::~LoopbackReceiver() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_held = false;
        m_changed.notify_all();
    }
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
}

std::string LoopbackReceiver::dsn() const {
    return std::string("http://") + PUBLIC_KEY + "@127.0.0.1:" + std::to_string(m_port) + "/42";
}

std::vector<ReceivedRequest> LoopbackReceiver::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool LoopbackReceiver::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

void LoopbackReceiver::hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void LoopbackReceiver::release() {
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
}

void LoopbackReceiver::serve() {
    for (;;) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR) continue;
            return;
        }
        handle(connection);
        ::close(connection);
    }
}

void LoopbackReceiver::handle(int connection) {
    std::string data;
    char buffer[4096];
    auto read_more = [&] {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more()) return;
    }
    ReceivedRequest request;
    const std::string head = data.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers[base::ascii_lower(line.substr(0, colon))] = std::string(base::trim(line.substr(colon + 1)));
    }
    const std::size_t length = std::strtoul(request.headers["content-length"].c_str(), nullptr, 10);
    while (data.size() < header_end + 4 + length) {
        if (!read_more()) return;
    }
    request.body = data.substr(header_end + 4, length);
    {
        std::unique_lock lock(m_mutex);
        m_requests.push_back(std::move(request));
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_held || m_stopping; });
    }
    const std::string response = "HTTP/1.1 " + std::to_string(m_status) + " Status\r\n" + m_extra_headers +
                                 "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
    ::send(connection, response.data(), response.size(), MSG_NOSIGNAL);
}

}  // namespace telemetry_test
