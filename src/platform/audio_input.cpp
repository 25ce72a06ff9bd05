#include "platform/audio_input.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/service_slot.hpp"

namespace platform {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
    }
    return "F32";
}

// Everything the state holds is declared inside it, not in this file's anonymous
// namespace: a class of the header with a member of such a type would have a member of
// internal linkage, which the compiler reports once the file shares a unity batch.
struct HeadlessAudioInput::Shared {
    // A stream the stand-in has built, until the stream object is destroyed.
    struct StreamRecord {
        StreamConfig config;
        SampleFormat format = SampleFormat::F32;
        DataCallback on_data;
        ErrorCallback on_error;
        bool playing = false;
        bool removed = false;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // All guarded by mutex.
    std::optional<HeadlessDeviceSetup> device;
    std::optional<std::size_t> lookups_left;
    std::optional<std::size_t> lookups_held_after;
    std::size_t lookups = 0;
    bool play_held = false;
    std::size_t plays = 0;
    std::size_t streams_built = 0;
    std::size_t streams_ended = 0;
    std::shared_ptr<StreamRecord> live;
    std::optional<StreamConfig> last_config;
    std::optional<SampleFormat> last_format;
};

namespace {

using Shared = HeadlessAudioInput::Shared;
using StreamRecord = Shared::StreamRecord;

class HeadlessStream final : public InputStream {
public:
    HeadlessStream(std::shared_ptr<Shared> shared, std::shared_ptr<StreamRecord> record, HeadlessDeviceSetup setup)
        : m_shared(std::move(shared)), m_record(std::move(record)), m_setup(std::move(setup)) {}

    ~HeadlessStream() override {
        DataCallback on_data;
        ErrorCallback on_error;
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->live == m_record) m_shared->live.reset();
            ++m_shared->streams_ended;
            on_data = std::move(m_record->on_data);
            on_error = std::move(m_record->on_error);
        }
        m_shared->changed.notify_all();
    }

    std::expected<void, std::string> play() override {
        std::unique_lock lock(m_shared->mutex);
        if (m_setup.play_error) return std::unexpected(*m_setup.play_error);
        if (m_record->removed) return std::unexpected("the input device was removed");
        m_shared->changed.wait(lock, [&] { return !m_shared->play_held; });
        m_record->playing = true;
        ++m_shared->plays;
        m_shared->changed.notify_all();
        return {};
    }

    std::expected<void, std::string> pause() override {
        std::lock_guard lock(m_shared->mutex);
        if (m_setup.pause_error) return std::unexpected(*m_setup.pause_error);
        m_record->playing = false;
        return {};
    }

private:
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<StreamRecord> m_record;
    HeadlessDeviceSetup m_setup;
};

class HeadlessDevice final : public InputDevice {
public:
    HeadlessDevice(std::shared_ptr<Shared> shared, HeadlessDeviceSetup setup)
        : m_shared(std::move(shared)), m_setup(std::move(setup)) {}

    std::expected<std::string, std::string> name() override { return m_setup.name; }

    std::expected<InputConfig, std::string> default_input_config() override { return m_setup.config; }

    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                                SampleFormat format,
                                                                                DataCallback on_data,
                                                                                ErrorCallback on_error) override {
        if (m_setup.build_error) return std::unexpected(*m_setup.build_error);
        auto record = std::make_shared<StreamRecord>();
        record->config = config;
        record->format = format;
        record->on_data = std::move(on_data);
        record->on_error = std::move(on_error);
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->live = record;
            ++m_shared->streams_built;
            m_shared->last_config = config;
            m_shared->last_format = format;
        }
        m_shared->changed.notify_all();
        return std::make_unique<HeadlessStream>(m_shared, std::move(record), m_setup);
    }

private:
    std::shared_ptr<Shared> m_shared;
    HeadlessDeviceSetup m_setup;
};

ServiceSlot<AudioInput, HeadlessAudioInput> audio_input_slot;

}  // namespace

std::shared_ptr<Shared> HeadlessAudioInput::make_shared_state() { return std::make_shared<Shared>(); }

std::shared_ptr<InputDevice> HeadlessAudioInput::default_input_device() {
    std::unique_lock lock(m_shared->mutex);
    const std::size_t lookup = m_shared->lookups++;
    m_shared->changed.wait(lock, [&] {
        return !m_shared->lookups_held_after || lookup < *m_shared->lookups_held_after;
    });
    if (!m_shared->device) return nullptr;
    if (m_shared->lookups_left) {
        if (*m_shared->lookups_left == 0) return nullptr;
        --*m_shared->lookups_left;
    }
    return std::make_shared<HeadlessDevice>(m_shared, *m_shared->device);
}

void HeadlessAudioInput::set_device(std::optional<HeadlessDeviceSetup> setup) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->device = std::move(setup);
    m_shared->lookups_left.reset();
}

void HeadlessAudioInput::set_device_lookups_left(std::size_t count) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->lookups_left = count;
}

void HeadlessAudioInput::hold_device_lookups(std::size_t after) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->lookups_held_after = m_shared->lookups + after;
}

void HeadlessAudioInput::release_device_lookups() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->lookups_held_after.reset();
    }
    m_shared->changed.notify_all();
}

void HeadlessAudioInput::hold_play() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->play_held = true;
}

void HeadlessAudioInput::release_play() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->play_held = false;
    }
    m_shared->changed.notify_all();
}

bool HeadlessAudioInput::deliver(std::span<const std::byte> bytes) {
    return deliver_to_live(bytes, Delivery::WhilePlaying);
}

bool HeadlessAudioInput::deliver_late(std::span<const std::byte> bytes) {
    return deliver_to_live(bytes, Delivery::EvenWhenPaused);
}

bool HeadlessAudioInput::deliver_to_live(std::span<const std::byte> bytes, Delivery delivery) {
    std::lock_guard lock(m_shared->mutex);
    const auto& live = m_shared->live;
    if (!live || live->removed || !live->on_data) return false;
    if (!live->playing && delivery == Delivery::WhilePlaying) return false;
    live->on_data(InputData{live->format, bytes});
    return true;
}

bool HeadlessAudioInput::fail_stream(const std::string& text) {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->live || !m_shared->live->on_error) return false;
    m_shared->live->on_error(text);
    return true;
}

void HeadlessAudioInput::remove_device() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->device.reset();
    if (!m_shared->live) return;
    m_shared->live->removed = true;
    m_shared->live->playing = false;
    if (m_shared->live->on_error) m_shared->live->on_error("the input device was removed");
}

void HeadlessAudioInput::drop_callbacks() {
    DataCallback on_data;
    ErrorCallback on_error;
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->live) return;
        on_data = std::move(m_shared->live->on_data);
        on_error = std::move(m_shared->live->on_error);
        m_shared->live->on_data = nullptr;
        m_shared->live->on_error = nullptr;
    }
}

std::size_t HeadlessAudioInput::streams_alive() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->streams_built - m_shared->streams_ended;
}

bool HeadlessAudioInput::wait_for_plays(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, limit, [&] { return m_shared->plays >= count; });
}

bool HeadlessAudioInput::wait_for_streams_ended(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, limit, [&] { return m_shared->streams_ended >= count; });
}

std::optional<StreamConfig> HeadlessAudioInput::stream_config() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->last_config;
}

std::optional<SampleFormat> HeadlessAudioInput::stream_format() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->last_format;
}

std::shared_ptr<AudioInput> audio_input() { return audio_input_slot.get(); }

void set_audio_input(std::shared_ptr<AudioInput> service) { audio_input_slot.set(std::move(service)); }

}  // namespace platform
