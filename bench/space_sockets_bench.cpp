// Bytes per second through a gateway: the window writes a 32 KiB chunk, given as the JSON
// array of numbers a page sends, with space_socket_write; a peer echoes it; the window
// reads it back with space_socket_read until the whole chunk has returned. The baseline
// moves the same bytes through a plain loopback socket to the same echoing peer. The
// program ends with the ratio of the two.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <thread>

#include "base/unique_fd.hpp"
#include "lib/commands.hpp"
#include "shell/harness.hpp"

namespace {

using shell::Json;
constexpr std::size_t chunk_size = 32768;

base::UniqueFd connect_to(std::uint16_t port) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
    const int on = 1;
    (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Sends back whatever arrives until the stream ends.
std::thread echo(int fd) {
    return std::thread([fd] {
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            ssize_t sent = 0;
            while (sent < n) {
                const ssize_t m = ::send(fd, buffer.data() + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                if (m <= 0) return;
                sent += m;
            }
        }
    });
}

std::vector<std::uint8_t> chunk() {
    std::vector<std::uint8_t> bytes(chunk_size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    return bytes;
}

void through_a_gateway(benchmark::State& state) {
    shell::Builder builder;
    builder.invoke_handler(lib::invoke_handler);
    shell::headless::Harness harness{std::move(builder)};
    auto started = harness.invoke("main", "space_socket_start");
    if (!started) std::abort();
    base::UniqueFd peer = connect_to((*started)["port"].get<std::uint16_t>());
    std::string id;
    while (id.empty()) {
        for (const auto& e : harness.emits()) {
            if (e.event == "kelo:space-socket") id = e.payload["socketId"].get<std::string>();
        }
    }
    std::thread echoing = echo(peer.get());
    Json array = Json::array();
    for (auto b : chunk()) array.push_back(b);
    const Json write_body{{"id", id}, {"bytes", array}};
    const Json read_body{{"id", id}};
    for (auto _ : state) {
        if (!harness.invoke("main", "space_socket_write", write_body)) std::abort();
        std::size_t back = 0;
        while (back < chunk_size) {
            auto read = harness.invoke("main", "space_socket_read", read_body);
            if (!read || !read->is_array()) std::abort();
            back += read->size();
        }
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk_size));
    (void)harness.invoke("main", "space_socket_stop", Json{{"id", (*started)["serverId"]}});
    echoing.join();
}
BENCHMARK(through_a_gateway)->UseRealTime();

void plain_loopback_copy(benchmark::State& state) {
    base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::abort();
    }
    base::UniqueFd peer = connect_to(ntohs(address.sin_port));
    base::UniqueFd near(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const int on = 1;
    (void)::setsockopt(near.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread echoing = echo(peer.get());
    const auto bytes = chunk();
    std::vector<std::uint8_t> buffer(chunk_size);
    for (auto _ : state) {
        std::size_t sent = 0;
        while (sent < chunk_size) {
            const ssize_t n = ::send(near.get(), bytes.data() + sent, chunk_size - sent, MSG_NOSIGNAL);
            if (n <= 0) std::abort();
            sent += static_cast<std::size_t>(n);
        }
        std::size_t back = 0;
        while (back < chunk_size) {
            const ssize_t n = ::recv(near.get(), buffer.data(), buffer.size(), 0);
            if (n <= 0) std::abort();
            back += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk_size));
    ::shutdown(near.get(), SHUT_RDWR);
    echoing.join();
}
BENCHMARK(plain_loopback_copy)->UseRealTime();

// Prints the runs as usual and remembers each one's bytes per second.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double gateway = reporter.rates["through_a_gateway/real_time"];
    const double plain = reporter.rates["plain_loopback_copy/real_time"];
    if (gateway > 0 && plain > 0) {
        std::cout << "gateway / plain loopback copy: " << gateway / plain << " (" << gateway / 1e6 << " MB/s against "
                  << plain / 1e6 << " MB/s)\n";
    }
    benchmark::Shutdown();
    return 0;
}
