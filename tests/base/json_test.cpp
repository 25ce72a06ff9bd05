/*
 * Checks the strict JSON reader, the document form that remembers where values lie, the record
 * decoding, and the writers. A reader returns either a value or a message, and the refusal cases
 * compare that message, including its line and column. Lines and columns count from 1, and columns
 * count bytes. Decoding takes text through parsing and then a `from_json` function; a fault found
 * there is given the position of the value at fault, while the same function called on a bare
 * value names no position.
 */
#include "base/json.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/json_read.hpp"
#include "support/case_name.hpp"

namespace {

using base::Json;

std::string repeat(std::string_view part, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += part;
    return text;
}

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

// A repeated key is placed at its closing quote. In {"a":1,"a":2} the second key spans columns 8
// to 10, hence column 10. A newline restarts the column count, so the key on the second line ends
// at column 3.
INSTANTIATE_TEST_SUITE_P(Cases, StrictJsonRefuses,
                         testing::Values(RefusedCase{R"({"a":1,"a":2})", "duplicate key `a` at line 1 column 10"},
                                         RefusedCase{"{\"x\":{\"k\":1,\n\"k\":2}}", "duplicate key `k` at line 2 column 3"},
                                         RefusedCase{R"({"a":1} x)", "at line 1 column 9"},
                                         RefusedCase{"{\n  \"a\": tru\n}", "at line 2"},
                                         RefusedCase{"", "at line 1 column 1"}));

// Documents given whole, with the whole message expected.
struct WholeCase {
    std::string name;
    std::string text;
    std::string message;  // empty: the document is read
};

class StrictJsonWhole : public testing::TestWithParam<WholeCase> {};

TEST_P(StrictJsonWhole, reads_or_refuses_with_exactly_this_message) {
    auto value = base::parse_json_strict(GetParam().text);
    if (GetParam().message.empty()) {
        ASSERT_TRUE(value.has_value()) << value.error();
        // An accepted text must itself be compact, because the written form is compared with the
        // input.
        EXPECT_EQ(base::to_json_compact(*value), GetParam().text);
    } else {
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error(), GetParam().message);
    }
}

// With 1000 letters the repeated key fills columns 1008 to 2007, so its closing quote is at 2008.
const std::string long_key(1000, 'k');

// Nesting counts arrays and objects together up to 128: 64 pairs of both just fit. The 129th
// opening brace, with 5 characters per level, stands at 128 * 5 + 1 = 641. Quoted keys and tokens
// are cut after 32 characters, not bytes, while columns count bytes: the 40 two-byte letters fill
// columns 88 to 167 and the closing quote is 168. Texts with a NUL give their length, since a
// plain C string would end there. The byte-order mark is split from the "1", which a hex escape
// would otherwise absorb.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonWhole,
    testing::Values(
        WholeCase{"arrays_nested_as_deep_as_the_limit", repeat("[", 128) + repeat("]", 128), ""},
        WholeCase{"objects_and_arrays_nested_as_deep_as_the_limit", repeat(R"({"a":[)", 64) + repeat("]}", 64), ""},
        WholeCase{"arrays_nested_one_level_too_deep", repeat("[", 129) + repeat("]", 129),
                  "recursion limit exceeded at line 1 column 129"},
        WholeCase{"arrays_nested_a_hundred_thousand_deep", repeat("[", 100000) + repeat("]", 100000),
                  "recursion limit exceeded at line 1 column 129"},
        WholeCase{"objects_nested_one_level_too_deep", repeat(R"({"a":)", 129) + "1" + repeat("}", 129),
                  "recursion limit exceeded at line 1 column 641"},
        WholeCase{"nul_byte_after_the_value", std::string("{\"a\":1} \0 x", 11), "unexpected NUL byte at line 1 column 9"},
        WholeCase{"nul_byte_after_a_number", std::string("12\0", 3), "unexpected NUL byte at line 1 column 3"},
        WholeCase{"byte_order_mark_before_an_object", "\xEF\xBB\xBF{}",
                  "unexpected byte-order mark at line 1 column 1"},
        WholeCase{"byte_order_mark_before_a_number", "\xEF\xBB\xBF" "1",
                  "unexpected byte-order mark at line 1 column 1"},
        WholeCase{"long_duplicate_key", "{\"" + long_key + "\":1,\"" + long_key + "\":2}",
                  "duplicate key `" + std::string(32, 'k') + "...` at line 1 column 2008"},
        WholeCase{"long_duplicate_key_of_two_byte_characters", "{\"" + repeat("é", 40) + "\":1,\"" + repeat("é", 40) + "\":2}",
                  "duplicate key `" + repeat("é", 32) + "...` at line 1 column 168"},
        WholeCase{"number_too_large", "1e" + std::string(1000, '9'),
                  "number overflow parsing '1e" + std::string(30, '9') + "...' at line 1 column 1002"},
        WholeCase{"long_string_with_a_control_character", "[\"" + std::string(1000, 'a') + "\x01\"]",
                  "invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last read: '\"" +
                      std::string(31, 'a') + "...' at line 1 column 1003"}),
    test_support::case_name);

TEST(StrictJson, allows_the_same_key_in_different_objects) {
    auto value = base::parse_json_strict(R"({"a":{"k":1},"b":{"k":2}})");
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ((*value)["b"]["k"], 2);
}

class ManyKeys : public testing::Test {
protected:
    // At this size, comparing each new key with all earlier ones would take about five billion
    // comparisons.
    static constexpr int count = 100000;
    // {"k0":0,"k1":1,…} plus `tail` before the closing brace.
    static std::string object_text(std::string_view tail) {
        std::string text = "{";
        for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        // Drops the comma after the last pair; a non-empty `tail` must therefore bring its own.
        text.pop_back();
        text += tail;
        return text + "}";
    }
};

TEST_F(ManyKeys, an_object_with_a_hundred_thousand_keys_keeps_their_order) {
    auto value = base::parse_json_strict(object_text(""));
    ASSERT_TRUE(value.has_value()) << value.error();
    ASSERT_EQ(value->size(), static_cast<std::size_t>(count));
    EXPECT_EQ(value->begin().key(), "k0");
    EXPECT_EQ((--value->end()).key(), "k99999");
    EXPECT_EQ(value->at("k54321"), 54321);
}

TEST_F(ManyKeys, a_key_repeated_after_a_hundred_thousand_others_is_refused) {
    const std::string text = object_text(R"(,"k7":1)");
    auto value = base::parse_json_strict(text);
    ASSERT_FALSE(value.has_value());
    // The text ends in `"k7":1}`, so counting back from the brace over the 1 and the colon puts
    // the repeated key's closing quote at size - 3.
    EXPECT_EQ(value.error(), "duplicate key `k7` at line 1 column " + std::to_string(text.size() - 3));
}

TEST_F(ManyKeys, the_outermost_object_may_keep_the_later_value_of_a_key_repeated_after_many_others) {
    auto value = base::parse_json_strict(object_text(R"(,"k7":"later","k99999":[])"), base::OuterDuplicateKeys::KeepLater);
    ASSERT_TRUE(value.has_value()) << value.error();
    ASSERT_EQ(value->size(), static_cast<std::size_t>(count));
    // A repeated key keeps its first place and takes the later value: `k7` stays eighth and the
    // count does not grow. An order sorted by name would put another key there, since `k10` sorts
    // before `k2`.
    EXPECT_EQ(std::next(value->begin(), 7).key(), "k7");
    EXPECT_EQ(value->at("k7"), "later");
    EXPECT_EQ((--value->end()).value(), base::Json::array());
}

TEST(StrictJson, the_keys_of_an_object_that_closed_do_not_count_in_the_next) {
    std::string many = "{";
    // Each key occurs again in its own value, so an outer object and the one inside it hold the
    // same name at the same time, and 40 inner objects close before the outer one does.
    for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":{\"k" + std::to_string(i) + "\":" + std::to_string(i) + "},";
    many.back() = '}';
    auto value = base::parse_json_strict("[" + many + "," + many + R"(,{"k3":1,"k39":2}])");
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ((*value)[2]["k39"], 2);
    // The final object has a true repeat, which must still be found after the earlier 40 keys are
    // forgotten. Counting back from `]` over `}`, the 2 and the colon gives size - 4.
    const std::string repeated = "[" + many + R"(,{"k3":1,"k3":2}])";
    EXPECT_EQ(base::parse_json_strict(repeated).error(),
              "duplicate key `k3` at line 1 column " + std::to_string(repeated.size() - 4));
}

// Where parse_json_document places values: a path of keys and indexes into the document,
// the edge, and the expected suffix.
struct PlacedCase {
    std::string name;
    std::string text;
    Json::json_pointer pointer;
    base::JsonEdge edge;
    std::string suffix;
};

class JsonDocumentPositions : public testing::TestWithParam<PlacedCase> {};

TEST_P(JsonDocumentPositions, name_the_line_and_column_of_a_values_edge) {
    auto document = base::parse_json_document(GetParam().text);
    ASSERT_TRUE(document.has_value()) << document.error();
    // The value is passed by reference out of the document's own tree; an equal value from
    // elsewhere has no position, as `places_no_value_of_another_document` shows.
    EXPECT_EQ(document->position_suffix(document->value().at(GetParam().pointer), GetParam().edge), GetParam().suffix);
}

// On the second line `[` is column 8, the 1 is 9, 23 fills 12 and 13, and `]` is 14. A number's
// end is its last digit, not the delimiter that ends it, so `/a/1` is placed at 13.
const std::string nested_text = "{\n  \"a\": [1, 23],\n  \"b\": {\"c\": \"xy\", \"d\": -4.5e1}\n}";

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonDocumentPositions,
    testing::Values(
        PlacedCase{"root_opens", nested_text, Json::json_pointer(""), base::JsonEdge::First, " at line 1 column 1"},
        PlacedCase{"root_closes", nested_text, Json::json_pointer(""), base::JsonEdge::Last, " at line 4 column 1"},
        PlacedCase{"array_opens", nested_text, Json::json_pointer("/a"), base::JsonEdge::First, " at line 2 column 8"},
        PlacedCase{"array_closes", nested_text, Json::json_pointer("/a"), base::JsonEdge::Last, " at line 2 column 14"},
        PlacedCase{"number_before_a_bracket_ends", nested_text, Json::json_pointer("/a/1"), base::JsonEdge::Last,
                   " at line 2 column 13"},
        PlacedCase{"number_before_a_comma_ends", nested_text, Json::json_pointer("/a/0"), base::JsonEdge::Last,
                   " at line 2 column 9"},
        PlacedCase{"string_ends_at_its_quote", nested_text, Json::json_pointer("/b/c"), base::JsonEdge::Last,
                   " at line 3 column 17"},
        PlacedCase{"float_before_a_brace_ends", nested_text, Json::json_pointer("/b/d"), base::JsonEdge::Last,
                   " at line 3 column 30"},
        PlacedCase{"inner_object_closes", nested_text, Json::json_pointer("/b"), base::JsonEdge::Last,
                   " at line 3 column 31"},
        PlacedCase{"number_at_the_end_of_the_text", "  12", Json::json_pointer(""), base::JsonEdge::Last,
                   " at line 1 column 4"},
        PlacedCase{"number_before_white_space", "12 \n", Json::json_pointer(""), base::JsonEdge::Last,
                   " at line 1 column 2"}),
    test_support::case_name);

TEST(JsonDocument, places_no_value_of_another_document) {
    auto document = base::parse_json_document(R"({"a":1})");
    ASSERT_TRUE(document.has_value()) << document.error();
    const Json copy = document->value();
    EXPECT_EQ(document->position_suffix(copy.at("a"), base::JsonEdge::Last), "");
}

TEST(JsonDocument, refuses_what_the_strict_reader_refuses) {
    auto document = base::parse_json_document(R"({"a":1,"a":2})");
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error(), "duplicate key `a` at line 1 column 10");
}

// A small record for the decoding messages: {"name": string, "kind": "cat" | "dog"}, or
// the array ["name", "kind"].
struct Pet {
    std::string name;

    // Fields are asked for by their index in the list given to `open`, 0 for `name` and 1 for
    // `kind`. The first fault returns at once, so a bad name hides a bad kind. `kind` is checked
    // but not stored.
    static base::Decoded<Pet> from_json(const Json& value) {
        auto fields = base::RecordFields::open(value, "struct Pet", {"name", "kind"});
        if (!fields) return std::unexpected(fields.error());
        auto name = fields->required_string(0);
        if (!name) return std::unexpected(name.error());
        auto kind = fields->required(1);
        if (!kind) return std::unexpected(kind.error());
        auto kind_name = base::read_string(**kind);
        if (!kind_name) return std::unexpected(kind_name.error());
        if (*kind_name != "cat" && *kind_name != "dog") {
            return std::unexpected(base::unknown_variant(**kind, *kind_name, {"cat", "dog"}));
        }
        return Pet{*name};
    }
};

struct DecodeCase {
    std::string name;
    std::string text;
    std::string message;
};

class DecodedFromText : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodedFromText, names_the_fault_and_where_the_value_lies) {
    auto pet = base::decode_json_text(GetParam().text, Pet::from_json);
    ASSERT_FALSE(pet.has_value());
    EXPECT_EQ(pet.error(), GetParam().message);
}

// A scalar is placed at its last character and a container of the wrong type at its opening: 512
// fills columns 10 to 12, while the map opens at 10. Faults of a whole record, such as a missing
// field or a wrong length, are placed at its closing bracket. An array must supply both fields, so
// one element is a length error. The long variant fills columns 26 to 125, and its quote is 126.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodedFromText,
    testing::Values(
        DecodeCase{"missing_field_at_the_closing_brace", R"({"kind": "cat"})",
                   "missing field `name` at line 1 column 15"},
        DecodeCase{"missing_field_of_a_multi_line_object", "{\n  \"name\": \"Tom\"\n}",
                   "missing field `kind` at line 3 column 1"},
        DecodeCase{"wrong_scalar_at_its_last_character", R"({"name": 512, "kind": "cat"})",
                   "invalid type: integer `512`, expected a string at line 1 column 12"},
        DecodeCase{"wrong_container_at_its_opening_brace", R"({"name": {"x": 1}, "kind": "cat"})",
                   "invalid type: map, expected a string at line 1 column 10"},
        DecodeCase{"unknown_variant_at_the_closing_quote", R"({"name": "Tom", "kind": "cow"})",
                   "unknown variant `cow`, expected one of `cat`, `dog` at line 1 column 29"},
        DecodeCase{"long_unknown_variant_abbreviated", R"({"name": "Tom", "kind": ")" + std::string(100, 'c') + "\"}",
                   "unknown variant `" + std::string(32, 'c') + "...`, expected one of `cat`, `dog` at line 1 column 126"},
        DecodeCase{"array_of_the_wrong_length_at_its_closing_bracket", R"(["Tom"])",
                   "invalid length 1, expected struct Pet with 2 elements at line 1 column 7"},
        DecodeCase{"not_a_record", R"(  "Tom")", "invalid type: string \"Tom\", expected struct Pet at line 1 column 7"},
        DecodeCase{"syntax_error_unchanged", R"({"name": "Tom",})",
                   "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 16"}),
    test_support::case_name);

TEST(DecodedFromValue, names_no_position_for_a_value_read_elsewhere) {
    auto value = base::parse_json_strict(R"({"kind": "cat"})");
    ASSERT_TRUE(value.has_value()) << value.error();
    // Called directly, without the text, the decoder has no source to point into, so the message
    // ends without a line and column.
    auto pet = Pet::from_json(*value);
    ASSERT_FALSE(pet.has_value());
    EXPECT_EQ(pet.error(), "missing field `name`");
}

TEST(DecodedFromValue, a_long_string_is_described_abbreviated) {
    EXPECT_EQ(base::invalid_type(Json(std::string(1000, 'a')), "a number"),
              "invalid type: string \"" + std::string(32, 'a') + "...\", expected a number");
}

TEST(StrictJson, may_keep_the_later_value_of_a_key_repeated_in_the_outermost_object_only) {
    // The later value replaces the earlier one whole, even when the type differs, but the key
    // stays before `b`.
    const auto kept = base::parse_json_strict(R"({"a":1,"b":2,"a":{"x":3}})", base::OuterDuplicateKeys::KeepLater);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->dump(), R"({"a":{"x":3},"b":2})");
    // The inner `x` repeats inside the value of `a`, where this mode is as strict as ever; its
    // closing quote is column 15.
    EXPECT_EQ(base::parse_json_strict(R"({"a":{"x":1,"x":2}})", base::OuterDuplicateKeys::KeepLater).error(),
              "duplicate key `x` at line 1 column 15");
    EXPECT_FALSE(base::parse_json_strict(R"({"a":1,"a":2})", base::OuterDuplicateKeys::Refuse));
}

TEST(StrictJson, may_keep_the_later_value_of_a_repeated_key_at_any_depth_and_still_limits_nesting) {
    constexpr auto any_depth = base::OuterDuplicateKeys::KeepLaterAtAnyDepth;
    // The second `a` replaces the first without merging, so `y` is gone. Its own repeated `x` is
    // settled the same way, leaving 4.
    const auto kept = base::parse_json_strict(R"({"a":{"x":1,"y":[{"z":1,"z":2}],"x":2},"a":{"x":3,"x":4}})", any_depth);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->dump(), R"({"a":{"x":4}})");
    // With a single `a`, the repeats inside it show: `x` ends as 2 yet stays before `y`, and `z`
    // ends as 2.
    const auto nested = base::parse_json_strict(R"({"a":{"x":1,"y":[{"z":1,"z":2}],"x":2}})", any_depth);
    ASSERT_TRUE(nested) << nested.error();
    EXPECT_EQ(nested->dump(), R"({"a":{"x":2,"y":[{"z":2}]}})");
    const std::string deep = std::string(base::json_nesting_limit + 1, '[') + std::string(base::json_nesting_limit + 1, ']');
    EXPECT_EQ(base::parse_json_strict(deep, any_depth).error(), "recursion limit exceeded at line 1 column 129");
    EXPECT_FALSE(base::parse_json_strict("\xef\xbb\xbf{}", any_depth));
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
    // Each inner pair starts with a string, so the braces build an object, not an array of arrays.
    // 1180.0 keeps its `.0`, so reading the text back gives a float again.
    Json value = {{"w", 1180.0}, {"t", "中文"}};
    EXPECT_EQ(base::to_json_compact(value), "{\"w\":1180.0,\"t\":\"中文\"}");
}

}  // namespace
