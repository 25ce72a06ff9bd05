/*
 * Drives the audio recorder against a headless input and a manually advanced clock, so that
 * buffers, device failures and timeouts happen exactly when a test asks for them. The down-mix
 * tests call the conversion functions directly, while the others share a fixture that installs the
 * input before a recorder is created. Samples enter through the input's deliver calls, pass
 * through the recorder's worker thread and come out twice: as chunks on a session channel and as
 * the vector a stop returns. A stop blocks until the clock moves, so it runs on a second thread
 * while the test thread waits for the sleeper and then advances the time.
 */
#include "audio/recorder.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/thread.hpp"
#include "support/case_name.hpp"

namespace {

using namespace std::chrono_literals;
using audio::recorder::AudioChunk;
using audio::recorder::AudioRecorder;
using platform::SampleFormat;

// One device buffer in one of the accepted formats.
using Buffer = std::variant<std::vector<float>, std::vector<std::int16_t>, std::vector<std::uint16_t>>;

// The view points into the buffer's own storage, so the buffer must outlive it. Four unsigned
// 16-bit samples give 8 bytes.
std::span<const std::byte> bytes_of(const Buffer& buffer) {
    return std::visit([](const auto& samples) { return std::as_bytes(std::span(samples)); }, buffer);
}

// ---- Down-mix -------------------------------------------------------------------------

struct DownmixCase {
    std::string name;
    std::uint16_t channels;
    Buffer buffer;
    // Compared for exact equality, so the inputs are chosen to give results that a float
    // represents without rounding.
    std::vector<float> mono;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of its raw bytes.
void PrintTo(const DownmixCase& c, std::ostream* os) { *os << c.name; }

class Downmix : public testing::TestWithParam<DownmixCase> {};

TEST_P(Downmix, averages_each_group_of_channels_after_converting_to_float) {
    // The visit instantiates the call for the sample type the buffer holds, so one test body
    // covers float, signed and unsigned input.
    const auto mono = std::visit(
        [&](const auto& samples) { return audio::recorder::downmix(std::span(samples), GetParam().channels); },
        GetParam().buffer);
    EXPECT_THAT(mono, testing::ElementsAreArray(GetParam().mono));
}

// The parentheses matter: braces would select the initializer-list constructor instead of making
// `count` copies.
std::vector<float> floats(std::size_t count, float value) { return std::vector<float>(count, value); }

// Signed samples are divided by 32768, so 16384 gives 0.5. Unsigned ones lose an offset of 32768
// first: 49152 becomes 0.5, and averaged with a silent 32768 it gives 0.25. In the three-channel
// case the first group is 1.5 / 3 = 0.5 and the lone last sample is 0.75 / 3 = 0.25, not 0.75.
INSTANTIATE_TEST_SUITE_P(
    Buffers, Downmix,
    testing::Values(
        DownmixCase{"stereo_left_half_right_minus_half_is_silence", 2, std::vector<float>{0.5f, -0.5f}, {0.0f}},
        DownmixCase{"stereo_floats_average_per_frame", 2, std::vector<float>{0.5f, 0.25f, 1.0f, 0.0f}, {0.375f, 0.5f}},
        DownmixCase{"signed_16384_is_one_half", 1, std::vector<std::int16_t>{16384}, {0.5f}},
        DownmixCase{"signed_minimum_is_minus_one", 1, std::vector<std::int16_t>{-32768}, {-1.0f}},
        DownmixCase{"unsigned_32768_is_silence", 1, std::vector<std::uint16_t>{32768}, {0.0f}},
        DownmixCase{"unsigned_zero_is_minus_one", 1, std::vector<std::uint16_t>{0}, {-1.0f}},
        DownmixCase{"unsigned_stereo_averages_after_the_offset", 2, std::vector<std::uint16_t>{49152, 32768}, {0.25f}},
        DownmixCase{"a_short_last_group_is_still_divided_by_the_channel_count", 3,
                    std::vector<float>{0.5f, 0.25f, 0.75f, 0.75f}, {0.5f, 0.25f}},
        DownmixCase{"six_channels_of_signed_samples", 6, std::vector<std::int16_t>(6, 16384), {0.5f}},
        // Long enough for whole tiles of groups and a rest after them.
        DownmixCase{"a_long_stereo_buffer", 2, floats(2 * 200, 0.25f), floats(200, 0.25f)},
        DownmixCase{"a_long_signed_mono_buffer", 1, std::vector<std::int16_t>(130, -8192), floats(130, -0.25f)},
        DownmixCase{"no_channels_give_no_samples", 0, std::vector<float>{0.5f}, {}},
        DownmixCase{"an_empty_buffer_gives_an_empty_block", 2, std::vector<std::int16_t>{}, {}}),
    test_support::case_name);

TEST(DownmixBytes, ignores_bytes_after_the_last_whole_sample) {
    const std::vector<float> samples{0.75f, 0.5f};
    // Five bytes hold one four-byte float and a single byte of the next, so only the first sample
    // comes out.
    EXPECT_THAT(audio::recorder::downmix_bytes<float>(std::as_bytes(std::span(samples)).first(5), 1),
                testing::ElementsAre(0.75f));
}

TEST(DownmixBytes, an_unaligned_buffer_shorter_than_one_sample_gives_an_empty_block) {
    const std::vector<float> samples{0.5f, 0.5f};
    // The view starts at byte 1 and is 3 bytes long, so it is misaligned and also too short for a
    // float; the result is empty rather than a partly read sample.
    EXPECT_TRUE(audio::recorder::downmix_bytes<float>(std::as_bytes(std::span(samples)).subspan(1, 3), 1).empty());
}

TEST(DownmixBytes, copies_a_buffer_that_is_not_aligned_for_its_samples) {
    const std::vector<float> samples{0.5f, -0.25f, 1.0f, 0.0f};
    // The vector's storage is aligned for a float, so moving the samples up by one byte guarantees
    // that they are not.
    std::vector<std::byte> shifted(1 + samples.size() * sizeof(float));
    std::memcpy(shifted.data() + 1, samples.data(), samples.size() * sizeof(float));
    // The two stereo frames average to (0.5 - 0.25) / 2 = 0.125 and (1.0 + 0.0) / 2 = 0.5.
    EXPECT_THAT(audio::recorder::downmix_bytes<float>(std::span(shifted).subspan(1), 2),
                testing::ElementsAre(0.125f, 0.5f));
}

// ---- The recorder on the stand-in audio input ----------------------------------------

class Recorder : public testing::Test {
protected:
    // The input is a member with an initializer, so it already exists when this body runs.
    Recorder() { platform::set_audio_input(input); }
    // Runs after the test body has returned, so a recorder local to the test is destroyed before
    // its input is withdrawn.
    ~Recorder() override { platform::set_audio_input(nullptr); }

    // Call this before create(), because the recorder reads the device's configuration while it is
    // being created.
    void use_device(std::uint32_t rate, std::uint16_t channels, SampleFormat format) {
        platform::HeadlessDeviceSetup setup;
        setup.config = platform::InputConfig{rate, channels, format};
        input->set_device(setup);
    }

    std::optional<AudioRecorder> create() {
        auto created = AudioRecorder::create(clock);
        // The message is evaluated only when the expectation fails, so error() is not called on a
        // successful result. The empty optional then tells the caller to stop, which is why tests
        // assert on it before dereferencing.
        EXPECT_TRUE(created) << created.error();
        if (!created) return std::nullopt;
        // Creation itself plays the stream once. start() counts on from here, so its first wait is
        // for play number 2.
        plays = 1;
        return std::move(*created);
    }

    // Starts a recording and waits until the worker has resumed capture for it.
    void start(AudioRecorder& recorder, audio::recorder::ChunkSender session) {
        // start_streaming only hands the request over and can return while the worker has yet to
        // act on it. Delivering before the extra play is seen would race with the worker.
        ASSERT_TRUE(recorder.start_streaming(std::move(session)));
        ++plays;
        ASSERT_TRUE(input->wait_for_plays(plays));
    }

    // Stops, letting the 200 ms of the drain pass on the clock once the worker waits in it.
    std::expected<std::vector<float>, std::string> stop(AudioRecorder& recorder) {
        // The clock stands still until a test advances it, so this is exactly the moment at which
        // the worker's drain will end.
        const auto drained = clock.steady_now() + 200ms;
        auto stopping = std::async(std::launch::async, [&] { return recorder.stop(); });
        // The worker must be asleep before the clock moves. If the time passed first, the drain
        // would begin 200 ms later and wait for a moment that the clock never reaches. EXPECT is
        // used because ASSERT cannot return from a function with a result.
        EXPECT_TRUE(clock.await_sleeper(drained));
        clock.advance(200ms);
        return stopping.get();
    }

    // The worker sleeps on this clock, so it must outlive the worker, even one that a failed
    // creation has left behind.
    base::ManualClock clock;
    std::shared_ptr<platform::HeadlessAudioInput> input = std::make_shared<platform::HeadlessAudioInput>();
    // The total number of plays the input is expected to have seen, kept in step by create() and
    // start().
    std::size_t plays = 0;
};

// Both ends of one chunk channel. The channel closes only when its last sender is gone, so tests
// that check for closing move the sender into the recorder, while a copy left here keeps it open.
struct Session {
    audio::recorder::ChunkSender sender;
    base::channel::Receiver<AudioChunk> receiver;

    static Session make() {
        auto [sender, receiver] = base::channel::unbounded<AudioChunk>();
        return {std::move(sender), std::move(receiver)};
    }

    // Every chunk received; `closed` tells whether the channel was closed after them.
    std::vector<std::size_t> chunk_sizes(bool* closed = nullptr) {
        std::vector<std::size_t> sizes;
        // Nothing here blocks, so call this once the worker has sent what the test expects,
        // usually after a stop. Received chunks are consumed, and a second call would not see them
        // again.
        for (;;) {
            auto chunk = receiver.try_receive();
            if (!chunk) {
                // A channel that is merely empty ends the loop too; only the error value tells it
                // from a closed one.
                if (closed) *closed = chunk.error() == base::channel::TryReceiveError::Disconnected;
                return sizes;
            }
            sizes.push_back(chunk->size());
        }
    }
};

// Neighbouring values differ, so a lost, repeated or swapped sample shows up in a comparison. The
// values run from 0 to 0.999 and start again after 1000 samples.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i % 1000) / 1000.0f;
    return samples;
}

TEST_F(Recorder, a_stop_after_1000_samples_at_16_khz_sends_480_480_and_40_then_closes_the_session) {
    use_device(16000, 1, SampleFormat::F32);
    // Capturing starts before creation so that the line describing the device is part of the log.
    testing::internal::CaptureStderr();
    auto recorder = create();
    ASSERT_TRUE(recorder);
    Session session = Session::make();
    start(*recorder, std::move(session.sender));
    const std::vector<float> samples = ramp(1000);
    // The buffers of 600 and 400 samples do not line up with the chunks. The first fills one chunk
    // of 480 and leaves 120; with the second that makes 520, enough for another chunk and a rest
    // of 40, which the stop sends.
    ASSERT_TRUE(input->deliver_samples<float>(std::span(samples).first(600)));
    ASSERT_TRUE(input->deliver_samples<float>(std::span(samples).subspan(600)));

    auto recording = stop(*recorder);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recording) << recording.error();
    EXPECT_EQ(*recording, samples);
    bool closed = false;
    EXPECT_EQ(session.chunk_sizes(&closed), (std::vector<std::size_t>{480, 480, 40}));
    EXPECT_TRUE(closed);
    // 1000 samples at 16 kHz last 0.0625 s, which is printed as 0.1. The recorder is still alive
    // when the log is read, so there is no shutdown line.
    EXPECT_EQ(log,
              "AudioRecorder: device=Headless Microphone, rate=16000, channels=1, format=F32\n"
              "AudioRecorder: recording started\n"
              "AudioRecorder: recording stopped, 1000 samples (0.1s)\n");
}

TEST_F(Recorder, a_48_khz_stereo_device_is_mixed_down_and_resampled_to_16_khz) {
    use_device(48000, 2, SampleFormat::F32);
    auto recorder = create();
    ASSERT_TRUE(recorder);
    EXPECT_EQ(input->stream_format(), SampleFormat::F32);
    EXPECT_EQ(input->stream_config()->channels, 2);
    EXPECT_EQ(input->stream_config()->sample_rate, 48000u);
    Session session = Session::make();
    start(*recorder, std::move(session.sender));
    const std::vector<float> frame(960, 0.25f);  // 480 stereo frames: 10 ms
    // One hundred buffers of 10 ms make one second, or 48000 stereo frames, which become 16000
    // mono samples.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(input->deliver_samples<float>(frame));

    auto recording = stop(*recorder);
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->size(), 16000u);
    // A constant input keeps its level. It is checked in the middle, away from the ends, where the
    // resampling filter also reaches beyond the recording.
    EXPECT_NEAR((*recording)[8000], 0.25f, 1e-3f);
}

struct FormatCase {
    std::string name;
    SampleFormat format;
    std::uint16_t channels;
    // The type held here must match `format`, because the device receives only the raw bytes and
    // the recorder reads them as the configured format.
    Buffer buffer;
    std::vector<float> mono;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RecorderFormats : public Recorder, public testing::WithParamInterface<FormatCase> {};

TEST_P(RecorderFormats, records_the_mono_mix_of_each_accepted_format) {
    // At 16 kHz no resampling takes place, so the down-mixed samples can be compared exactly.
    use_device(16000, GetParam().channels, GetParam().format);
    auto recorder = create();
    ASSERT_TRUE(recorder);
    EXPECT_EQ(input->stream_format(), GetParam().format);
    Session session = Session::make();
    start(*recorder, std::move(session.sender));
    ASSERT_TRUE(input->deliver(bytes_of(GetParam().buffer)));
    auto recording = stop(*recorder);
    ASSERT_TRUE(recording);
    EXPECT_EQ(*recording, GetParam().mono);
}

// The four unsigned samples become 0, 0, 32767/32768 and -1. Their sum is -1/32768, and a quarter
// of that is the expected value.
INSTANTIATE_TEST_SUITE_P(
    Formats, RecorderFormats,
    testing::Values(FormatCase{"float_stereo", SampleFormat::F32, 2, std::vector<float>{0.5f, -0.5f, 1.0f, 0.5f}, {0.0f, 0.75f}},
                    FormatCase{"signed_16_bit_mono", SampleFormat::I16, 1, std::vector<std::int16_t>{16384, -16384}, {0.5f, -0.5f}},
                    FormatCase{"unsigned_16_bit_four_channels", SampleFormat::U16, 4,
                               std::vector<std::uint16_t>{32768, 32768, 65535, 0}, {-1.0f / 32768.0f / 4.0f}}),
    test_support::case_name);

struct CreationFailure {
    std::string name;
    // Runs after the fixture has installed the input and before the recorder is created.
    std::function<void(platform::HeadlessAudioInput&)> arrange;
    std::string error;
    // Cases that leave this out start a real thread; only the thread-start failure replaces it.
    audio::recorder::ThreadStarter start_thread = base::try_start_thread;
};

// A thread start that fails as the system does when it has no thread left to give.
std::expected<std::thread, std::string> no_thread_left(std::string, std::function<void()>) {
    // EAGAIN is 11 on Linux, which is the number in the error text this case expects.
    return std::unexpected(base::os_error_text(EAGAIN));
}

void PrintTo(const CreationFailure& c, std::ostream* os) { *os << c.name; }

platform::HeadlessDeviceSetup device_with(SampleFormat format) {
    platform::HeadlessDeviceSetup setup;
    setup.config = platform::InputConfig{48000, 2, format};
    return setup;
}

class RecorderCreation : public Recorder, public testing::WithParamInterface<CreationFailure> {};

TEST_P(RecorderCreation, fails_with_the_text_of_the_step_that_failed) {
    GetParam().arrange(*input);
    auto created = AudioRecorder::create(clock, GetParam().start_thread);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), GetParam().error);
    // This also holds where the stream was built and only its start failed: the failed creation
    // leaves no stream behind.
    EXPECT_EQ(input->streams_alive(), 0u);
}

std::vector<CreationFailure> creation_failures() {
    std::vector<CreationFailure> cases = {
        {"without_a_device", [](auto& in) { in.set_device(std::nullopt); }, "no input device available"},
        {"when_the_configuration_cannot_be_read",
         [](auto& in) {
             platform::HeadlessDeviceSetup setup;
             setup.config = std::unexpected("device busy");
             in.set_device(setup);
         },
         "input config: device busy"},
        {"when_the_worker_finds_no_device",
         [](auto& in) {
             in.set_device(platform::HeadlessDeviceSetup{});
             // Creation looks the device up once itself and the worker looks again. Allowing a
             // single lookup makes the second one fail, and its text differs from that of a device
             // missing from the beginning.
             in.set_device_lookups_left(1);
         },
         "no input device"},
        {"when_the_stream_cannot_be_built",
         [](auto& in) {
             platform::HeadlessDeviceSetup setup;
             setup.build_error = "format not supported by the driver";
             in.set_device(setup);
         },
         "build stream: format not supported by the driver"},
        {"when_the_stream_cannot_start",
         [](auto& in) {
             platform::HeadlessDeviceSetup setup;
             setup.play_error = "device in use";
             in.set_device(setup);
         },
         "stream play: device in use"},
        {"when_the_rate_cannot_be_resampled",
         [](auto& in) {
             platform::HeadlessDeviceSetup setup;
             // The configuration can be read without trouble; it is the resampler that refuses a
             // rate of 0, and its own text follows the prefix.
             setup.config = platform::InputConfig{0, 1, SampleFormat::F32};
             in.set_device(setup);
         },
         "failed to create resampler: a sample rate of 0 Hz cannot be resampled"},
        {"when_the_worker_cannot_be_started", [](auto& in) { in.set_device(device_with(SampleFormat::F32)); },
         "spawn worker: Resource temporarily unavailable (os error 11)", no_thread_left},
    };
    for (SampleFormat format : {SampleFormat::I8, SampleFormat::I24, SampleFormat::I32, SampleFormat::I64, SampleFormat::U8,
                                SampleFormat::U32, SampleFormat::U64, SampleFormat::F64}) {
        const std::string name(platform::sample_format_name(format));
        // The format is captured by value because the lambda runs long after this loop has ended.
        cases.push_back({"for_format_" + name, [format](auto& in) { in.set_device(device_with(format)); },
                         "unsupported format: " + name});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Failures, RecorderCreation, testing::ValuesIn(creation_failures()), test_support::case_name);

TEST_F(Recorder, a_device_whose_name_cannot_be_read_is_logged_with_an_empty_name) {
    platform::HeadlessDeviceSetup setup;
    setup.name = std::unexpected("no name");
    setup.config = platform::InputConfig{44100, 2, SampleFormat::I16};
    input->set_device(setup);
    testing::internal::CaptureStderr();
    {
        // The inner scope destroys the recorder before the log is read, so the shutdown line is
        // already in it.
        auto recorder = create();
        ASSERT_TRUE(recorder);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "AudioRecorder: device=, rate=44100, channels=2, format=I16\n"
              "AudioRecorder: shutting down\n");
}

TEST_F(Recorder, creation_gives_up_after_5_s_without_an_answer_from_the_worker) {
    use_device(16000, 1, SampleFormat::F32);
    // The creation's own lookup goes through; the worker's hangs.
    input->hold_device_lookups(1);
    // create() blocks while it waits for the worker's answer, so it needs its own thread while
    // this one moves the clock.
    auto creating = std::async(std::launch::async, [&] { return AudioRecorder::create(clock); });
    ASSERT_TRUE(clock.await_sleeper(clock.steady_now() + 5s));
    clock.advance(5s);
    EXPECT_EQ(creating.get().error(), "audio worker init timeout");

    // Released, the worker finds its command channel closed and ends by itself.
    testing::internal::CaptureStderr();
    input->release_device_lookups();
    // Waiting here also keeps the fixture's clock and input alive until the worker that creation
    // abandoned has ended its stream.
    ASSERT_TRUE(input->wait_for_streams_ended(1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AudioRecorder: shutting down\n");
}

TEST_F(Recorder, a_stop_without_a_start_answers_with_an_empty_recording_once_200_ms_pass) {
    use_device(16000, 1, SampleFormat::F32);
    auto recorder = create();
    ASSERT_TRUE(recorder);
    testing::internal::CaptureStderr();
    const auto drained = clock.steady_now() + 200ms;
    auto stopping = std::async(std::launch::async, [&] { return recorder->stop(); });
    ASSERT_TRUE(clock.await_sleeper(drained));
    clock.advance(199ms);
    // At 199 ms the worker must still be sleeping towards the same deadline. Confirming that first
    // makes the following poll of the future meaningful, and one more millisecond then completes
    // the 200.
    ASSERT_TRUE(clock.await_sleeper(drained));
    EXPECT_EQ(stopping.wait_for(0s), std::future_status::timeout);
    clock.advance(1ms);
    auto recording = stopping.get();
    ASSERT_TRUE(recording);
    EXPECT_TRUE(recording->empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AudioRecorder: recording stopped, 0 samples (0.0s)\n");
}

TEST_F(Recorder, blocks_that_arrive_while_not_recording_never_reach_a_recording) {
    use_device(16000, 1, SampleFormat::F32);
    auto recorder = create();
    ASSERT_TRUE(recorder);
    const std::vector<float> stray(700, 0.5f);
    // 700 samples would fill a chunk and leave a rest, so a block wrongly kept would be plain to
    // see in the recording.
    ASSERT_TRUE(input->deliver_late(std::as_bytes(std::span(stray))));
    // The worker has looked at the block once it sleeps again with nothing pending.
    ASSERT_TRUE(clock.await_sleeper(clock.steady_now() + 10ms));
    auto recording = stop(*recorder);
    ASSERT_TRUE(recording);
    EXPECT_TRUE(recording->empty());
}

TEST_F(Recorder, blocks_still_in_flight_at_a_stop_belong_to_the_recording) {
    use_device(16000, 1, SampleFormat::F32);
    auto recorder = create();
    ASSERT_TRUE(recorder);
    Session session = Session::make();
    // The hold comes before the start so that the worker gets stuck in its play call. The
    // fixture's start() is not used here, as it would wait for that very play.
    input->hold_play();
    ASSERT_TRUE(recorder->start_streaming(session.sender));
    // The worker is busy resuming capture; the capture thread goes on delivering, never
    // waiting for it, and nothing it delivers is lost.
    const std::vector<float> buffer(160, 0.125f);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(input->deliver_late(std::as_bytes(std::span(buffer))));
    input->release_play();
    auto recording = stop(*recorder);
    ASSERT_TRUE(recording);
    // 100 buffers of 160 samples are 16000 samples: 33 chunks of 480 make 15840, and the last 160
    // form chunk number 34.
    EXPECT_EQ(recording->size(), 16000u);
    EXPECT_EQ(session.chunk_sizes().size(), 34u);
}

TEST_F(Recorder, a_stop_gives_up_after_5_s_when_the_worker_does_not_answer) {
    use_device(16000, 1, SampleFormat::F32);
    auto recorder = create();
    ASSERT_TRUE(recorder);
    input->hold_play();
    ASSERT_TRUE(recorder->start_streaming(Session::make().sender));
    auto stopping = std::async(std::launch::async, [&] { return recorder->stop(); });
    // The sleeper awaited here is the stop call with its own limit of 5 s; the worker is held in
    // play and has not begun a drain.
    ASSERT_TRUE(clock.await_sleeper(clock.steady_now() + 5s));
    clock.advance(5s);
    EXPECT_EQ(stopping.get().error(), "stop timeout");

    // Once the device resumes, the worker handles the stop nobody waits for any more.
    const auto drained = clock.steady_now() + 200ms;
    input->release_play();
    ASSERT_TRUE(clock.await_sleeper(drained));
    // Lets the worker finish its drain. Otherwise it would still be asleep when the recorder is
    // destroyed, with nobody left to move the clock.
    clock.advance(200ms);
}

TEST_F(Recorder, removing_the_device_during_a_recording_keeps_what_was_captured) {
    use_device(16000, 1, SampleFormat::F32);
    auto recorder = create();
    ASSERT_TRUE(recorder);
    Session session = Session::make();
    start(*recorder, std::move(session.sender));
    const std::vector<float> samples = ramp(1000);
    ASSERT_TRUE(input->deliver_samples<float>(samples));
    testing::internal::CaptureStderr();
    input->remove_device();
    // After the removal the input refuses further buffers, so the second ramp must not appear in
    // the recording.
    EXPECT_FALSE(input->deliver_samples<float>(samples));

    auto recording = stop(*recorder);
    ASSERT_TRUE(recording);
    EXPECT_EQ(*recording, samples);
    EXPECT_EQ(session.chunk_sizes(), (std::vector<std::size_t>{480, 480, 40}));

    // The recorder goes on answering: a new recording on the dead stream is empty.
    Session next = Session::make();
    // This calls the recorder directly because start() would also wait for another play, which the
    // test does not expect of a removed device.
    ASSERT_TRUE(recorder->start_streaming(next.sender));
    auto empty = stop(*recorder);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("audio stream error: the input device was removed\n"));
}

TEST_F(Recorder, a_start_during_a_recording_begins_a_new_one_and_closes_the_old_session_without_its_rest) {
    use_device(16000, 1, SampleFormat::F32);
    auto recorder = create();
    ASSERT_TRUE(recorder);
    Session first = Session::make();
    start(*recorder, std::move(first.sender));
    ASSERT_TRUE(input->deliver_samples<float>(ramp(600)));
    // The worker has to take in the first 600 samples before the restart. It sends one chunk of
    // 480 and keeps 120, and those 120 are what the new start discards.
    ASSERT_TRUE(clock.await_sleeper(clock.steady_now() + 10ms));
    Session second = Session::make();
    start(*recorder, std::move(second.sender));
    const std::vector<float> kept(500, 0.25f);
    ASSERT_TRUE(input->deliver_samples<float>(kept));

    auto recording = stop(*recorder);
    ASSERT_TRUE(recording);
    EXPECT_EQ(*recording, kept);
    bool first_closed = false;
    EXPECT_EQ(first.chunk_sizes(&first_closed), (std::vector<std::size_t>{480}));
    EXPECT_TRUE(first_closed);
    // The new recording counts from zero: its 500 samples give one full chunk and a rest of 20,
    // with nothing carried over from the old 120.
    EXPECT_EQ(second.chunk_sizes(), (std::vector<std::size_t>{480, 20}));
}

TEST_F(Recorder, once_the_sample_channel_closes_the_worker_ends_and_commands_fail_with_worker_gone) {
    use_device(16000, 1, SampleFormat::F32);
    auto recorder = create();
    ASSERT_TRUE(recorder);
    testing::internal::CaptureStderr();
    // Dropping the callbacks closes the channel that feeds samples to the worker, and the worker
    // ends although nobody has asked it to.
    input->drop_callbacks();
    ASSERT_TRUE(input->wait_for_streams_ended(1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AudioRecorder: sample channel disconnected\n");
    Session session = Session::make();
    EXPECT_EQ(recorder->start_streaming(session.sender).error(), "worker gone");
    { auto dropped = std::move(session.sender); }
    EXPECT_EQ(session.receiver.try_receive().error(), base::channel::TryReceiveError::Disconnected);
    EXPECT_EQ(recorder->stop().error(), "worker gone");
}

TEST_F(Recorder, a_moved_from_recorder_reports_that_it_was_shut_down) {
    use_device(16000, 1, SampleFormat::F32);
    auto recorder = create();
    ASSERT_TRUE(recorder);
    // The optional still holds a recorder, but one without a worker. Its calls must report that
    // instead of blocking, and with a text different from that of a worker that died.
    AudioRecorder owner = std::move(*recorder);
    EXPECT_EQ(recorder->start_streaming(Session::make().sender).error(), "recorder shut down");
    EXPECT_EQ(recorder->stop().error(), "recorder shut down");
}

TEST_F(Recorder, dropping_the_recorder_shuts_the_worker_down_and_ends_capture) {
    use_device(16000, 1, SampleFormat::F32);
    auto recorder = create();
    ASSERT_TRUE(recorder);
    Session session = Session::make();
    testing::internal::CaptureStderr();
    start(*recorder, std::move(session.sender));
    // The destructor returns only after the worker has ended, so the checks below need no waiting.
    // The recording is abandoned: no stop line is logged and no chunk is sent.
    recorder.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AudioRecorder: recording started\nAudioRecorder: shutting down\n");
    EXPECT_EQ(input->streams_alive(), 0u);
    EXPECT_EQ(session.receiver.try_receive().error(), base::channel::TryReceiveError::Disconnected);
}

}  // namespace
