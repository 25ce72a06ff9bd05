// "status" requests to the running update-control service, each over a fresh loopback
// connection, against a bare loop that accepts, reads the line, writes a fixed reply and
// closes, on a listener of the same kind with the same client. "ratio" is the service's
// requests per second over the bare loop's: what framing, parsing, the token check, the
// job lock and the sorted reply cost per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "../tests/support/temp_dir.hpp"
#include "base/thread.hpp"
#include "base/unique_fd.hpp"
#include "figure.hpp"
#include "shell/harness.hpp"
#include "updater/jobs.hpp"

namespace {

using updater::jobs::LoopbackListener;

// One request and its whole reply over a new connection; false when anything failed.
bool round_trip(std::uint16_t port, const std::string& request, std::string& reply) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return false;
    }
    reply.clear();
    char buffer[1024];
    ssize_t got;
    while ((got = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(got));
    return got == 0 && !reply.empty();
}

// The service, started once with its data directory in a temporary folder.
struct Service {
    Service() {
        ::setenv("KELO_HOME_DIR", home.path().c_str(), 1);
        harness.emplace(shell::Builder());
        if (!updater::jobs::init_update_control(harness->app())) std::abort();
        const auto control = harness->app().state<updater::jobs::UpdateControl>();
        port = control->port;
        request = R"({"token":")" + control->token + R"(","request":{"command":"status"}})" "\n";
    }
    test_support::TempDir home;
    std::optional<shell::headless::Harness> harness;
    std::uint16_t port = 0;
    std::string request;
};

// accept, read up to the LF, write, close: nothing else.
struct BareLoop {
    BareLoop() : listener(std::make_shared<LoopbackListener>(LoopbackListener::open().value())), port(listener->port()) {
        base::start_detached("", [listener = listener] {
            const std::string reply = "{\"result\":null}\n";
            char buffer[8192];
            while (true) {
                auto connection = listener->accept();
                if (!connection) continue;
                std::string line;
                ssize_t got;
                while (line.find('\n') == std::string::npos &&
                       (got = ::recv(connection->get(), buffer, sizeof buffer, 0)) > 0) {
                    line.append(buffer, static_cast<std::size_t>(got));
                }
                (void)::send(connection->get(), reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        });
    }
    std::shared_ptr<LoopbackListener> listener;
    std::uint16_t port;
};

Service& service() {
    static Service instance;
    return instance;
}

BareLoop& bare_loop() {
    static BareLoop instance;
    return instance;
}

// The status request to `port` over a new connection each time.
void over_fresh_connections(benchmark::State& state, std::uint16_t port, const char* failure) {
    std::string reply;
    for (auto _ : state) {
        if (!round_trip(port, service().request, reply)) state.SkipWithError(failure);
    }
    state.SetItemsProcessed(state.iterations());
}

void status_over_fresh_connections(benchmark::State& state) {
    over_fresh_connections(state, service().port, "the service did not answer");
}
BENCHMARK(status_over_fresh_connections)->Unit(benchmark::kMicrosecond)->UseRealTime();

void baseline_bare_loop_over_fresh_connections(benchmark::State& state) {
    over_fresh_connections(state, bare_loop().port, "the loop did not answer");
}
BENCHMARK(baseline_bare_loop_over_fresh_connections)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The two in turn, so that machine noise hits them alike. "ratio" is the service's
// requests per second over the bare loop's (1 means no cost at all).
void service_to_bare_loop_ratio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration service_time{0};
    Clock::duration bare_time{0};
    std::string reply;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool looped = round_trip(bare_loop().port, service().request, reply);
        const auto t1 = Clock::now();
        const bool served = round_trip(service().port, service().request, reply);
        const auto t2 = Clock::now();
        if (!served || !looped) state.SkipWithError("no answer");
        bare_time += t1 - t0;
        service_time += t2 - t1;
    }
    if (service_time.count() > 0) {
        state.counters["ratio"] = static_cast<double>(bare_time.count()) / static_cast<double>(service_time.count());
    }
    const auto per_second = [&](Clock::duration d) {
        return static_cast<double>(state.iterations()) / std::chrono::duration<double>(d).count();
    };
    kelo_bench::Figure("update-control \"status\" over fresh connections, against a bare loop")
        .ours(per_second(service_time), "requests/s")
        .baseline(per_second(bare_time))
        .report();
}
BENCHMARK(service_to_bare_loop_ratio)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

KELO_BENCH_MAIN()
