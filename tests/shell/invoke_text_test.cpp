// The bridge's text: request bodies with a byte argument read straight into bytes, and
// replies written straight from them, always as the strict reader and the JSON writer
// would have it.

#include "shell/invoke_text.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace shell {
namespace {

using base::Json;

struct BodyCase {
    std::string text;
    // The bytes of the "bytes" member when it is read into bytes; none when it stays
    // what the strict reader made of it (or the body is refused).
    std::optional<std::vector<std::uint8_t>> bytes;
};

class ReadArguments : public testing::TestWithParam<BodyCase> {};

TEST_P(ReadArguments, agree_with_the_strict_reader_and_read_byte_arrays_into_bytes) {
    const BodyCase& c = GetParam();
    auto strict = base::parse_json_strict(c.text.empty() ? std::string_view("{}") : std::string_view(c.text));
    auto read = read_arguments(c.text, "bytes");
    if (!strict) {
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), "the arguments are not JSON: " + strict.error());
        EXPECT_FALSE(c.bytes);
        return;
    }
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(page_value(*read), *strict);
    if (c.bytes) {
        ASSERT_TRUE((*read)["bytes"].is_binary()) << read->dump();
        EXPECT_EQ(static_cast<const std::vector<std::uint8_t>&>((*read)["bytes"].get_binary()), *c.bytes);
    } else if (read->is_object() && read->contains("bytes")) {
        EXPECT_FALSE((*read)["bytes"].is_binary());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadArguments,
    testing::Values(
        BodyCase{R"({"id":"space-2","bytes":[0,1,9,10,99,100,255]})", std::vector<std::uint8_t>{0, 1, 9, 10, 99, 100, 255}},
        BodyCase{" {\n\t\"bytes\" : [ 7 ,8\r\n] , \"id\" : \"x\" } ", std::vector<std::uint8_t>{7, 8}},
        BodyCase{R"({"id":"space-2","bytes":[]})", std::vector<std::uint8_t>{}},
        // Read by the strict reader first, then turned into bytes all the same.
        BodyCase{R"({"id":"sp\u0061ce-2","bytes":[1,2]})", std::vector<std::uint8_t>{1, 2}},
        BodyCase{R"({"id":"space-2","bytes":[1,2],"extra":{"a":null}})", std::vector<std::uint8_t>{1, 2}},
        // Not bytes: left to the command's decoding and its refusals.
        BodyCase{R"({"id":"space-2","bytes":[256]})", std::nullopt},
        BodyCase{R"({"id":"space-2","bytes":[1.0]})", std::nullopt},
        BodyCase{R"({"id":"space-2","bytes":[-0]})", std::nullopt},
        BodyCase{R"({"id":"space-2","bytes":[1e2]})", std::nullopt},
        BodyCase{R"({"id":"space-2","bytes":"AAEC"})", std::nullopt},
        BodyCase{R"({"id":"space-2","bytes":[[1]]})", std::nullopt},
        BodyCase{R"({"id":"space-2"})", std::nullopt},
        BodyCase{R"([1,2,3])", std::nullopt},
        BodyCase{"", std::nullopt},
        // Refused by the strict reader, with its message.
        BodyCase{R"({"id":"space-2","bytes":[07]})", std::nullopt},
        BodyCase{R"({"id":"space-2","bytes":[1,2],"bytes":[3]})", std::nullopt},
        BodyCase{R"({"id":"space-2","bytes":[1,2]} x)", std::nullopt},
        BodyCase{R"({"id":"space-2","bytes":[1,2,]})", std::nullopt},
        BodyCase{"\xEF\xBB\xBF{\"bytes\":[1]}", std::nullopt},
        BodyCase{std::string("{\"bytes\":[1]}\0", 14), std::nullopt},
        BodyCase{R"({"id":"space-2","bytes":[1,2)", std::nullopt}));

TEST(ReadArgumentsWithoutByteKey, give_exactly_what_the_strict_reader_gives) {
    auto read = read_arguments(R"({"bytes":[1,2]})", "");
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE((*read)["bytes"].is_array());
    EXPECT_EQ(*read, Json({{"bytes", {1, 2}}}));
}

TEST(ReadArgumentsWithoutByteKey, read_an_empty_body_as_an_empty_object) {
    EXPECT_EQ(read_arguments("", ""), Json::object());
}

TEST(ReplyText, writes_bytes_as_the_array_of_their_values) {
    EXPECT_EQ(reply_text(Json::binary({0, 7, 10, 99, 100, 255})), "[0,7,10,99,100,255]");
    EXPECT_EQ(reply_text(Json::binary({})), "[]");
    std::vector<std::uint8_t> all(32768);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 31);
    EXPECT_EQ(reply_text(Json::binary(all)), base::to_json_compact(page_value(Json::binary(all))));
}

TEST(ReplyText, writes_other_values_compactly_and_bytes_inside_them_as_arrays) {
    EXPECT_EQ(reply_text(Json(nullptr)), "null");
    EXPECT_EQ(reply_text(Json{{"serverId", "space-1"}, {"port", 4000}}), R"({"serverId":"space-1","port":4000})");
    EXPECT_EQ(reply_text(Json{{"chunk", Json::binary({1, 2})}, {"more", Json::array({Json::binary({3})})}}),
              R"({"chunk":[1,2],"more":[[3]]})");
}

TEST(PageValue, turns_bytes_into_arrays_of_numbers_and_leaves_the_rest) {
    EXPECT_EQ(page_value(Json::binary({1, 255})), Json::array({1, 255}));
    EXPECT_TRUE(page_value(Json::binary({1, 255}))[0].is_number_unsigned());
    const Json plain{{"a", {1, 2}}, {"b", "text"}};
    EXPECT_EQ(page_value(plain), plain);
}

}  // namespace
}  // namespace shell
