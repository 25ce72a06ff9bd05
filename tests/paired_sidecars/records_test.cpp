/*
 * Checks how the paired sidecar records and the change requests are read from JSON and written
 * back, without touching a file. Reading is lenient about form: records may be objects or
 * positional arrays, unknown keys are skipped and a null optional counts as absent. Writing has
 * one form only, objects with keys in a set order. Refusals are compared word for word, first for
 * the stored file, whose errors carry a line and column, and then for changes, whose errors do
 * not.
 */
#include "paired_sidecars/records.hpp"

#include <string>

#include <gtest/gtest.h>

#include "paired_sidecars/paired_sidecars.hpp"
#include "support/case_name.hpp"

namespace {

using base::Json;
using namespace paired_sidecars;

// On a syntax error the check fails and the caller goes on with a null value, so the test also
// fails in the reader it feeds.
Json parse(std::string_view text) {
    auto value = base::parse_json_strict(text);
    EXPECT_TRUE(value.has_value()) << value.error();
    return value.value_or(Json());
}

// Has the two optional fields filled in, so that none of the nine is left out when the record is
// written back.
const char* const full_sidecar = R"({
    "id": "0b5e5e1c-3a0d-4d8e-9f43-7f6a3e2b1c0d",
    "name": "Studio Mac",
    "routeType": "relay",
    "endpoint": "wss://relay.example/abc",
    "relayUrl": "https://relay.example",
    "sidecarDeviceId": "device-1",
    "sidecarContentPubKey": "pk-1",
    "sessionKeyEstablishedAt": "2024-06-10T12:00:00.000Z",
    "pairedAt": "2024-06-01T08:00:00.000Z"
})";

TEST(PairedSidecarRecords, reads_an_object_record_and_writes_it_back_with_keys_in_declared_order) {
    auto sidecar = PairedSidecar::from_json(parse(full_sidecar));
    ASSERT_TRUE(sidecar.has_value()) << sidecar.error();
    EXPECT_EQ(sidecar->route_type, PairedSidecarRouteType::Relay);
    EXPECT_EQ(sidecar->relay_url, "https://relay.example");
    // Compared as text because the order of the keys is part of what is promised; comparing parsed
    // values need not notice a change of order.
    EXPECT_EQ(base::to_json_compact(base::Json(*sidecar)),
              R"({"id":"0b5e5e1c-3a0d-4d8e-9f43-7f6a3e2b1c0d","name":"Studio Mac","routeType":"relay",)"
              R"("endpoint":"wss://relay.example/abc","relayUrl":"https://relay.example","sidecarDeviceId":"device-1",)"
              R"("sidecarContentPubKey":"pk-1","sessionKeyEstablishedAt":"2024-06-10T12:00:00.000Z",)"
              R"("pairedAt":"2024-06-01T08:00:00.000Z"})");
}

// In array form a field is known by its place alone: the file has two places and a record nine,
// and an absent optional needs a null to hold its place. A route type may also be an object with
// its name as the single key and null as the value. The output shows that neither form survives
// writing.
TEST(PairedSidecarRecords, accepts_positional_arrays_and_unit_variant_objects) {
    auto file = PairedSidecarsFile::from_json(parse(R"([
        "active",
        [["id-1", "Name", {"tunnel": null}, "ep", null, "dev", "pk", null, "when"]]
    ])"));
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->active_id, "active");
    ASSERT_EQ(file->sidecars.size(), 1u);
    const PairedSidecar& sidecar = file->sidecars[0];
    EXPECT_EQ(sidecar.route_type, PairedSidecarRouteType::Tunnel);
    EXPECT_FALSE(sidecar.relay_url.has_value());
    EXPECT_FALSE(sidecar.session_key_established_at.has_value());
    EXPECT_EQ(base::to_json_compact(base::Json(*file)),
              R"({"activeId":"active","sidecars":[{"id":"id-1","name":"Name","routeType":"tunnel","endpoint":"ep",)"
              R"("sidecarDeviceId":"dev","sidecarContentPubKey":"pk","pairedAt":"when"}]})");
}

// Absent optionals are written in two ways: the file's active id as null, a record's relay URL and
// session time not at all.
TEST(PairedSidecarRecords, ignores_unknown_keys_at_every_level_and_reads_null_optionals_as_absent) {
    auto file = PairedSidecarsFile::from_json(parse(R"({
        "extra": {"deep": [1]},
        "activeId": null,
        "sidecars": [{"id": "a", "name": "n", "routeType": "tailscale", "endpoint": "e", "relayUrl": null,
                      "sidecarDeviceId": "d", "sidecarContentPubKey": "k", "pairedAt": "p", "color": "red",
                      "sessionKeyEstablishedAt": null}]
    })"));
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_FALSE(file->active_id.has_value());
    EXPECT_EQ(base::to_json_compact(base::Json(*file)),
              R"({"activeId":null,"sidecars":[{"id":"a","name":"n","routeType":"tailscale","endpoint":"e",)"
              R"("sidecarDeviceId":"d","sidecarContentPubKey":"k","pairedAt":"p"}]})");
}

// Shared by the two suites of refusals below; the name only labels the case.
struct RefusedCase {
    const char* name;
    const char* json;
    const char* message;
};

class RefusedFile : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFile, names_what_is_wrong_and_where) {
    // Decodes from text rather than from a parsed value, since the line and column in the messages
    // need the original text.
    auto file = base::decode_json_text(GetParam().json, PairedSidecarsFile::from_json);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), GetParam().message);
}

// Missing fields and wrong lengths are reported at the closing bracket: {"activeId":null} has 17
// characters and the message names column 17. A scalar of the wrong type is reported at its last
// character, so true after {"activeId": ends at column 16, while an unexpected object is reported
// at its opening brace. [[]] is refused for its length although its one element is no valid active
// id, so the length is checked before the elements. An optional field may be missing from an
// object but not from an array.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFile,
    testing::Values(
        RefusedCase{"sidecars_missing", R"({"activeId":null})", "missing field `sidecars` at line 1 column 17"},
        RefusedCase{"required_field_missing",
                    R"({"sidecars":[{"id":"a","name":"n","routeType":"relay","endpoint":"e","sidecarDeviceId":"d","sidecarContentPubKey":"k"}]})",
                    "missing field `pairedAt` at line 1 column 118"},
        RefusedCase{"route_type_capitalised", R"({"sidecars":[["a","n","Relay","e",null,"d","k",null,"p"]]})",
                    "unknown variant `Relay`, expected one of `relay`, `tailscale`, `tunnel` at line 1 column 29"},
        RefusedCase{"route_type_object_with_value", R"({"sidecars":[["a","n",{"relay":1},"e",null,"d","k",null,"p"]]})",
                    "invalid type: integer `1`, expected unit variant at line 1 column 32"},
        RefusedCase{"route_type_object_with_two_members",
                    R"({"sidecars":[["a","n",{"relay":null,"tunnel":null},"e",null,"d","k",null,"p"]]})",
                    "invalid type: map, expected a route type name at line 1 column 23"},
        RefusedCase{"sidecar_array_too_short", R"({"sidecars":[["a","n","relay","e","d","k","p"]]})",
                    "invalid length 7, expected struct PairedSidecar with 9 elements at line 1 column 46"},
        RefusedCase{"file_array_too_long", R"([null,[],1])",
                    "invalid length 3, expected struct PairedSidecarsFile with 2 elements at line 1 column 11"},
        RefusedCase{"optional_field_missing_from_array", R"([[]])",
                    "invalid length 1, expected struct PairedSidecarsFile with 2 elements at line 1 column 4"},
        RefusedCase{"name_not_text", R"({"sidecars":[["a",5,"relay","e",null,"d","k",null,"p"]]})",
                    "invalid type: integer `5`, expected a string at line 1 column 19"},
        RefusedCase{"active_id_not_text", R"({"activeId":true,"sidecars":[]})",
                    "invalid type: boolean `true`, expected a string at line 1 column 16"},
        RefusedCase{"sidecars_not_list", R"({"sidecars":{}})", "invalid type: map, expected a sequence at line 1 column 13"},
        RefusedCase{"file_not_record", R"("text")", "invalid type: string \"text\", expected struct PairedSidecarsFile at line 1 column 6"}),
    test_support::case_name);

// Works on values that are already parsed, so these messages carry no position.
class RefusedChange : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedChange, names_what_is_wrong) {
    auto change = PairedSidecarChange::from_json(parse(GetParam().json));
    ASSERT_FALSE(change.has_value());
    EXPECT_EQ(change.error(), GetParam().message);
}

// The tag is needed first: without it the message names `type`, not a field of some variant. After
// that the variant's own fields are demanded, such as `at` for touch. Unlike the records, a change
// has no positional form, so an array is refused as a whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedChange,
    testing::Values(RefusedCase{"type_missing", R"({"id":"a"})", "missing field `type`"},
                    RefusedCase{"type_unknown", R"({"type":"delete","id":"a"})",
                                "unknown variant `delete`, expected one of `upsert`, `rename`, `remove`, `touch`"},
                    RefusedCase{"type_not_text", R"({"type":1})", "invalid type: integer `1`, expected a string"},
                    RefusedCase{"upsert_without_sidecar", R"({"type":"upsert"})", "missing field `sidecar`"},
                    RefusedCase{"rename_without_name", R"({"type":"rename","id":"a"})", "missing field `name`"},
                    RefusedCase{"touch_without_at", R"({"type":"touch","id":"a"})", "missing field `at`"},
                    RefusedCase{"not_an_object", R"(["remove","a"])",
                                "invalid type: sequence, expected internally tagged enum PairedSidecarChange"}),
    test_support::case_name);

// The tag may stand anywhere in the object, here after "name", and the unknown "x" is skipped.
TEST(PairedSidecarChanges, read_each_variant_with_its_fields_beside_the_tag) {
    auto rename = PairedSidecarChange::from_json(parse(R"({"name":" New ","type":"rename","id":"a","x":1})"));
    ASSERT_TRUE(rename.has_value()) << rename.error();
    // std::get throws if another variant was read, so a wrong choice fails the test here.
    const auto& fields = std::get<PairedSidecarChange::Rename>(rename->value);
    EXPECT_EQ(fields.id, "a");
    // The spaces are still there: reading leaves the name alone, and it is trimmed only when the
    // change is applied.
    EXPECT_EQ(fields.name, " New ");

    auto touch = PairedSidecarChange::from_json(parse(R"({"type":"touch","id":"a","at":"now"})"));
    ASSERT_TRUE(touch.has_value()) << touch.error();
    EXPECT_EQ(std::get<PairedSidecarChange::Touch>(touch->value).at, "now");

    // The sidecar inside may use the array form although the change itself may not. Its id "i" is
    // accepted here; the check of the id's form comes when the upsert is applied.
    auto upsert = PairedSidecarChange::from_json(
        parse(R"({"type":"upsert","sidecar":["i","n","relay","e",null,"d","k",null,"p"]})"));
    ASSERT_TRUE(upsert.has_value()) << upsert.error();
    EXPECT_EQ(std::get<PairedSidecarChange::Upsert>(upsert->value).sidecar.sidecar_device_id, "d");

    auto remove = PairedSidecarChange::from_json(parse(R"({"type":"remove","id":"a"})"));
    ASSERT_TRUE(remove.has_value()) << remove.error();
    EXPECT_EQ(std::get<PairedSidecarChange::Remove>(remove->value).id, "a");
}

// The empty list stays on one line as [], and the text ends at the brace. The compact form of the
// same record has no spaces or line breaks.
TEST(PairedSidecarsFileText, an_empty_list_is_exactly_four_lines_without_a_final_newline) {
    EXPECT_EQ(to_file_text(PairedSidecarsFile{}), "{\n  \"activeId\": null,\n  \"sidecars\": []\n}");
    EXPECT_EQ(base::to_json_compact(base::Json(PairedSidecarsFile{})), R"({"activeId":null,"sidecars":[]})");
}

TEST(PairedSidecarsFileText, nests_records_by_two_spaces_and_keeps_non_ascii_text_as_utf8) {
    PairedSidecarsFile file;
    file.active_id = "x";
    file.sidecars.push_back(PairedSidecar{"i", "Büro \"Mac\"", PairedSidecarRouteType::Tailscale, "e", "r", "d", "k",
                                          std::nullopt, "p"});
    EXPECT_EQ(to_file_text(file),
              "{\n"
              "  \"activeId\": \"x\",\n"
              "  \"sidecars\": [\n"
              "    {\n"
              "      \"id\": \"i\",\n"
              "      \"name\": \"Büro \\\"Mac\\\"\",\n"
              "      \"routeType\": \"tailscale\",\n"
              "      \"endpoint\": \"e\",\n"
              "      \"relayUrl\": \"r\",\n"
              "      \"sidecarDeviceId\": \"d\",\n"
              "      \"sidecarContentPubKey\": \"k\",\n"
              "      \"pairedAt\": \"p\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

}  // namespace
