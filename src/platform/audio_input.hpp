#pragma once
// Audio capture: the default input device, its default configuration, and input streams
// that call back with every device buffer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// The format's short name: "I8", "I16", ..., "F64".
std::string_view sample_format_name(SampleFormat format);

// A device's default input configuration.
struct InputConfig {
    std::uint32_t sample_rate = 0;  // Hz
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

// What an input stream is built for. Streams use the device's default buffer size.
struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
};

// One device buffer: the bytes of an array of interleaved samples in `format`, in the
// machine's byte order and aligned for the sample type. Valid during the callback only.
struct InputData {
    SampleFormat format = SampleFormat::F32;
    std::span<const std::byte> bytes;
};

// Called on the capture facility's real-time thread for every device buffer; it must
// not block.
using DataCallback = std::function<void(const InputData&)>;
// Called when the stream fails, for example when its device disappears, with the error's text.
using ErrorCallback = std::function<void(const std::string&)>;

class InputStream {
public:
    // Ends capture. No callback runs once the destructor has returned.
    virtual ~InputStream() = default;
    // Starts or resumes delivering buffers.
    [[nodiscard]] virtual std::expected<void, std::string> play() = 0;
    // Stops delivering buffers until the next play.
    [[nodiscard]] virtual std::expected<void, std::string> pause() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    [[nodiscard]] virtual std::expected<std::string, std::string> name() = 0;
    [[nodiscard]] virtual std::expected<InputConfig, std::string> default_input_config() = 0;
    // Builds a paused input stream delivering `format` samples.
    [[nodiscard]] virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const StreamConfig& config, SampleFormat format, DataCallback on_data, ErrorCallback on_error) = 0;
};

// The audio host. Safe from any thread.
class AudioInput {
public:
    virtual ~AudioInput() = default;
    // The default input device of the default host; null when there is none.
    virtual std::shared_ptr<InputDevice> default_input_device() = 0;
};

// What the stand-in's default device reports and which of its operations fail.
struct HeadlessDeviceSetup {
    std::expected<std::string, std::string> name = std::string("Headless Microphone");
    std::expected<InputConfig, std::string> config = InputConfig{48000, 1, SampleFormat::F32};
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    std::optional<std::string> pause_error;
};

// In-memory stand-in, driven by tests: a default device (none at first) with one live
// stream, to which the test delivers buffers on its own thread as the capture thread
// would. A buffer is delivered while the stand-in's lock is held, so pausing or dropping
// the stream waits for a callback in progress, as real capture facilities do.
class HeadlessAudioInput final : public AudioInput {
public:
    std::shared_ptr<InputDevice> default_input_device() override;

    // The device later lookups find; nothing means no device.
    void set_device(std::optional<HeadlessDeviceSetup> setup);
    // Only the next `count` lookups find the device; later ones find none.
    void set_device_lookups_left(std::size_t count);
    // While held, lookups of the default device after the first `after` wait (a facility
    // that hangs).
    void hold_device_lookups(std::size_t after = 0);
    void release_device_lookups();
    // While held, play waits (a device that is slow to resume).
    void hold_play();
    void release_play();

    // Hands `bytes` (in the live stream's format) to the live stream's data callback when
    // it is playing; false when there is no playing stream.
    bool deliver(std::span<const std::byte> bytes);
    // Like deliver, also to a paused stream: a buffer that was in flight when the pause came.
    bool deliver_late(std::span<const std::byte> bytes);
    template <class Sample>
    bool deliver_samples(std::span<const Sample> samples) {
        return deliver(std::as_bytes(samples));
    }
    // Fails the live stream with `text` through its error callback.
    bool fail_stream(const std::string& text);
    // The device goes away: the live stream hears "the input device was removed" through its
    // error callback and delivers nothing more, and lookups find no device.
    void remove_device();
    // The facility lets go of the live stream's callbacks, as when it tears the stream down
    // on its own.
    void drop_callbacks();

    // Streams built and not yet destroyed.
    std::size_t streams_alive() const;
    // Wait (for at most `limit` of real time) until play has succeeded `count` times in
    // all, or `count` streams have been destroyed in all.
    [[nodiscard]] bool wait_for_plays(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    [[nodiscard]] bool wait_for_streams_ended(std::size_t count,
                                              std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // The configuration and format the live (or last) stream was built with.
    std::optional<StreamConfig> stream_config() const;
    std::optional<SampleFormat> stream_format() const;

    struct Shared;

private:
    enum class Delivery { WhilePlaying, EvenWhenPaused };
    bool deliver_to_live(std::span<const std::byte> bytes, Delivery delivery);

    std::shared_ptr<Shared> m_shared = make_shared_state();
    static std::shared_ptr<Shared> make_shared_state();
};

// The process's audio input service (the headless one unless replaced). Safe from any thread.
std::shared_ptr<AudioInput> audio_input();
void set_audio_input(std::shared_ptr<AudioInput> service);

}  // namespace platform
