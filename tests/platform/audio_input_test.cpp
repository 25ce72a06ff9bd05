/*
 * Checks the names of the sample formats, then drives a headless audio input by hand. The fixture
 * opens an F32 stream whose callbacks add to a byte count and an error list, and the tests push
 * buffers in through the input and read both back. A stream has to be built before anything is
 * delivered, because building also sets the device up.
 */
#include "platform/audio_input.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::SampleFormat;

TEST(SampleFormat, short_names_are_the_capture_facilitys) {
    const std::vector<std::pair<SampleFormat, std::string_view>> names = {
        {SampleFormat::I8, "I8"},   {SampleFormat::I16, "I16"}, {SampleFormat::I24, "I24"}, {SampleFormat::I32, "I32"},
        {SampleFormat::I64, "I64"}, {SampleFormat::U8, "U8"},   {SampleFormat::U16, "U16"}, {SampleFormat::U32, "U32"},
        {SampleFormat::U64, "U64"}, {SampleFormat::F32, "F32"}, {SampleFormat::F64, "F64"}};
    for (const auto& [format, name] : names) EXPECT_EQ(platform::sample_format_name(format), name);
}

class HeadlessAudio : public testing::Test {
protected:
    // Builds a stream on the stand-in's device that counts the samples it is handed.
    std::unique_ptr<platform::InputStream> build() {
        input.set_device(platform::HeadlessDeviceSetup{});
        auto device = input.default_input_device();
        EXPECT_TRUE(device);
        // Both callbacks capture the fixture, so the stream must not outlive it; the tests keep it
        // in a local variable, which goes first.
        auto stream = device->build_input_stream(
            {1, 48000}, SampleFormat::F32, [this](const platform::InputData& data) { received += data.bytes.size(); },
            [this](const std::string& error) { errors.push_back(error); });
        EXPECT_TRUE(stream);
        return std::move(*stream);
    }

    platform::HeadlessAudioInput input;
    // Grows by bytes, so one buffer of four floats adds 16.
    std::size_t received = 0;
    std::vector<std::string> errors;
};

TEST_F(HeadlessAudio, only_a_playing_stream_is_handed_buffers_unless_they_come_late) {
    auto stream = build();
    const std::vector<float> buffer(4, 0.5f);
    EXPECT_FALSE(input.deliver_samples<float>(buffer));
    ASSERT_TRUE(stream->play());
    EXPECT_TRUE(input.deliver_samples<float>(buffer));
    ASSERT_TRUE(stream->pause());
    EXPECT_FALSE(input.deliver_samples<float>(buffer));
    // Succeeds although the stream is still paused, unlike the ordinary delivery just before it.
    EXPECT_TRUE(input.deliver_late(std::as_bytes(std::span(buffer))));
    // Two of the four deliveries arrived, the one while playing and the late one: 2 * 4 * 4 = 32
    // bytes.
    EXPECT_EQ(received, 2 * buffer.size() * sizeof(float));
}

TEST_F(HeadlessAudio, a_removed_device_fails_its_stream_and_is_not_found_again) {
    auto stream = build();
    ASSERT_TRUE(stream->play());
    input.remove_device();
    EXPECT_EQ(errors, (std::vector<std::string>{"the input device was removed"}));
    EXPECT_FALSE(input.deliver_samples<float>(std::vector<float>(4, 0.5f)));
    EXPECT_FALSE(stream->play());
    EXPECT_EQ(input.default_input_device(), nullptr);
    // The handle goes first, since the count of living streams is expected to be zero only after
    // that.
    stream.reset();
    EXPECT_EQ(input.streams_alive(), 0u);
}

}  // namespace
