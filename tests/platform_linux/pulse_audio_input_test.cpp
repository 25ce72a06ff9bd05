/*
 * Checks the PulseAudio capture service against a private sound server whose source is fed through
 * a pipe, so a test knows which samples should arrive. The fixture starts the server, opens
 * streams and gathers what their callbacks deliver in one mutex-guarded store, which the tests
 * poll with a time limit. The later tests go through the audio recorder instead, with the service
 * installed as the platform's audio input and taken out again afterwards. PULSE_SERVER decides
 * which server is reached, so it has to be set before the service is used.
 */
#include "platform/linux/pulse_audio_input.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "audio/recorder.hpp"
#include "base/channel.hpp"
#include "platform_linux/servers.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using platform::SampleFormat;

// A ramp of distinct 16-bit values, so that finding it in what arrives proves the samples
// came through whole and in order.
std::vector<std::int16_t> ramp(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    // 37 shares no factor with 60000, so up to 60000 samples stay distinct: index 0 gives -30000,
    // index 1 gives -29963, and index 1622 wraps round to -29986. The range of -30000 to 29999
    // fits 16 bits.
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 60000) - 30000);
    return samples;
}

// What a stream hands over, turned back into signed 16-bit values.
struct Collected {
    std::mutex mutex;
    std::vector<std::int16_t> samples;  // guarded by mutex
    std::vector<std::string> errors;    // guarded by mutex

    void take(const platform::InputData& data) {
        std::lock_guard lock(mutex);
        switch (data.format) {
            case SampleFormat::F32:
                // The bound leaves out a trailing piece shorter than one sample, and memcpy reads
                // each value without relying on the alignment of the bytes.
                for (std::size_t i = 0; i + 4 <= data.bytes.size(); i += 4) {
                    float value;
                    std::memcpy(&value, data.bytes.data() + i, 4);
                    // Scaling by a power of two loses nothing, so a 16-bit sample that was divided
                    // by 32768 comes back exactly: 0.5 becomes 16384.
                    samples.push_back(static_cast<std::int16_t>(std::lround(value * 32768.0f)));
                }
                break;
            case SampleFormat::I16:
                for (std::size_t i = 0; i + 2 <= data.bytes.size(); i += 2) {
                    std::int16_t value;
                    std::memcpy(&value, data.bytes.data() + i, 2);
                    samples.push_back(value);
                }
                break;
            case SampleFormat::U16:
                for (std::size_t i = 0; i + 2 <= data.bytes.size(); i += 2) {
                    std::uint16_t value;
                    std::memcpy(&value, data.bytes.data() + i, 2);
                    // Unsigned samples have their silence at 32768, so 32768 becomes 0 and 2768
                    // becomes -30000.
                    samples.push_back(static_cast<std::int16_t>(static_cast<int>(value) - 32768));
                }
                break;
            default: ADD_FAILURE() << "unexpected format"; break;
        }
    }
    // Looks for the wanted samples as one unbroken run. Silence before or after them does no harm,
    // but a single lost, changed or swapped sample inside the run means no match.
    bool holds(const std::vector<std::int16_t>& wanted) {
        std::lock_guard lock(mutex);
        return std::search(samples.begin(), samples.end(), wanted.begin(), wanted.end()) != samples.end();
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> error_list() {
        std::lock_guard lock(mutex);
        return errors;
    }
};

class PulseAudio : public testing::Test {
protected:
    void SetUp() override {
        if (!server.running()) GTEST_SKIP() << "no PulseAudio server could be started (scripts/install-deps)";
    }

    // Records a test failure and returns null when the stream cannot be built, so callers still
    // have to check the pointer. The callbacks write into the fixture's own store; a stream held
    // by a test body is gone before that store is destroyed.
    std::unique_ptr<platform::InputStream> open(platform::InputDevice& device, SampleFormat format) {
        auto stream = device.build_input_stream(
            {1, 16000}, format, [this](const platform::InputData& data) { collected.take(data); },
            [this](const std::string& error) {
                std::lock_guard lock(collected.mutex);
                collected.errors.push_back(error);
            });
        EXPECT_TRUE(stream) << stream.error();
        return stream ? std::move(*stream) : nullptr;
    }

    // Members are built in this order and destroyed in reverse: the server sets PULSE_SERVER
    // before the input exists, and ends only after the input is gone.
    test_support::SoundServer server{"s16le", 16000, 1};
    platform::pulse::PulseAudioInput input;
    Collected collected;
};

TEST_F(PulseAudio, the_default_source_is_the_default_device_with_its_own_configuration) {
    auto device = input.default_input_device();
    ASSERT_TRUE(device);
    const auto config = device->default_input_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->sample_rate, 16000u);
    EXPECT_EQ(config->channels, 1u);
    EXPECT_EQ(config->format, SampleFormat::I16);
    EXPECT_TRUE(device->name().has_value());
}

class PulseAudioFormats : public PulseAudio, public testing::WithParamInterface<SampleFormat> {};

TEST_P(PulseAudioFormats, samples_of_the_source_arrive_whole_and_in_order_once_the_stream_plays) {
    auto device = input.default_input_device();
    ASSERT_TRUE(device);
    auto stream = open(*device, GetParam());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->play());
    const auto samples = ramp(8000);
    // The size is in bytes, two for each sample. Feeding starts only after play() has succeeded,
    // and the 8000 samples are half a second of sound.
    ASSERT_TRUE(server.feed(samples.data(), samples.size() * 2));
    EXPECT_TRUE(test_support::eventually([&] { return collected.holds(samples); }, std::chrono::seconds(20)));
    EXPECT_TRUE(stream->pause());
}

INSTANTIATE_TEST_SUITE_P(RecorderFormats, PulseAudioFormats,
                         testing::Values(SampleFormat::F32, SampleFormat::I16, SampleFormat::U16),
                         [](const auto& case_info) { return std::string(platform::sample_format_name(case_info.param)); });

TEST_F(PulseAudio, formats_the_recorder_does_not_take_and_the_server_cannot_give_are_refused) {
    auto device = input.default_input_device();
    ASSERT_TRUE(device);
    // Null callbacks are enough here, because the build is expected to fail and leave no stream
    // that could call them.
    const auto stream = device->build_input_stream({1, 16000}, SampleFormat::F64, nullptr, nullptr);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), "PulseAudio does not deliver F64 samples");
}

TEST_F(PulseAudio, a_removed_source_fails_its_stream_once_and_is_no_longer_found) {
    auto device = input.default_input_device();
    ASSERT_TRUE(device);
    auto stream = open(*device, SampleFormat::I16);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->play());
    ASSERT_TRUE(server.pactl("unload-module module-pipe-source"));
    ASSERT_TRUE(test_support::eventually([&] { return !collected.error_list().empty(); }, std::chrono::seconds(20)));
    // Comparing the whole list, not just its first entry, also catches a second report that has
    // arrived by now.
    EXPECT_EQ(collected.error_list(), std::vector<std::string>{"the input device was removed"});
    EXPECT_FALSE(stream->play());
    EXPECT_EQ(input.default_input_device(), nullptr);
}

TEST_F(PulseAudio, a_dictation_of_spoken_words_is_recorded_through_the_service) {
    // Speech from espeak-ng when it is there; a tone otherwise.
    test_support::TempDir dir;
    std::vector<std::int16_t> speech;
    if (test_support::find_program("espeak-ng")) {
        const std::string command = "espeak-ng -v en -s 160 --stdout 'write the report for tomorrow' > " +
                                    (dir / "speech.wav").string() + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string wav = test_support::read_file(dir / "speech.wav");
        // Without this check a file shorter than the header would make the unsigned subtraction
        // below wrap round to a huge size.
        ASSERT_GT(wav.size(), 44u);
        // espeak-ng writes a 16-bit mono header of 44 bytes at 22050 Hz; the source resamples.
        speech.resize((wav.size() - 44) / 2);
        std::memcpy(speech.data(), wav.data() + 44, speech.size() * 2);
    } else {
        // One second of a 440 Hz tone, at the same rate as the espeak-ng output, so both cases can
        // share the server below.
        speech.resize(22050);
        for (std::size_t i = 0; i < speech.size(); ++i)
            speech[i] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / 22050));
    }
    // The constructor points PULSE_SERVER away from the fixture's server to this one, so it has to
    // run before the audio input is created.
    test_support::SoundServer speech_server{"s16le", 22050, 1};
    ASSERT_TRUE(speech_server.running());

    platform::set_audio_input(std::make_shared<platform::pulse::PulseAudioInput>());
    auto recorder = audio::recorder::AudioRecorder::create();
    ASSERT_TRUE(recorder) << recorder.error();
    auto [session, chunks] = base::channel::unbounded<audio::recorder::AudioChunk>();
    ASSERT_TRUE(recorder->start_streaming(std::move(session)));
    ASSERT_TRUE(speech_server.feed(speech.data(), speech.size() * 2));

    // The speech at 16 kHz is about this long; wait until nearly all of it has come.
    const std::size_t expected = speech.size() * 16000 / 22050;
    std::size_t streamed = 0;
    // Each poll drains the chunks that are waiting and adds them to a total kept between polls.
    // For the one-second tone 16000 samples are expected, so 14400 are enough.
    ASSERT_TRUE(test_support::eventually(
        [&] {
            while (auto chunk = chunks.try_receive()) streamed += chunk->size();
            return streamed >= expected * 9 / 10;
        },
        std::chrono::seconds(30)));
    const auto recording = recorder->stop();
    // Taken out before the checks below, so a failed recording does not leave this input installed
    // for later tests.
    platform::set_audio_input(nullptr);
    ASSERT_TRUE(recording) << recording.error();
    EXPECT_GE(recording->size(), expected * 9 / 10);
    double energy = 0;
    for (float sample : *recording) energy += static_cast<double>(sample) * sample;
    // The root mean square tells sound from silence, which gives 0. A full recording of the tone,
    // with its peak at 8000 of 32768, would come to about 0.17.
    EXPECT_GT(std::sqrt(energy / static_cast<double>(recording->size())), 0.01) << "the recording is silent";
}

// Uses no fixture, so it needs no PulseAudio server program and is not skipped where none is
// installed.
TEST(PulseAudioUnreachable, no_server_means_no_device_and_the_recorder_fails_as_without_a_microphone) {
    test_support::TempDir dir;
    ::setenv("PULSE_SERVER", ("unix:" + (dir / "nothing-here").string()).c_str(), 1);
    platform::set_audio_input(std::make_shared<platform::pulse::PulseAudioInput>());
    testing::internal::CaptureStderr();
    // Two recorders are tried on the same input, to show that a repeated failure is not logged
    // again.
    const auto first = audio::recorder::AudioRecorder::create();
    const auto second = audio::recorder::AudioRecorder::create();
    const std::string log = testing::internal::GetCapturedStderr();
    platform::set_audio_input(nullptr);
    ::unsetenv("PULSE_SERVER");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "no input device available");
    ASSERT_FALSE(second);
    const std::string line = "PulseAudio: the sound server cannot be reached: ";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // The first and last match are at the same place only if the line occurs once. The check above
    // comes first because two failed searches would also compare equal.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged more than once: " << log;
}

}  // namespace
