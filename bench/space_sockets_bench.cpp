// A 32 KiB chunk through a gateway as a page moves it: the text of a space_socket_write
// request goes into the command bridge, a peer on loopback echoes the bytes, and
// space_socket_read requests are sent until the whole chunk has come back, each reply
// taken as the text a page would get. The floor is what the protocol cannot do without,
// in the same run: reading the write's array of numbers from its text into bytes,
// sending them over a loopback socket to the same kind of echoing peer, receiving them,
// and writing each read's reply text. "ratio" is ours over the floor (goal: at most 1.5).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/unique_fd.hpp"
#include "figure.hpp"
#include "lib/commands.hpp"
#include "shell/harness.hpp"

namespace {

using Clock = std::chrono::steady_clock;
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

// The numbers of a chunk as a page writes them.
std::string chunk_text() {
    std::string text = "[";
    for (std::size_t i = 0; i < chunk_size; ++i) {
        if (i > 0) text += ',';
        text += std::to_string(static_cast<std::uint8_t>(i * 13));
    }
    return text + "]";
}

// The numbers in an array's text, as a page learns how many bytes a reply holds.
std::size_t elements(std::string_view text) {
    if (text.size() <= 2) return 0;
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
}

// Ours: the bridge from the request's text to the reply's.
class ThroughTheBridge {
public:
    ThroughTheBridge() : m_harness(builder()) {
        auto started = m_harness.invoke("main", "space_socket_start");
        if (!started) std::abort();
        m_server = (*started)["serverId"].get<std::string>();
        m_peer = connect_to((*started)["port"].get<std::uint16_t>());
        while (m_socket.empty()) {
            for (const auto& e : m_harness.emits()) {
                if (e.event == "kelo:space-socket") m_socket = e.payload["socketId"].get<std::string>();
            }
        }
        m_echoing = echo(m_peer.get());
        m_write = R"({"id":")" + m_socket + R"(","bytes":)" + chunk_text() + "}";
        m_read = R"({"id":")" + m_socket + R"("})";
    }
    ~ThroughTheBridge() {
        (void)m_harness.invoke("main", "space_socket_stop", shell::Json{{"id", m_server}});
        m_echoing.join();
    }

    void round_trip() {
        auto written = m_harness.invoke_text("main", "space_socket_write", m_write);
        if (!written || *written != "null") std::abort();
        std::size_t back = 0;
        while (back < chunk_size) {
            auto read = m_harness.invoke_text("main", "space_socket_read", m_read);
            if (!read || read->front() != '[') std::abort();
            back += elements(*read);
        }
    }

private:
    static shell::Builder builder() {
        shell::Builder builder;
        lib::use_commands(builder);
        return builder;
    }

    shell::headless::Harness m_harness;
    std::string m_server;
    std::string m_socket;
    base::UniqueFd m_peer;
    std::thread m_echoing;
    std::string m_write;
    std::string m_read;
};

// The floor: the same work without a bridge, a command table or a thread in between.
class Floor {
public:
    Floor() : m_write(chunk_text()) {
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
        m_peer = connect_to(ntohs(address.sin_port));
        m_near = base::UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const int on = 1;
        (void)::setsockopt(m_near.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_echoing = echo(m_peer.get());
        m_bytes.reserve(chunk_size);
    }
    ~Floor() {
        ::shutdown(m_near.get(), SHUT_RDWR);
        m_echoing.join();
    }

    void round_trip() {
        parse(m_write, m_bytes);
        if (m_bytes.size() != chunk_size) std::abort();
        std::size_t sent = 0;
        while (sent < m_bytes.size()) {
            const ssize_t n = ::send(m_near.get(), m_bytes.data() + sent, m_bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) std::abort();
            sent += static_cast<std::size_t>(n);
        }
        std::size_t back = 0;
        while (back < chunk_size) {
            const ssize_t n = ::recv(m_near.get(), m_buffer, sizeof m_buffer, 0);
            if (n <= 0) std::abort();
            const std::size_t written = write(m_buffer, static_cast<std::size_t>(n), m_reply);
            back += elements(std::string_view(m_reply, written));
        }
    }

private:
    // Digits to a number at each separator; nothing is checked.
    static void parse(const std::string& text, std::vector<std::uint8_t>& bytes) {
        bytes.clear();
        unsigned value = 0;
        for (std::size_t i = 1; i < text.size(); ++i) {
            const char c = text[i];
            if (c >= '0' && c <= '9') {
                value = value * 10 + static_cast<unsigned>(c - '0');
            } else {
                bytes.push_back(static_cast<std::uint8_t>(value));
                value = 0;
            }
        }
    }

    // The reply's text into `text`, which has room for the longest; gives its length.
    static std::size_t write(const std::uint8_t* bytes, std::size_t size, char* text) {
        char* at = text;
        *at++ = '[';
        for (std::size_t i = 0; i < size; ++i) {
            if (i > 0) *at++ = ',';
            const unsigned byte = bytes[i];
            if (byte >= 100) *at++ = static_cast<char>('0' + byte / 100);
            if (byte >= 10) *at++ = static_cast<char>('0' + byte / 10 % 10);
            *at++ = static_cast<char>('0' + byte % 10);
        }
        *at++ = ']';
        return static_cast<std::size_t>(at - text);
    }

    std::string m_write;
    std::vector<std::uint8_t> m_bytes;
    std::uint8_t m_buffer[chunk_size];
    char m_reply[chunk_size * 4 + 2];
    base::UniqueFd m_peer;
    base::UniqueFd m_near;
    std::thread m_echoing;
};

double ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The two in turn, so that machine noise hits them alike.
void chunk_round_trip_against_floor(benchmark::State& state) {
    ThroughTheBridge ours;
    Floor floor;
    Clock::duration ours_time{0};
    Clock::duration floor_time{0};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours.round_trip();
        const auto t1 = Clock::now();
        floor.round_trip();
        const auto t2 = Clock::now();
        ours_time += t1 - t0;
        floor_time += t2 - t1;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ratio"] = ms(ours_time) / ms(floor_time);
    kelo_bench::Figure("space-socket round trip of 32 KiB, text to text")
        .ours(ms(ours_time) / iterations, "ms")
        .baseline(ms(floor_time) / iterations)
        .at_most(1.5)
        .report();
}
BENCHMARK(chunk_round_trip_against_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

KELO_BENCH_MAIN()
