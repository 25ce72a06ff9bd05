/*
 * Finds the server's default source and records from it, through the function table that
 * pulse_functions() loads. A lookup opens a short-lived Connection and copies the source's facts
 * into a PulseDevice; a stream built from that device opens a Connection of its own. Requests are
 * asynchronous: the calling thread takes the loop's lock, sends the request and sleeps in wait(),
 * which lets go of the lock meanwhile, until a callback signals. Recorded buffers go from
 * on_readable through hand_on to the data callback, and on_stream_state tells the error callback
 * when the stream has ended, both on the loop's thread. Streams start paused, so audio arrives
 * only after play().
 */
#include "platform/linux/pulse_audio_input.hpp"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "platform/linux/pulse_functions.hpp"

namespace platform::pulse {

namespace {

// Fragments of 20 ms: the server's own default for record streams holds seconds of
// audio before it hands any over, far too late for dictation.
constexpr std::uint32_t fragment_ms = 20;

// Given to the error callback, and returned by play() and pause() once the stream is no longer
// ready.
constexpr const char* removed_text = "the input device was removed";

// Reads the error the context remembers, so it must run while the context is still referenced.
std::string error_text(const PulseFunctions& pa, pa_context* context) { return pa.strerror(pa.context_errno(context)); }

// A threaded main loop with a context that has reached the ready state. The loop's lock
// guards every call into the context and its streams; callbacks run on the loop's thread
// with the lock held.
class Connection {
public:
    // Blocks until the server has accepted the context or the attempt has failed; there is no time
    // limit. On every failure the unique_ptr destroys the half-built connection, so the destructor
    // has to cope with each stage reached here.
    [[nodiscard]] static std::expected<std::unique_ptr<Connection>, std::string> open(const PulseFunctions& pa) {
        auto connection = std::unique_ptr<Connection>(new Connection(pa));
        if (!connection->m_loop) return std::unexpected(std::string("cannot create the PulseAudio main loop"));
        connection->m_context = pa.context_new(pa.threaded_mainloop_get_api(connection->m_loop), "Kelowyn");
        if (!connection->m_context) return std::unexpected(std::string("cannot create the PulseAudio context"));
        // Set before the loop starts and the context connects, so that no state change goes by
        // without a signal.
        pa.context_set_state_callback(connection->m_context, &Connection::signal_context, connection.get());
        if (pa.threaded_mainloop_start(connection->m_loop) < 0)
            return std::unexpected(std::string("cannot start the PulseAudio main loop"));
        connection->m_started = true;
        Lock lock(*connection);
        // A null server name means the default server. Without autospawn, a server that is not
        // running makes the attempt fail instead of being started.
        if (pa.context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected(connection->error_text());
        // A signal only says that something changed, so the state is read again after each wakeup.
        // The states on the way to ready, such as authorizing, count as good and lead back to
        // wait().
        for (;;) {
            const pa_context_state_t state = pa.context_get_state(connection->m_context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(connection->error_text());
            connection->wait();
        }
        return connection;
    }

    // The context's callback holds this object's address and the destructor frees the loop, so a
    // copy would free it twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Must not run on the loop's own thread, since stopping the loop waits for that thread to end.
    ~Connection() {
        if (m_context) {
            // Before the loop has started there is no second thread to keep out. Once it runs, the
            // context may only be touched under the lock.
            if (m_started) m_pa.threaded_mainloop_lock(m_loop);
            // Disconnecting changes the context's state; with the callback cleared first, that
            // change no longer reaches an object being destroyed.
            m_pa.context_set_state_callback(m_context, nullptr, nullptr);
            m_pa.context_disconnect(m_context);
            m_pa.context_unref(m_context);
            if (m_started) m_pa.threaded_mainloop_unlock(m_loop);
        }
        // Called with the lock released: the loop's thread needs it to finish, and stopping would
        // otherwise wait forever.
        if (m_started) m_pa.threaded_mainloop_stop(m_loop);
        if (m_loop) m_pa.threaded_mainloop_free(m_loop);
    }

    // Holds the loop's lock for a scope.
    class Lock {
    public:
        explicit Lock(Connection& connection) : m_connection(connection) {
            m_connection.m_pa.threaded_mainloop_lock(m_connection.m_loop);
        }
        ~Lock() { m_connection.m_pa.threaded_mainloop_unlock(m_connection.m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Connection& m_connection;
    };

    const PulseFunctions& pa() const { return m_pa; }
    pa_context* context() const { return m_context; }
    // The text of the context's last error.
    std::string error_text() const { return pulse::error_text(m_pa, m_context); }
    // With the lock held: sleeps until a callback signals.
    void wait() { m_pa.threaded_mainloop_wait(m_loop); }
    // From a callback: wakes the thread in wait().
    void signal() { m_pa.threaded_mainloop_signal(m_loop, 0); }

    // With the lock held: waits for `operation` to finish and lets go of it.
    void finish(pa_operation* operation) {
        // libpulse gives null when a request could not be issued. No callback will come then, so
        // waiting would never end.
        if (!operation) return;
        while (m_pa.operation_get_state(operation) == PA_OPERATION_RUNNING) wait();
        m_pa.operation_unref(operation);
    }

    // A state callback whose data is the connection.
    static void signal_context(pa_context*, void* connection) { static_cast<Connection*>(connection)->signal(); }
    // Used while a stream is being connected; build_input_stream puts on_stream_state in its place
    // once the stream is ready.
    static void signal_stream(pa_stream*, void* connection) { static_cast<Connection*>(connection)->signal(); }

private:
    explicit Connection(const PulseFunctions& pa) : m_pa(pa), m_loop(pa.threaded_mainloop_new()) {
        if (m_loop) m_pa.threaded_mainloop_set_name(m_loop, "pulse-input");
    }

    // Not owned. pulse_functions() keeps the table in a static, so it outlives the connections.
    const PulseFunctions& m_pa;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    // Tells the destructor whether there is a thread to lock out and to stop.
    bool m_started = false;
};

// Copies of what the server reported; the strings in libpulse's own structures are valid only
// during the callback.
struct SourceFacts {
    std::string name;
    std::string description;
    pa_sample_spec spec{};
};

// With the lock held: the default source of the server, if it has one.
std::optional<SourceFacts> default_source(Connection& connection) {
    // Lives on this stack frame while callbacks write to it. That works because finish() returns
    // only when the operation is no longer running.
    struct Query {
        Connection* connection;
        std::string default_name;
        std::optional<SourceFacts> facts;
    } query{&connection, {}, {}};
    const PulseFunctions& pa = connection.pa();
    connection.finish(pa.context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<Query*>(data);
            // The info is null when the request failed; the name then stays empty and the lookup
            // ends without a source.
            if (info && info->default_source_name) q->default_name = info->default_source_name;
            q->connection->signal();
        },
        &query));
    if (query.default_name.empty()) return std::nullopt;
    connection.finish(pa.context_get_source_info_by_name(
        connection.context(), query.default_name.c_str(),
        [](pa_context*, const pa_source_info* info, int end, void* data) {
            auto* q = static_cast<Query*>(data);
            // The callback runs once for the source with end at 0, then again with a nonzero end
            // that marks the end of the list or an error and carries no source.
            if (!end && info) {
                q->facts = SourceFacts{info->name ? info->name : "", info->description ? info->description : "",
                                       info->sample_spec};
            }
            q->connection->signal();
        },
        &query));
    return query.facts;
}

// Chooses the format asked of the server; nullopt makes build_input_stream refuse the request
// before it connects.
std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
        case SampleFormat::I16:
        // PulseAudio has no unsigned 16-bit format, so U16 is recorded as signed and converted in
        // hand_on.
        case SampleFormat::U16: return PA_SAMPLE_S16NE;
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        case SampleFormat::U8: return PA_SAMPLE_U8;
        default: return std::nullopt;
    }
}

// What the stream's callbacks share with it; touched only with the loop's lock held.
struct StreamCallbacks {
    const PulseFunctions* pa = nullptr;
    SampleFormat format = SampleFormat::F32;
    DataCallback on_data;
    ErrorCallback on_error;
    // Set by the stream's destructor, so that no callback reaches the user's functions from then
    // on.
    bool closing = false;
    // Keeps the error callback from being called a second time.
    bool failed = false;
    // Room for buffers that must be converted or realigned before they are handed on.
    std::vector<std::uint32_t> scratch;
};

// The bytes passed on are valid only during the callback: they lie either in libpulse's buffer,
// which on_readable drops afterwards, or in scratch, which a later buffer overwrites.
void hand_on(StreamCallbacks& callbacks, const void* data, std::size_t size) {
    if (!callbacks.on_data) return;
    const auto* bytes = static_cast<const std::byte*>(data);
    const bool converts = callbacks.format == SampleFormat::U16;
    const bool misaligned = reinterpret_cast<std::uintptr_t>(data) % alignof(std::uint32_t) != 0;
    if (!converts && !misaligned) {
        callbacks.on_data(InputData{callbacks.format, std::span(bytes, size)});
        return;
    }
    // Rounds up to whole 32-bit words, which gives four-byte alignment: 10 bytes take (10 + 3) / 4
    // = 3 words. The span below still covers just the 10 bytes.
    callbacks.scratch.resize((size + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t));
    std::memcpy(callbacks.scratch.data(), data, size);
    if (converts) {
        // Unsigned 16-bit samples are the signed ones moved up by 32768, which flips the top bit.
        auto* samples = reinterpret_cast<std::uint16_t*>(callbacks.scratch.data());
        // For example -32768 (0x8000) becomes 0, 0 becomes 32768 and -1 (0xFFFF) becomes 32767.
        for (std::size_t i = 0; i < size / 2; ++i) samples[i] ^= 0x8000;
    }
    callbacks.on_data(InputData{callbacks.format, std::span(reinterpret_cast<const std::byte*>(callbacks.scratch.data()), size)});
}

// Empties the stream's queue, as several fragments may be waiting by the time it runs.
void on_readable(pa_stream* stream, std::size_t, void* data) {
    auto* callbacks = static_cast<StreamCallbacks*>(data);
    const PulseFunctions& pa = *callbacks->pa;
    while (pa.stream_readable_size(stream) > 0) {
        const void* buffer = nullptr;
        std::size_t size = 0;
        // A size of 0 means nothing was there to peek, and then there is nothing to drop either. A
        // hole has a null buffer but a size above 0, so it does have to be dropped.
        if (pa.stream_peek(stream, &buffer, &size) < 0 || size == 0) return;
        // A hole in the stream has no data; it is skipped.
        if (buffer && !callbacks->closing) hand_on(*callbacks, buffer, size);
        pa.stream_drop(stream);
    }
}

class PulseStream final : public InputStream {
public:
    PulseStream(std::unique_ptr<Connection> connection, pa_stream* stream, std::unique_ptr<StreamCallbacks> callbacks)
        : m_connection(std::move(connection)), m_stream(stream), m_callbacks(std::move(callbacks)) {}

    // Must not be reached from the data or error callback, which run on the thread that the
    // connection's destructor stops.
    ~PulseStream() override {
        {
            Connection::Lock lock(*m_connection);
            const PulseFunctions& pa = m_connection->pa();
            m_callbacks->closing = true;
            pa.stream_set_read_callback(m_stream, nullptr, nullptr);
            pa.stream_set_state_callback(m_stream, nullptr, nullptr);
            pa.stream_disconnect(m_stream);
            pa.stream_unref(m_stream);
        }
        // Members are destroyed in reverse order, which would free the callbacks before the
        // connection. Resetting it here stops the loop's thread while they still exist.
        m_connection.reset();
    }

    std::expected<void, std::string> play() override { return cork(0); }
    std::expected<void, std::string> pause() override { return cork(1); }

private:
    // Waits for the server's acknowledgement, so it must not be called from the stream's own
    // callbacks, which run on the thread that would deliver it.
    std::expected<void, std::string> cork(int corked) {
        Connection::Lock lock(*m_connection);
        const PulseFunctions& pa = m_connection->pa();
        if (pa.stream_get_state(m_stream) != PA_STREAM_READY) return std::unexpected(std::string(removed_text));
        struct Result {
            Connection* connection;
            bool success = false;
        } result{m_connection.get()};
        pa_operation* operation = pa.stream_cork(
            m_stream, corked,
            [](pa_stream*, int success, void* data) {
                auto* r = static_cast<Result*>(data);
                r->success = success != 0;
                r->connection->signal();
            },
            &result);
        if (!operation) return std::unexpected(m_connection->error_text());
        m_connection->finish(operation);
        // Also reached when the operation was cancelled, for instance by a lost connection: the
        // callback never ran and success kept its initial false.
        if (!result.success) return std::unexpected(m_connection->error_text());
        return {};
    }

    std::unique_ptr<Connection> m_connection;
    pa_stream* m_stream;
    std::unique_ptr<StreamCallbacks> m_callbacks;
};

void on_stream_state(pa_stream* stream, void* data) {
    auto* callbacks = static_cast<StreamCallbacks*>(data);
    const PulseFunctions& pa = *callbacks->pa;
    const pa_stream_state_t state = pa.stream_get_state(stream);
    const bool ended = state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    // Runs with the loop's lock held, so on_error must not call play() or pause() or destroy the
    // stream.
    if (ended && !callbacks->closing && !callbacks->failed && callbacks->on_error) {
        callbacks->failed = true;
        pa_context* context = pa.stream_get_context(stream);
        // A stream that is not allowed to move dies with its source; a dead context takes
        // every stream with it.
        if (PA_CONTEXT_IS_GOOD(pa.context_get_state(context)))
            callbacks->on_error(removed_text);
        else
            callbacks->on_error("the sound server connection was lost: " + error_text(pa, context));
    }
}

// Describes the source as it was at the lookup and holds no connection, so it can be kept without
// occupying the server.
class PulseDevice final : public InputDevice {
public:
    PulseDevice(const PulseFunctions& pa, SourceFacts facts) : m_pa(pa), m_facts(std::move(facts)) {}

    std::expected<std::string, std::string> name() override {
        return m_facts.description.empty() ? m_facts.name : m_facts.description;
    }

    std::expected<InputConfig, std::string> default_input_config() override {
        const SampleFormat format = m_facts.spec.format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
        return InputConfig{m_facts.spec.rate, m_facts.spec.channels, format};
    }

    // Returns once the server has the stream ready but corked. The callbacks are called later, on
    // the new connection's thread.
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                                SampleFormat format,
                                                                                DataCallback on_data,
                                                                                ErrorCallback on_error) override {
        const std::optional<pa_sample_format_t> wire = pulse_format(format);
        if (!wire)
            return std::unexpected("PulseAudio does not deliver " + std::string(sample_format_name(format)) + " samples");
        const pa_sample_spec spec{*wire, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        // A rate of 0, for instance, is turned down here, before a connection is opened.
        if (!m_pa.sample_spec_valid(&spec)) return std::unexpected(std::string("invalid stream configuration"));

        auto connection = Connection::open(m_pa);
        if (!connection) return std::unexpected(std::move(connection.error()));
        auto callbacks = std::make_unique<StreamCallbacks>();
        callbacks->pa = &m_pa;
        callbacks->format = format;
        callbacks->on_data = std::move(on_data);
        callbacks->on_error = std::move(on_error);

        // Declared after the connection, so every early return unlocks before the connection's
        // destructor stops the loop.
        Connection::Lock lock(**connection);
        pa_stream* stream = m_pa.stream_new((*connection)->context(), "Microphone", &spec, nullptr);
        if (!stream) return std::unexpected((*connection)->error_text());
        m_pa.stream_set_state_callback(stream, &Connection::signal_stream, connection->get());
        pa_buffer_attr attributes{};
        // The value -1 leaves a field to the server. Of these only maxlength and fragsize matter
        // for recording; the other three concern playback.
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
        // At 48000 Hz with two F32 channels, 20 ms are 960 frames of 8 bytes, so 7680 bytes.
        attributes.fragsize = static_cast<std::uint32_t>(m_pa.usec_to_bytes(fragment_ms * PA_USEC_PER_MSEC, &spec));
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // Connects to the source by name, so a default that changed since the lookup does not
        // redirect the stream.
        if (m_pa.stream_connect_record(stream, m_facts.name.c_str(), &attributes, flags) < 0) {
            m_pa.stream_unref(stream);
            return std::unexpected((*connection)->error_text());
        }
        for (;;) {
            const pa_stream_state_t state = m_pa.stream_get_state(stream);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                std::string error = (*connection)->error_text();
                m_pa.stream_set_state_callback(stream, nullptr, nullptr);
                m_pa.stream_unref(stream);
                return std::unexpected(std::move(error));
            }
            (*connection)->wait();
        }
        // The lock has been held since the ready state was read, so no state change can slip in
        // between the two callbacks.
        m_pa.stream_set_state_callback(stream, &on_stream_state, callbacks.get());
        m_pa.stream_set_read_callback(stream, &on_readable, callbacks.get());
        // The lock refers to the Connection itself, not to the pointer moved here, so it still
        // unlocks correctly when the function returns.
        return std::make_unique<PulseStream>(std::move(*connection), stream, std::move(callbacks));
    }

private:
    const PulseFunctions& m_pa;
    SourceFacts m_facts;
};

}  // namespace

std::shared_ptr<InputDevice> PulseAudioInput::default_input_device() {
    auto pa = pulse_functions();
    if (!pa) {
        // The exchange returns the previous value, so only the first failing lookup logs. The flag
        // is shared with the connection failure below: one logged load error also silences later
        // connection errors.
        if (!m_failure_logged.exchange(true)) base::log("PulseAudio: " + pa.error());
        return nullptr;
    }
    auto connection = Connection::open(**pa);
    if (!connection) {
        if (!m_failure_logged.exchange(true))
            base::log("PulseAudio: the sound server cannot be reached: " + connection.error());
        return nullptr;
    }
    std::optional<SourceFacts> facts;
    {
        // The lock ends with this scope, before the connection's destructor stops the loop.
        Connection::Lock lock(**connection);
        facts = default_source(**connection);
    }
    // A server without a default source is not logged as a failure.
    if (!facts) return nullptr;
    return std::make_shared<PulseDevice>(**pa, std::move(*facts));
}

}  // namespace platform::pulse
