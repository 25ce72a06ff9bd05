#include "telemetry/envelope.hpp"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

TEST(Envelope, serialized_items_carry_their_byte_length) {
    Envelope envelope;
    envelope.header = {{"event_id", "abc"}};
    envelope.items.push_back({{{"type", "event"}}, R"({"message":"grüße"})"});
    EXPECT_EQ(envelope.serialize(),
              "{\"event_id\":\"abc\"}\n{\"type\":\"event\",\"length\":21}\n{\"message\":\"grüße\"}\n");
}

TEST(Envelope, reads_items_with_and_without_length) {
    auto envelope = Envelope::parse(
        "{\"event_id\":\"e\"}\n"
        "{\"type\":\"attachment\",\"length\":6}\nab\ncd\n\n"
        "{\"type\":\"event\"}\n{\"message\":\"m\"}\n");
    ASSERT_TRUE(envelope) << envelope.error();
    EXPECT_EQ(envelope->header["event_id"], "e");
    ASSERT_EQ(envelope->items.size(), 2u);
    EXPECT_EQ(envelope->items[0].payload, "ab\ncd\n");
    EXPECT_EQ(envelope->items[1].header["type"], "event");
    EXPECT_EQ(envelope->items[1].payload, R"({"message":"m"})");
}

TEST(Envelope, a_written_envelope_reads_back_the_same) {
    Envelope envelope;
    envelope.header = {{"event_id", "e"}, {"dsn", "https://k@h/1"}};
    envelope.items.push_back({{{"type", "event"}}, "{}"});
    envelope.items.push_back({{{"type", "attachment"}, {"filename", "a.txt"}}, "line\nline\n"});
    auto read = Envelope::parse(envelope.serialize());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->serialize(), envelope.serialize());
}

class BadEnvelope : public testing::TestWithParam<const char*> {};

TEST_P(BadEnvelope, is_refused) { EXPECT_FALSE(Envelope::parse(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Envelope, BadEnvelope,
                         testing::Values("", "not json\n", "[1]\n", "{}\nnot json\n{}\n",
                                         "{}\n{\"type\":\"event\",\"length\":50}\n{}\n",
                                         "{}\n{\"type\":\"event\",\"length\":1}\n{}\n",
                                         "{}\n{\"type\":\"event\",\"length\":-1}\n{}\n",
                                         "{\"a\":1,\"a\":2}\n"));

}  // namespace
}  // namespace telemetry
