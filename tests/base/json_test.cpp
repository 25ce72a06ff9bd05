#include "base/json.hpp"

#include <gtest/gtest.h>

namespace {

using base::Json;

TEST(StrictJson, reads_a_well_formed_document_and_keeps_key_order) {
    auto value = base::parse_json_strict(R"({"b": 1, "a": [true, null], "c": "x"})");
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(base::to_json_compact(*value), R"({"b":1,"a":[true,null],"c":"x"})");
}

struct RefusedCase {
    const char* text;
    const char* message_part;
};

class StrictJsonRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(StrictJsonRefuses, names_the_fault_and_its_position) {
    auto value = base::parse_json_strict(GetParam().text);
    ASSERT_FALSE(value.has_value());
    EXPECT_NE(value.error().find(GetParam().message_part), std::string::npos) << value.error();
}

INSTANTIATE_TEST_SUITE_P(Cases, StrictJsonRefuses,
                         testing::Values(RefusedCase{R"({"a":1,"a":2})", "duplicate key `a` at line 1 column 10"},
                                         RefusedCase{"{\"x\":{\"k\":1,\n\"k\":2}}", "duplicate key `k` at line 2 column 3"},
                                         RefusedCase{R"({"a":1} x)", "at line 1 column 9"},
                                         RefusedCase{"{\n  \"a\": tru\n}", "at line 2"},
                                         RefusedCase{"", "at line 1 column 1"}));

TEST(StrictJson, allows_the_same_key_in_different_objects) {
    auto value = base::parse_json_strict(R"({"a":{"k":1},"b":{"k":2}})");
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ((*value)["b"]["k"], 2);
}

TEST(StrictJson, may_keep_the_later_value_of_a_key_repeated_in_the_outermost_object_only) {
    const auto kept = base::parse_json_strict(R"({"a":1,"b":2,"a":{"x":3}})", base::OuterDuplicateKeys::KeepLater);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->dump(), R"({"a":{"x":3},"b":2})");
    EXPECT_EQ(base::parse_json_strict(R"({"a":{"x":1,"x":2}})", base::OuterDuplicateKeys::KeepLater).error(),
              "duplicate key `x` at line 1 column 15");
    EXPECT_FALSE(base::parse_json_strict(R"({"a":1,"a":2})", base::OuterDuplicateKeys::Refuse));
}

TEST(JsonWriters, pretty_output_uses_two_spaces_and_no_final_newline) {
    Json value = Json::object();
    value["version"] = 1;
    value["items"] = Json::array({Json{{"width", 1180.0}}});
    value["empty"] = Json::array();
    EXPECT_EQ(base::to_json_pretty(value),
              "{\n  \"version\": 1,\n  \"items\": [\n    {\n      \"width\": 1180.0\n    }\n  ],\n  \"empty\": []\n}");
}

TEST(JsonWriters, compact_output_keeps_whole_floats_and_unicode) {
    Json value = {{"w", 1180.0}, {"t", "中文"}};
    EXPECT_EQ(base::to_json_compact(value), "{\"w\":1180.0,\"t\":\"中文\"}");
}

}  // namespace
