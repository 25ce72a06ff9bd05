#include "audio/recorder.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include "audio/resampler.hpp"
#include "base/log.hpp"
#include "base/parker.hpp"
#include "base/thread.hpp"

namespace audio::recorder {

namespace {

using namespace std::chrono_literals;

constexpr auto startup_wait = 5s;
constexpr auto stop_wait = 5s;
// How long the worker sleeps at most while neither a block nor a command comes.
constexpr auto sample_wait = 10ms;
// A stop's drain ends once this long passes without a block.
constexpr auto drain_wait = 200ms;

using StartupResult = std::expected<void, std::string>;
using SampleSender = base::channel::Sender<MonoBlock>;
using SampleReceiver = base::channel::Receiver<MonoBlock>;
using resampler::FrameResampler;

// What the worker thread is started with.
struct WorkerArgs {
    base::channel::BoundedSender<StartupResult> startup;
    base::channel::Receiver<Cmd> commands;
    // Unparked by the command channel and the sample channel alike, so the worker sleeps
    // until either has something.
    std::shared_ptr<base::Parker> wake;
    platform::StreamConfig config;
    platform::SampleFormat format;
    const base::Clock* clock;
};

std::string stopped_line(std::size_t samples) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(samples) / 16000.0);
    return "AudioRecorder: recording stopped, " + std::to_string(samples) + " samples (" + seconds + "s)";
}

std::expected<std::unique_ptr<platform::InputStream>, std::string> build_for_format(
    platform::InputDevice& device, platform::SampleFormat format, const platform::StreamConfig& config,
    SampleSender samples, std::shared_ptr<std::atomic<bool>> capture_stopped) {
    std::expected<std::unique_ptr<platform::InputStream>, std::string> built;
    switch (format) {
        case platform::SampleFormat::F32:
            built = build_stream<float>(device, config, std::move(samples), std::move(capture_stopped));
            break;
        case platform::SampleFormat::I16:
            built = build_stream<std::int16_t>(device, config, std::move(samples), std::move(capture_stopped));
            break;
        case platform::SampleFormat::U16:
            built = build_stream<std::uint16_t>(device, config, std::move(samples), std::move(capture_stopped));
            break;
        default:
            return std::unexpected("unsupported format: " + std::string(platform::sample_format_name(format)));
    }
    if (!built) return std::unexpected("build stream: " + built.error());
    return built;
}

// The worker once it is ready: owned by the "audio-worker" thread alone. The stream is
// declared first so that it goes last: when the worker ends, the command receiver (which
// makes later commands fail with "worker gone"), the session and the buffers are gone
// before capture ends.
class Worker {
public:
    Worker(std::unique_ptr<platform::InputStream> stream, FrameResampler resampler, SampleReceiver samples,
           base::channel::Receiver<Cmd> commands, std::shared_ptr<base::Parker> wake,
           std::shared_ptr<std::atomic<bool>> capture_stopped, const base::Clock& clock)
        : m_stream(std::move(stream)),
          m_resampler(std::move(resampler)),
          m_samples(std::move(samples)),
          m_wake(std::move(wake)),
          m_capture_stopped(std::move(capture_stopped)),
          m_clock(clock),
          m_commands(std::move(commands)) {}

    // Handles commands and blocks until a shutdown, a closed command channel or a closed
    // sample channel.
    void run() {
        for (;;) {
            std::expected<Cmd, base::channel::TryReceiveError> command = m_commands.try_receive();
            if (command) {
                if (!handle(*command)) return;
                continue;
            }
            if (command.error() == base::channel::TryReceiveError::Disconnected) {
                base::log("AudioRecorder: shutting down");
                return;
            }
            std::expected<MonoBlock, base::channel::TryReceiveError> block = m_samples.try_receive();
            if (block) {
                // Between recordings there is no session, and a block is no one's.
                if (m_session_sender) m_resampler.push(*block, m_full_recording, m_session_sender);
                continue;
            }
            if (block.error() == base::channel::TryReceiveError::Disconnected) {
                base::log("AudioRecorder: sample channel disconnected");
                return;
            }
            // Neither a command nor a block: sleep until one of them comes, 10 ms at most.
            m_clock.park_until(*m_wake, m_clock.steady_now() + sample_wait);
        }
    }

private:
    // False when the worker is to end. The command's senders are dropped with it by the caller.
    bool handle(Cmd& command) {
        if (auto* start = std::get_if<cmd::Start>(&command)) {
            begin_recording(std::move(start->session), start->max_samples);
            return true;
        }
        if (auto* stop = std::get_if<cmd::Stop>(&command)) {
            end_recording(stop->reply);
            return true;
        }
        base::log("AudioRecorder: shutting down");
        return false;
    }

    void begin_recording(ChunkSender session, std::uint64_t max_samples) {
        m_resampler.reset();
        m_resampler.limit_session(max_samples);
        m_full_recording.clear();
        // Replacing the sender closes an earlier session's channel, without its last frame.
        m_session_sender = std::move(session);
        m_capture_stopped->store(false);
        (void)m_stream->play();
        base::log("AudioRecorder: recording started");
    }

    void end_recording(const base::channel::Sender<std::vector<float>>& reply) {
        m_capture_stopped->store(true);
        // Blocks already sent belong to the recording, also when no recording runs.
        for (;;) {
            std::expected<MonoBlock, base::channel::ReceiveError> block = m_samples.receive_for(drain_wait, m_clock);
            if (!block) break;
            m_resampler.push(*block, m_full_recording, m_session_sender);
        }
        m_resampler.flush(m_full_recording, m_session_sender);
        m_resampler.reset();
        m_session_sender.reset();
        base::log(stopped_line(m_full_recording.size()));
        (void)reply.send(std::exchange(m_full_recording, {}));
        m_capture_stopped->store(false);
        (void)m_stream->pause();
    }

    std::unique_ptr<platform::InputStream> m_stream;
    FrameResampler m_resampler;
    SampleReceiver m_samples;
    std::shared_ptr<base::Parker> m_wake;
    std::shared_ptr<std::atomic<bool>> m_capture_stopped;  // shared with the capture callback
    const base::Clock& m_clock;
    std::vector<float> m_full_recording;
    std::optional<ChunkSender> m_session_sender;  // held exactly while a recording runs
    base::channel::Receiver<Cmd> m_commands;
};

// Reports the start-up result; the sender is given up with it.
void report(base::channel::BoundedSender<StartupResult> startup, StartupResult result) {
    (void)startup.send(std::move(result));
}

void run_worker(WorkerArgs args) {
    std::shared_ptr<platform::InputDevice> device = platform::audio_input()->default_input_device();
    if (!device) return report(std::move(args.startup), std::unexpected("no input device"));

    auto [sample_sender, samples] = base::channel::unbounded<MonoBlock>(args.wake);
    auto capture_stopped = std::make_shared<std::atomic<bool>>(false);
    auto stream = build_for_format(*device, args.format, args.config, std::move(sample_sender), capture_stopped);
    if (!stream) return report(std::move(args.startup), std::unexpected(std::move(stream.error())));

    // A failed start-up ends capture before it is reported, so nothing is kept once the
    // creation has failed.
    if (auto played = (*stream)->play(); !played) {
        stream->reset();
        return report(std::move(args.startup), std::unexpected("stream play: " + played.error()));
    }
    (void)(*stream)->pause();

    // The resampler is made before the start-up is reported, so that a rate it cannot
    // handle fails the creation instead of leaving a recorder whose worker has gone.
    auto resampler = FrameResampler::create(args.config.sample_rate);
    if (!resampler) {
        stream->reset();
        return report(std::move(args.startup), std::unexpected("failed to create resampler: " + resampler.error()));
    }
    report(std::move(args.startup), {});

    Worker worker(std::move(*stream), std::move(*resampler), std::move(samples), std::move(args.commands),
                  std::move(args.wake), std::move(capture_stopped), *args.clock);
    worker.run();
}

}  // namespace

template <class Sample>
std::expected<std::unique_ptr<platform::InputStream>, std::string> build_stream(
    platform::InputDevice& device, const platform::StreamConfig& config, base::channel::Sender<MonoBlock> samples,
    std::shared_ptr<std::atomic<bool>> capture_stopped) {
    auto on_data = [samples = std::move(samples), capture_stopped = std::move(capture_stopped),
                    channels = config.channels](const platform::InputData& data) {
        if (capture_stopped->load()) return;
        (void)samples.send(downmix_bytes<Sample>(data.bytes, channels));
    };
    auto on_error = [](const std::string& error) { base::log("audio stream error: " + error); };
    return device.build_input_stream(config, sample_format<Sample>, std::move(on_data), std::move(on_error));
}

template std::expected<std::unique_ptr<platform::InputStream>, std::string> build_stream<float>(
    platform::InputDevice&, const platform::StreamConfig&, base::channel::Sender<MonoBlock>,
    std::shared_ptr<std::atomic<bool>>);
template std::expected<std::unique_ptr<platform::InputStream>, std::string> build_stream<std::int16_t>(
    platform::InputDevice&, const platform::StreamConfig&, base::channel::Sender<MonoBlock>,
    std::shared_ptr<std::atomic<bool>>);
template std::expected<std::unique_ptr<platform::InputStream>, std::string> build_stream<std::uint16_t>(
    platform::InputDevice&, const platform::StreamConfig&, base::channel::Sender<MonoBlock>,
    std::shared_ptr<std::atomic<bool>>);

std::expected<AudioRecorder, std::string> AudioRecorder::create(const base::Clock& clock) {
    return create(clock, base::try_start_thread);
}

std::expected<AudioRecorder, std::string> AudioRecorder::create(const base::Clock& clock,
                                                                const ThreadStarter& start_thread) {
    std::shared_ptr<platform::InputDevice> device = platform::audio_input()->default_input_device();
    if (!device) return std::unexpected("no input device available");
    std::expected<platform::InputConfig, std::string> config = device->default_input_config();
    if (!config) return std::unexpected("input config: " + config.error());
    base::log("AudioRecorder: device=" + device->name().value_or("") + ", rate=" + std::to_string(config->sample_rate) +
              ", channels=" + std::to_string(config->channels) +
              ", format=" + std::string(platform::sample_format_name(config->format)));

    auto wake = std::make_shared<base::Parker>();
    auto [commands, command_receiver] = base::channel::unbounded<Cmd>(wake);
    auto [startup, startup_receiver] = base::channel::bounded<StartupResult>(1);
    // std::function wants a copyable body, so the move-only arguments travel behind a pointer.
    auto args = std::make_shared<WorkerArgs>(WorkerArgs{std::move(startup), std::move(command_receiver),
                                                        std::move(wake),
                                                        platform::StreamConfig{config->channels, config->sample_rate},
                                                        config->format, &clock});
    auto started_worker = start_thread("audio-worker", [args] { run_worker(std::move(*args)); });
    // The command sender and the arguments go with this frame; nothing was started.
    if (!started_worker) return std::unexpected("spawn worker: " + started_worker.error());
    std::thread worker = std::move(*started_worker);

    std::expected<StartupResult, base::channel::ReceiveError> started = startup_receiver.receive_for(startup_wait, clock);
    if (!started || !*started) {
        // The worker ends by itself once it sees the command channel closed.
        worker.detach();
        if (!started) return std::unexpected("audio worker init timeout");
        return std::unexpected(std::move(started->error()));
    }
    return AudioRecorder(std::move(commands), std::move(worker), clock);
}

AudioRecorder::AudioRecorder(base::channel::Sender<Cmd> commands, std::thread worker, const base::Clock& clock)
    : m_cmd(std::move(commands)), m_worker(std::move(worker)), m_clock(&clock) {}

AudioRecorder::AudioRecorder(AudioRecorder&& other) noexcept
    : m_cmd(std::exchange(other.m_cmd, std::nullopt)),
      m_worker(std::exchange(other.m_worker, std::nullopt)),
      m_clock(other.m_clock) {}

AudioRecorder::~AudioRecorder() {
    if (m_cmd) {
        (void)m_cmd->send(cmd::Shutdown{});
        m_cmd.reset();
    }
    if (m_worker) {
        if (m_worker->joinable()) m_worker->join();
        m_worker.reset();
    }
}

std::expected<void, std::string> AudioRecorder::start_streaming(ChunkSender session, std::uint64_t max_samples) {
    if (!m_cmd) return std::unexpected("recorder shut down");
    // A failed send hands the command back and drops it here, session sender included.
    if (!m_cmd->send(cmd::Start{std::move(session), max_samples})) return std::unexpected("worker gone");
    return {};
}

std::expected<std::vector<float>, std::string> AudioRecorder::stop() {
    if (!m_cmd) return std::unexpected("recorder shut down");
    auto [reply, reply_receiver] = base::channel::unbounded<std::vector<float>>();
    if (!m_cmd->send(cmd::Stop{std::move(reply)})) return std::unexpected("worker gone");
    std::expected<std::vector<float>, base::channel::ReceiveError> recording =
        reply_receiver.receive_for(stop_wait, *m_clock);
    if (!recording) return std::unexpected("stop timeout");
    return std::move(*recording);
}

}  // namespace audio::recorder
