#include "platform/linux/pulse_audio_input.hpp"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace platform::pulse {

namespace {

// Fragments of 20 ms: the server's own default for record streams holds seconds of
// audio before it hands any over, far too late for dictation.
constexpr std::uint32_t fragment_ms = 20;

constexpr const char* removed_text = "the input device was removed";

std::string error_text(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

// A threaded main loop with a context that has reached the ready state. The loop's lock
// guards every call into the context and its streams; callbacks run on the loop's thread
// with the lock held.
class Connection {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<Connection>, std::string> open() {
        auto connection = std::unique_ptr<Connection>(new Connection());
        if (!connection->m_loop) return std::unexpected(std::string("cannot create the PulseAudio main loop"));
        connection->m_context = pa_context_new(pa_threaded_mainloop_get_api(connection->m_loop), "Kelowyn");
        if (!connection->m_context) return std::unexpected(std::string("cannot create the PulseAudio context"));
        pa_context_set_state_callback(connection->m_context, &Connection::signal_context, connection->m_loop);
        if (pa_threaded_mainloop_start(connection->m_loop) < 0)
            return std::unexpected(std::string("cannot start the PulseAudio main loop"));
        connection->m_started = true;
        Lock lock(*connection);
        if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected(error_text(connection->m_context));
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(connection->m_context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(error_text(connection->m_context));
            connection->wait();
        }
        return connection;
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ~Connection() {
        if (m_context) {
            if (m_started) pa_threaded_mainloop_lock(m_loop);
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            if (m_started) pa_threaded_mainloop_unlock(m_loop);
        }
        if (m_started) pa_threaded_mainloop_stop(m_loop);
        if (m_loop) pa_threaded_mainloop_free(m_loop);
    }

    // Holds the loop's lock for a scope.
    class Lock {
    public:
        explicit Lock(Connection& connection) : m_loop(connection.m_loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    pa_context* context() const { return m_context; }
    pa_threaded_mainloop* loop() const { return m_loop; }
    // With the lock held: sleeps until a callback signals.
    void wait() { pa_threaded_mainloop_wait(m_loop); }

    // With the lock held: waits for `operation` to finish and lets go of it.
    void finish(pa_operation* operation) {
        if (!operation) return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) wait();
        pa_operation_unref(operation);
    }

    static void signal_context(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

private:
    Connection() : m_loop(pa_threaded_mainloop_new()) {
        if (m_loop) pa_threaded_mainloop_set_name(m_loop, "pulse-input");
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_started = false;
};

struct SourceFacts {
    std::string name;
    std::string description;
    pa_sample_spec spec{};
};

// With the lock held: the default source of the server, if it has one.
std::optional<SourceFacts> default_source(Connection& connection) {
    struct Query {
        Connection* connection;
        std::string default_name;
        std::optional<SourceFacts> facts;
    } query{&connection, {}, {}};
    connection.finish(pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<Query*>(data);
            if (info && info->default_source_name) q->default_name = info->default_source_name;
            pa_threaded_mainloop_signal(q->connection->loop(), 0);
        },
        &query));
    if (query.default_name.empty()) return std::nullopt;
    connection.finish(pa_context_get_source_info_by_name(
        connection.context(), query.default_name.c_str(),
        [](pa_context*, const pa_source_info* info, int end, void* data) {
            auto* q = static_cast<Query*>(data);
            if (!end && info) {
                q->facts = SourceFacts{info->name ? info->name : "", info->description ? info->description : "",
                                       info->sample_spec};
            }
            pa_threaded_mainloop_signal(q->connection->loop(), 0);
        },
        &query));
    return query.facts;
}

std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
        case SampleFormat::I16:
        case SampleFormat::U16: return PA_SAMPLE_S16NE;
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        case SampleFormat::U8: return PA_SAMPLE_U8;
        default: return std::nullopt;
    }
}

// What the stream's callbacks share with it; touched only with the loop's lock held.
struct StreamCallbacks {
    SampleFormat format = SampleFormat::F32;
    DataCallback on_data;
    ErrorCallback on_error;
    bool closing = false;
    bool failed = false;
    // Room for buffers that must be converted or realigned before they are handed on.
    std::vector<std::uint32_t> scratch;
};

void hand_on(StreamCallbacks& callbacks, const void* data, std::size_t size) {
    if (!callbacks.on_data) return;
    const auto* bytes = static_cast<const std::byte*>(data);
    const bool converts = callbacks.format == SampleFormat::U16;
    const bool misaligned = reinterpret_cast<std::uintptr_t>(data) % alignof(std::uint32_t) != 0;
    if (!converts && !misaligned) {
        callbacks.on_data(InputData{callbacks.format, std::span(bytes, size)});
        return;
    }
    callbacks.scratch.resize((size + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t));
    std::memcpy(callbacks.scratch.data(), data, size);
    if (converts) {
        // Unsigned 16-bit samples are the signed ones moved up by 32768, which flips the top bit.
        auto* samples = reinterpret_cast<std::uint16_t*>(callbacks.scratch.data());
        for (std::size_t i = 0; i < size / 2; ++i) samples[i] ^= 0x8000;
    }
    callbacks.on_data(InputData{callbacks.format, std::span(reinterpret_cast<const std::byte*>(callbacks.scratch.data()), size)});
}

void on_readable(pa_stream* stream, std::size_t, void* data) {
    auto* callbacks = static_cast<StreamCallbacks*>(data);
    while (pa_stream_readable_size(stream) > 0) {
        const void* buffer = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream, &buffer, &size) < 0 || size == 0) return;
        // A hole in the stream has no data; it is skipped.
        if (buffer && !callbacks->closing) hand_on(*callbacks, buffer, size);
        pa_stream_drop(stream);
    }
}

class PulseStream final : public InputStream {
public:
    PulseStream(std::unique_ptr<Connection> connection, pa_stream* stream, std::unique_ptr<StreamCallbacks> callbacks)
        : m_connection(std::move(connection)), m_stream(stream), m_callbacks(std::move(callbacks)) {}

    ~PulseStream() override {
        {
            Connection::Lock lock(*m_connection);
            m_callbacks->closing = true;
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        m_connection.reset();
    }

    std::expected<void, std::string> play() override { return cork(0); }
    std::expected<void, std::string> pause() override { return cork(1); }

private:
    std::expected<void, std::string> cork(int corked) {
        Connection::Lock lock(*m_connection);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY) return std::unexpected(std::string(removed_text));
        struct Result {
            pa_threaded_mainloop* loop;
            bool success = false;
        } result{m_connection->loop()};
        pa_operation* operation = pa_stream_cork(
            m_stream, corked,
            [](pa_stream*, int success, void* data) {
                auto* r = static_cast<Result*>(data);
                r->success = success != 0;
                pa_threaded_mainloop_signal(r->loop, 0);
            },
            &result);
        if (!operation) return std::unexpected(error_text(m_connection->context()));
        m_connection->finish(operation);
        if (!result.success) return std::unexpected(error_text(m_connection->context()));
        return {};
    }

    std::unique_ptr<Connection> m_connection;
    pa_stream* m_stream;
    std::unique_ptr<StreamCallbacks> m_callbacks;
};

void on_stream_state(pa_stream* stream, void* data) {
    auto* callbacks = static_cast<StreamCallbacks*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    const bool ended = state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    if (ended && !callbacks->closing && !callbacks->failed && callbacks->on_error) {
        callbacks->failed = true;
        pa_context* context = pa_stream_get_context(stream);
        // A stream that is not allowed to move dies with its source; a dead context takes
        // every stream with it.
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            callbacks->on_error(removed_text);
        else
            callbacks->on_error("the sound server connection was lost: " + error_text(context));
    }
}

class PulseDevice final : public InputDevice {
public:
    explicit PulseDevice(SourceFacts facts) : m_facts(std::move(facts)) {}

    std::expected<std::string, std::string> name() override {
        return m_facts.description.empty() ? m_facts.name : m_facts.description;
    }

    std::expected<InputConfig, std::string> default_input_config() override {
        const SampleFormat format = m_facts.spec.format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
        return InputConfig{m_facts.spec.rate, m_facts.spec.channels, format};
    }

    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                                SampleFormat format,
                                                                                DataCallback on_data,
                                                                                ErrorCallback on_error) override {
        const std::optional<pa_sample_format_t> wire = pulse_format(format);
        if (!wire)
            return std::unexpected("PulseAudio does not deliver " + std::string(sample_format_name(format)) + " samples");
        const pa_sample_spec spec{*wire, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        if (!pa_sample_spec_valid(&spec)) return std::unexpected(std::string("invalid stream configuration"));

        auto connection = Connection::open();
        if (!connection) return std::unexpected(std::move(connection.error()));
        auto callbacks = std::make_unique<StreamCallbacks>();
        callbacks->format = format;
        callbacks->on_data = std::move(on_data);
        callbacks->on_error = std::move(on_error);

        Connection::Lock lock(**connection);
        pa_stream* stream = pa_stream_new((*connection)->context(), "Microphone", &spec, nullptr);
        if (!stream) return std::unexpected(error_text((*connection)->context()));
        struct Ready {
            pa_threaded_mainloop* loop;
        } ready{(*connection)->loop()};
        pa_stream_set_state_callback(
            stream, [](pa_stream*, void* data) { pa_threaded_mainloop_signal(static_cast<Ready*>(data)->loop, 0); },
            &ready);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_ms * PA_USEC_PER_MSEC, &spec));
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, m_facts.name.c_str(), &attributes, flags) < 0) {
            pa_stream_unref(stream);
            return std::unexpected(error_text((*connection)->context()));
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                std::string error = error_text((*connection)->context());
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_unref(stream);
                return std::unexpected(std::move(error));
            }
            (*connection)->wait();
        }
        pa_stream_set_state_callback(stream, &on_stream_state, callbacks.get());
        pa_stream_set_read_callback(stream, &on_readable, callbacks.get());
        return std::make_unique<PulseStream>(std::move(*connection), stream, std::move(callbacks));
    }

private:
    SourceFacts m_facts;
};

}  // namespace

std::shared_ptr<InputDevice> PulseAudioInput::default_input_device() {
    auto connection = Connection::open();
    if (!connection) {
        if (!m_unreachable_logged.exchange(true))
            base::log("PulseAudio: the sound server cannot be reached: " + connection.error());
        return nullptr;
    }
    std::optional<SourceFacts> facts;
    {
        Connection::Lock lock(**connection);
        facts = default_source(**connection);
    }
    if (!facts) return nullptr;
    return std::make_shared<PulseDevice>(std::move(*facts));
}

}  // namespace platform::pulse
