// The speech-stream client against a loopback server, beside a bare Beast client that
// sends the same frames in one synchronous burst (the baseline in the same run).
//
// Each iteration streams two seconds of audio in 480-sample chunks. All chunks but the
// last are queued at once; when the server has received them, the last one is queued
// and the recording closed. "finish_ms" is the time from that last chunk to the server's
// receipt of "finish": the bridge looks at its source between bounded 50 ms reads, so
// this stays under about 50 ms. "cpu_ms_per_audio_s" is the CPU time of the client's
// thread per second of audio streamed.

#include <time.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

#include "figure.hpp"
#include "voice/bridge/sidecar_bridge.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Two benchmarks, one for the bridge and one for a hand-written client, each drive their own
// Server session by session. In both, a client thread streams all chunks but the last, the
// benchmark thread waits until the server has counted them, and only then is the last chunk
// released and timed. The server hands back the moment it saw the closing text message through a
// future, and the client thread hands back its CPU time through a promise. Per-iteration averages
// go to two file-wide slots, from which the figures are reported.
constexpr std::size_t kChunks = 67;  // about two seconds at 16 kHz
constexpr std::size_t kChunkSamples = 480;
// 67 * 480 = 32160 samples, so 2.01 seconds; CPU time per iteration is divided by this.
constexpr double kAudioSeconds = static_cast<double>(kChunks * kChunkSamples) / 16000.0;

// The clock counts the calling thread alone, so both readings of a difference must be taken on the
// client's thread. Time spent blocked adds nothing.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The phase runs on from chunk to chunk: chunk 1 starts at sample 480, where chunk 0 stopped, so
// the stream is one unbroken sine with a peak of 0.4.
voice::bridge::AudioChunk tone_chunk(std::size_t index) {
    voice::bridge::AudioChunk chunk(kChunkSamples);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<float>(0.4 * std::sin(0.05 * static_cast<double>(index * kChunkSamples + i)));
    }
    return chunk;
}

// A server for one session: answers "start" with "ready", counts the audio frames, notes
// when "finish" arrives and answers it with a final text.
class Server {
public:
    // Port 0 lets the system pick a free port. The acceptor listens from here on, so a client may
    // connect before serve_one has reached its accept.
    Server() : m_acceptor(m_ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {}

    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

    // The count is reset on the caller's thread, before the session starts, so wait_for_frames
    // cannot mistake the previous iteration's total for this one's. Sessions must not overlap, as
    // they share the acceptor and the count.
    std::future<Clock::time_point> serve_one() {
        frames.store(0);
        return std::async(std::launch::async, [this] {
            tcp::socket socket(m_ioc);
            m_acceptor.accept(socket);
            websocket::stream<tcp::socket> ws(std::move(socket));
            ws.accept();
            beast::flat_buffer buffer;
            ws.read(buffer);
            buffer.clear();
            ws.text(true);
            ws.write(net::buffer(std::string(R"({"type":"ready"})")));
            // Each binary message counts as one frame; the first text message ends the loop,
            // whatever it says.
            for (;;) {
                ws.read(buffer);
                if (ws.got_text()) break;
                buffer.clear();
                frames.fetch_add(1);
            }
            // Taken before the reply is written, so the reply and the closing of the connection
            // stay out of the measured time.
            const Clock::time_point finished = Clock::now();
            ws.write(net::buffer(std::string(R"({"type":"final","text":"done"})")));
            beast::error_code ignored;
            while (!ignored) ws.read(buffer, ignored);
            return finished;
        });
    }

    std::atomic<std::size_t> frames{0};

private:
    net::io_context m_ioc;
    tcp::acceptor m_acceptor;
};

// Returns only when the count is reached, so `count` must not exceed the number of frames the
// client sends before it waits itself.
void wait_for_frames(const Server& server, std::size_t count) {
    while (server.frames.load() < count) std::this_thread::yield();
}

// What each client measured, for the figures once both have run.
struct Measured {
    double finish_ms = 0;
    double cpu_ms_per_audio_s = 0;
};
std::optional<Measured> bridge_measured;
std::optional<Measured> bare_measured;

// Called after each benchmark. When the bridge has run first, its figures go out without a
// baseline, then again with one after the bare client; if only the bare client ran, nothing is
// reported.
void report_figures() {
    if (!bridge_measured) return;
    const auto baseline = [](double Measured::*field) -> std::optional<double> {
        if (!bare_measured) return std::nullopt;
        return (*bare_measured).*field;
    };
    kelo_bench::Figure("speech stream, last chunk to \"finish\", against a bare Beast client")
        .ours(bridge_measured->finish_ms, "ms")
        .baseline(baseline(&Measured::finish_ms))
        .at_most(50.0)
        .absolute()
        .report();
    kelo_bench::Figure("speech stream, client CPU per second of audio, against a bare Beast client")
        .ours(bridge_measured->cpu_ms_per_audio_s, "ms")
        .baseline(baseline(&Measured::cpu_ms_per_audio_s))
        .report();
}

// Takes totals over all iterations. With 20 iterations and 40.2 ms of CPU, the result is 40.2 / 20
// / 2.01 = 1 ms per second of audio.
void report(benchmark::State& state, double finish_ms, double cpu_ms, std::optional<Measured>& measured) {
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["finish_ms"] = finish_ms / iterations;
    state.counters["cpu_ms_per_audio_s"] = cpu_ms / iterations / kAudioSeconds;
    measured = Measured{finish_ms / iterations, cpu_ms / iterations / kAudioSeconds};
    report_figures();
}

void BM_SidecarBridge(benchmark::State& state) {
    Server server;
    const voice::bridge::SidecarBridge bridge(voice::bridge::SidecarBridge::speech_stream_url(server.port()));
    double finish_ms = 0;
    double cpu_ms = 0;
    for (auto _ : state) {
        // Started before the client thread exists, so the count is back at zero before a frame can
        // arrive.
        std::future<Clock::time_point> finished = server.serve_one();
        auto [sender, receiver] = base::channel::unbounded<voice::bridge::AudioChunk>();
        std::promise<double> cpu;
        std::thread client([&, receiver = std::move(receiver)]() mutable {
            voice::bridge::AudioSource source = voice::bridge::AudioSource::live(std::move(receiver));
            const double before = thread_cpu_ms();
            auto result = bridge.transcribe_attempt(source, std::make_shared<const std::atomic<bool>>(false),
                                                    [](const std::string&) {});
            benchmark::DoNotOptimize(result);
            cpu.set_value(thread_cpu_ms() - before);
        });
        // Sends chunks 0 to 65. Waiting for all 66 at the server keeps the backlog out of the time
        // to "finish".
        for (std::size_t i = 0; i + 1 < kChunks; ++i) (void)sender.send(tone_chunk(i));
        wait_for_frames(server, kChunks - 1);
        // After the last chunk the sender is moved into a scoped local that dies at once, which
        // closes the recording. Left alive, it would last until the end of the iteration, while
        // the wait for the server's result comes before that.
        const Clock::time_point last = Clock::now();
        (void)sender.send(tone_chunk(kChunks - 1));
        { auto closed = std::move(sender); }
        // The future becomes ready only when the session is over, but it carries the moment noted
        // at "finish", so the extra wait is not counted.
        finish_ms += std::chrono::duration<double, std::milli>(finished.get() - last).count();
        client.join();
        cpu_ms += cpu.get_future().get();
    }
    report(state, finish_ms, cpu_ms, bridge_measured);
}

void BM_BareBeastClient(benchmark::State& state) {
    Server server;
    double finish_ms = 0;
    double cpu_ms = 0;
    for (auto _ : state) {
        std::future<Clock::time_point> finished = server.serve_one();
        // `all_but_last` tells the benchmark thread that the burst is written, `go` lets the
        // client send the rest, and `measured` brings back its start time and CPU time.
        std::promise<void> all_but_last;
        std::promise<void> go;
        std::promise<std::pair<Clock::time_point, double>> measured;
        std::thread client([&] {
            const double before = thread_cpu_ms();
            net::io_context ioc;
            websocket::stream<tcp::socket> ws(ioc);
            tcp::resolver resolver(ioc);
            net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(server.port())));
            ws.handshake("127.0.0.1", "/?clientRole=speech-stream");
            ws.text(true);
            ws.write(net::buffer(std::string(R"({"type":"start"})")));
            beast::flat_buffer buffer;
            ws.read(buffer);
            // The server takes a text message as the end of the audio, so chunks must go out as
            // binary and the closing message as text again.
            ws.binary(true);
            for (std::size_t i = 0; i + 1 < kChunks; ++i) {
                const std::vector<std::uint8_t> frame = voice::bridge::f32_to_pcm16_le(tone_chunk(i));
                ws.write(net::buffer(frame));
            }
            // CPU time is summed in two parts, up to here and from `resumed` on, which leaves out
            // the pause between them.
            double cpu_before_wait = thread_cpu_ms() - before;
            all_but_last.set_value();
            go.get_future().wait();
            const double resumed = thread_cpu_ms();
            const Clock::time_point last = Clock::now();
            // The temporary bytes live until the end of the statement, which is enough because
            // this write is synchronous.
            ws.write(net::buffer(voice::bridge::f32_to_pcm16_le(tone_chunk(kChunks - 1))));
            ws.text(true);
            ws.write(net::buffer(std::string(R"({"type":"finish"})")));
            buffer.clear();
            ws.read(buffer);
            beast::error_code ignored;
            ws.close(websocket::close_code::normal, ignored);
            measured.set_value({last, cpu_before_wait + thread_cpu_ms() - resumed});
        });
        all_but_last.get_future().wait();
        // A finished write may only have reached the socket's buffers, so the server's own count
        // decides when the last chunk may go.
        wait_for_frames(server, kChunks - 1);
        go.set_value();
        client.join();
        const auto [last, cpu] = measured.get_future().get();
        finish_ms += std::chrono::duration<double, std::milli>(finished.get() - last).count();
        cpu_ms += cpu;
    }
    report(state, finish_ms, cpu_ms, bare_measured);
}

// A fixed iteration count spares the trial runs with growing counts, each of which would report
// figures. The bridge is registered first and so runs first.
BENCHMARK(BM_SidecarBridge)->Unit(benchmark::kMillisecond)->Iterations(kelo_bench::sized(20, 1));
BENCHMARK(BM_BareBeastClient)->Unit(benchmark::kMillisecond)->Iterations(kelo_bench::sized(20, 1));

}  // namespace

KELO_BENCH_MAIN()
