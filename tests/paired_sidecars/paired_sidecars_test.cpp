/*
 * Exercises the stored list of paired sidecars through its read, write and change commands,
 * against a real file in a temporary home. A change reads the file, applies one edit, writes the
 * result and then announces it, and the tests check where a failure stops that chain: a bad file,
 * a refused edit or a failed write sends no event, while a failed event leaves the new file in
 * place. Tests usually seed the file with write_paired_sidecars, which announces nothing, and then
 * compare the returned list, the file and the recorded events.
 */
#include "paired_sidecars/paired_sidecars.hpp"

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/file_size_limit.hpp"
#include "support/home.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace paired_sidecars;
using test_support::mode_of;
using test_support::read_file;
using test_support::write_file;

// Both ids have the form an upsert demands: 36 characters, lower-case hex, dashes in the usual
// places. The refused ids further down are mostly small edits of id_a.
const std::string id_a = "0b5e5e1c-3a0d-4d8e-9f43-7f6a3e2b1c0d";
const std::string id_b = "9c1f2a3b-4d5e-4f60-8a7b-1c2d3e4f5a6b";

// Equal arguments give equal records, so tests rebuild the expected record instead of keeping a
// copy. The values are filled in by position, so the order has to follow the struct's fields; the
// two empty ones are the relay URL and the session time.
PairedSidecar sidecar(std::string id, std::string device, std::string name = "Mac") {
    return PairedSidecar{std::move(id), std::move(name), PairedSidecarRouteType::Relay, "wss://e", std::nullopt,
                         std::move(device), "pk", std::nullopt, "2024-06-01T08:00:00.000Z"};
}

PairedSidecarChange upsert(PairedSidecar record) { return {PairedSidecarChange::Upsert{std::move(record)}}; }

// The same compact form in which recorder stores payloads, so an event can be compared with a list
// as text.
std::string compact(const PairedSidecarsFile& file) { return base::to_json_compact(base::Json(file)); }

class PairedSidecarsFileTest : public testing::Test {
protected:
    // Records the events the commands send; fails them while `emit_error` is set.
    EmitToAll recorder() {
        // The lambda keeps a pointer to the fixture, so it must not outlive the test. A failing
        // call returns before the event is recorded.
        return [this](std::string_view event, const Json& payload) -> std::expected<void, std::string> {
            if (!emit_error.empty()) return std::unexpected(emit_error);
            events.emplace_back(std::string(event), base::to_json_compact(payload));
            return {};
        };
    }

    std::expected<PairedSidecarsFile, std::string> change(const PairedSidecarChange& c) {
        return change_and_emit(c, recorder());
    }

    // Goes back to the file, so it shows what was really saved and not what a command returned.
    PairedSidecarsFile stored() {
        auto current = read_paired_sidecars();
        // The streamed error() is evaluated only when the check fails, which matters because an
        // expected that holds a value has no error to read.
        EXPECT_TRUE(current.has_value()) << current.error();
        return current.value_or(PairedSidecarsFile{});
    }

    // The members after it are built from home, so it has to be declared first; it is also
    // destroyed last.
    test_support::TempDir home;
    test_support::ScopedHome scoped_home{home.path()};
    fs::path data = home / ".kelo";
    fs::path file = data / "desktop-paired-sidecars.json";
    std::vector<std::pair<std::string, std::string>> events;
    // Empty means that sending succeeds.
    std::string emit_error;
};

// A missing file is a normal first start, and reading must not leave even the directory behind.
TEST_F(PairedSidecarsFileTest, reads_an_empty_record_without_a_file_and_creates_nothing) {
    EXPECT_EQ(compact(stored()), R"({"activeId":null,"sidecars":[]})");
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(PairedSidecarsFileTest, a_file_without_active_id_reads_it_as_absent_and_one_without_sidecars_fails) {
    write_file(file, R"({"sidecars":[]})", 0644);
    EXPECT_FALSE(stored().active_id.has_value());
    // Reading alone has narrowed the mode from 0644 to 0600.
    EXPECT_EQ(mode_of(file), 0600u);

    write_file(file, R"({"activeId":"x"})", 0600);
    auto missing = read_paired_sidecars();
    ASSERT_FALSE(missing.has_value());
    // Column 16 is the closing brace, the point at which the field is known to be missing.
    EXPECT_EQ(missing.error(), "failed to parse " + file.string() + ": missing field `sidecars` at line 1 column 16");
}

TEST_F(PairedSidecarsFileTest, read_failures_name_the_path) {
    write_file(file, "{\n  \"sidecars\": [,]\n}", 0600);
    auto damaged = read_paired_sidecars();
    ASSERT_FALSE(damaged.has_value());
    // rfind with start 0 that returns 0 is a test for a prefix.
    EXPECT_EQ(damaged.error().rfind("failed to parse " + file.string() + ": ", 0), 0u);
    EXPECT_NE(damaged.error().find(" at line 2 column "), std::string::npos) << damaged.error();

    // Unknown keys are ignored, but a repeated key is refused even when it is unknown.
    write_file(file, R"({"sidecars":[],"a":1,"a":2})", 0600);
    auto duplicate = read_paired_sidecars();
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_NE(duplicate.error().find("duplicate key `a`"), std::string::npos) << duplicate.error();

    // The file has to go first, since a directory cannot be created over it.
    fs::remove(file);
    fs::create_directories(file);
    auto directory = read_paired_sidecars();
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error(), "failed to read " + file.string() + ": " + file.string() + " is not a regular file");
}

// A plain write checks nothing: ids that are not UUIDs, a repeated record and the active id are
// stored as given. It also sends no event, unlike a change.
TEST_F(PairedSidecarsFileTest, write_stores_the_data_as_sent_in_pretty_form_with_owner_only_modes) {
    PairedSidecarsFile data_sent{"kept-active", {sidecar("not-a-uuid", "d1"), sidecar("not-a-uuid", "d1")}};
    ASSERT_TRUE(write_paired_sidecars(data_sent).has_value());
    EXPECT_EQ(read_file(file), to_file_text(data_sent));
    EXPECT_EQ(stored(), data_sent);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_TRUE(events.empty());
}

// Removing an unknown id leaves the list as it was but still counts as a change, so the file is
// rewritten and the active id is lost.
TEST_F(PairedSidecarsFileTest, any_successful_change_writes_active_id_as_null) {
    ASSERT_TRUE(write_paired_sidecars({"kept-active", {sidecar(id_a, "d1")}}).has_value());
    auto result = change({PairedSidecarChange::Remove{"unknown"}});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(result->active_id.has_value());
    // Offset 4 is the first key: a brace, a line break and two spaces come before it.
    EXPECT_EQ(read_file(file).find("\"activeId\": null,"), 4u);
}

TEST_F(PairedSidecarsFileTest, upsert_appends_a_new_device_and_announces_the_new_list) {
    auto result = change(upsert(sidecar(id_a, "d1")));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->sidecars, std::vector<PairedSidecar>{sidecar(id_a, "d1")});
    EXPECT_EQ(stored(), *result);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "kelo:paired-sidecars-changed");
    EXPECT_EQ(events[0].second, compact(*result));
}

// Records are matched by device id, not by record id. The incoming d1 takes the first slot with
// its new name and relay URL but gets id_a back, so an id that others already hold stays valid.
TEST_F(PairedSidecarsFileTest, upsert_of_a_known_device_replaces_it_in_place_and_keeps_the_stored_id) {
    ASSERT_TRUE(write_paired_sidecars({std::nullopt, {sidecar(id_a, "d1"), sidecar(id_b, "d2")}}).has_value());
    PairedSidecar incoming = sidecar("11111111-2222-4333-8444-555555555555", "d1", "Renamed");
    incoming.relay_url = "https://relay";

    auto result = change(upsert(incoming));

    ASSERT_TRUE(result.has_value()) << result.error();
    PairedSidecar expected = incoming;
    expected.id = id_a;
    EXPECT_EQ(result->sidecars, (std::vector<PairedSidecar>{expected, sidecar(id_b, "d2")}));
    EXPECT_EQ(stored(), *result);
    ASSERT_EQ(events.size(), 1u);
    // The event must carry the stored id too, not the one that was sent in.
    EXPECT_NE(events[0].second.find(id_a), std::string::npos);
    EXPECT_EQ(events[0].second.find("11111111-"), std::string::npos);
}

struct BadIdCase {
    const char* name;
    std::string id;
};

class UpsertRefusesId : public PairedSidecarsFileTest, public testing::WithParamInterface<BadIdCase> {};

// Device d1 is already stored, so the incoming id would be dropped anyway; it is checked all the
// same. Comparing the whole text also catches a rewrite that did nothing but clear the active id.
TEST_P(UpsertRefusesId, and_writes_and_announces_nothing) {
    ASSERT_TRUE(write_paired_sidecars({"active", {sidecar(id_a, "d1")}}).has_value());
    const std::string before = read_file(file);
    auto result = change(upsert(sidecar(GetParam().id, "d1")));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Invalid remote sidecar ID");
    EXPECT_EQ(read_file(file), before);
    EXPECT_TRUE(events.empty());
}

// Dropping the first character leaves 35 and adding one makes 37. The moved dash keeps the length
// at 36, so only a check of positions finds it, and the last digit g fails only the hex check.
INSTANTIATE_TEST_SUITE_P(Ids, UpsertRefusesId,
                         testing::Values(BadIdCase{"uppercase", "0B5E5E1C-3A0D-4D8E-9F43-7F6A3E2B1C0D"},
                                         BadIdCase{"length_35", id_a.substr(1)},
                                         BadIdCase{"length_37", id_a + "0"},
                                         BadIdCase{"dash_moved", "0b5e5e1c3-a0d-4d8e-9f43-7f6a3e2b1c0d"},
                                         BadIdCase{"not_hex", "0b5e5e1c-3a0d-4d8e-9f43-7f6a3e2b1c0g"},
                                         BadIdCase{"empty", ""}),
                         test_support::case_name);

// The no-break space is trimmed along with the ordinary space and the line break, so trimming goes
// beyond ASCII. The space inside the name stays.
TEST_F(PairedSidecarsFileTest, rename_stores_the_trimmed_name) {
    ASSERT_TRUE(write_paired_sidecars({std::nullopt, {sidecar(id_a, "d1")}}).has_value());
    auto result = change({PairedSidecarChange::Rename{id_a, "\u00a0 Living room \n"}});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(stored().sidecars.at(0).name, "Living room");
}

struct RefusedChangeCase {
    const char* name;
    PairedSidecarChange change;
    std::string message;
};

class ChangeRefused : public PairedSidecarsFileTest, public testing::WithParamInterface<RefusedChangeCase> {};

TEST_P(ChangeRefused, leaves_the_file_untouched_and_sends_no_event) {
    ASSERT_TRUE(write_paired_sidecars({"active", {sidecar(id_a, "d1")}}).has_value());
    const std::string before = read_file(file);
    auto result = change(GetParam().change);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GetParam().message);
    EXPECT_EQ(read_file(file), before);
    EXPECT_TRUE(events.empty());
}

// The blank name with an unknown id breaks two rules and reports the name, which fixes the order:
// the name is checked before the record is looked up.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeRefused,
    testing::Values(
        RefusedChangeCase{"rename_to_spaces", {PairedSidecarChange::Rename{id_a, "   "}}, "Device name is required"},
        RefusedChangeCase{"rename_blank_unknown_id", {PairedSidecarChange::Rename{"nobody", "\t"}},
                          "Device name is required"},
        RefusedChangeCase{"rename_unknown_id", {PairedSidecarChange::Rename{"nobody", "x"}}, "Remote sidecar not found"},
        RefusedChangeCase{"touch_unknown_id", {PairedSidecarChange::Touch{"nobody", "t"}}, "Remote sidecar not found"}),
    test_support::case_name);

// Both records with id_a go, though their devices differ, and that makes one event, not two. The
// id "c" shows that stored ids need not be UUIDs.
TEST_F(PairedSidecarsFileTest, remove_deletes_every_record_with_the_id_and_keeps_the_order) {
    ASSERT_TRUE(write_paired_sidecars({std::nullopt,
                                       {sidecar(id_a, "d1"), sidecar(id_b, "d2"), sidecar(id_a, "d3"),
                                        sidecar("c", "d4")}})
                    .has_value());
    auto result = change({PairedSidecarChange::Remove{id_a}});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->sidecars, (std::vector<PairedSidecar>{sidecar(id_b, "d2"), sidecar("c", "d4")}));
    EXPECT_EQ(events.size(), 1u);
}

// Even with nothing to remove, the change creates the directory and the file and announces the
// empty list.
TEST_F(PairedSidecarsFileTest, removing_an_unknown_id_from_no_file_writes_the_empty_file_and_announces_it) {
    auto result = change({PairedSidecarChange::Remove{"nobody"}});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(read_file(file), "{\n  \"activeId\": null,\n  \"sidecars\": []\n}");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, R"({"activeId":null,"sidecars":[]})");
}

// The time is stored as text and never parsed.
TEST_F(PairedSidecarsFileTest, touch_sets_the_session_time_unchanged) {
    ASSERT_TRUE(write_paired_sidecars({std::nullopt, {sidecar(id_a, "d1")}}).has_value());
    auto result = change({PairedSidecarChange::Touch{id_a, "not even a time"}});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(stored().sidecars.at(0).session_key_established_at, "not even a time");
}

// Reading normalises the record and the next change saves that form: "v" and "note" disappear, the
// object form of the route type becomes plain text and the null relay URL is left out. The new
// session time goes before "pairedAt", where the field order puts it.
TEST_F(PairedSidecarsFileTest, extra_members_in_the_file_are_dropped_by_the_next_change) {
    write_file(file,
               R"({"activeId":null,"v":2,"sidecars":[{"id":"a","name":"n","routeType":{"relay":null},"endpoint":"e",)"
               R"("sidecarDeviceId":"d","sidecarContentPubKey":"k","pairedAt":"p","note":"x","relayUrl":null}]})",
               0600);
    ASSERT_TRUE(change({PairedSidecarChange::Touch{"a", "t"}}).has_value());
    EXPECT_EQ(read_file(file),
              "{\n  \"activeId\": null,\n  \"sidecars\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"n\",\n"
              "      \"routeType\": \"relay\",\n      \"endpoint\": \"e\",\n      \"sidecarDeviceId\": \"d\",\n"
              "      \"sidecarContentPubKey\": \"k\",\n      \"sessionKeyEstablishedAt\": \"t\",\n"
              "      \"pairedAt\": \"p\"\n    }\n  ]\n}");
}

// A damaged file is not taken for an empty one; doing so would overwrite the user's list with a
// fresh one.
TEST_F(PairedSidecarsFileTest, a_damaged_file_fails_the_change_and_stays) {
    write_file(file, "[", 0600);
    auto result = change({PairedSidecarChange::Remove{"x"}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().rfind("failed to parse " + file.string() + ": ", 0), 0u) << result.error();
    EXPECT_EQ(read_file(file), "[");
    EXPECT_TRUE(events.empty());
}

// The file is written before the event is sent, and a failed event does not undo it. A caller that
// sees this error must not assume that the list is unchanged.
TEST_F(PairedSidecarsFileTest, a_failed_event_is_reported_although_the_file_is_written) {
    emit_error = "window gone";
    auto result = change(upsert(sidecar(id_a, "d1")));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "window gone");
    EXPECT_EQ(stored().sidecars.size(), 1u);
}

TEST_F(PairedSidecarsFileTest, a_failed_write_names_the_path_keeps_the_old_file_and_sends_nothing) {
    ASSERT_TRUE(write_paired_sidecars({std::nullopt, {sidecar(id_a, "d1")}}).has_value());
    const std::string before = read_file(file);
    std::expected<PairedSidecarsFile, std::string> result;
    {
        // The 5000 character name alone exceeds the 4096 byte limit, so the write is bound to
        // fail. The inner block ends the limiter's life before the checks run.
        test_support::FileSizeLimit limit(4096);
        result = change(upsert(sidecar(id_b, "d2", std::string(5000, 'n'))));
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "failed to write " + file.string() + ": File too large (os error 27)");
    EXPECT_EQ(read_file(file), before);
    EXPECT_TRUE(events.empty());
}

// Each change reads, edits and rewrites the whole file. Were two of them to overlap, the later
// write would drop the other's record and the total would fall short of 30.
TEST_F(PairedSidecarsFileTest, concurrent_changes_never_lose_an_update) {
    constexpr int per_thread = 15;
    auto add_devices = [](char prefix) {
        for (int i = 0; i < per_thread; ++i) {
            // 36 characters and the terminating zero. The prefixes a and b are hex digits, so the
            // ids pass the check.
            char id[37];
            std::snprintf(id, sizeof id, "%c0000000-0000-4000-8000-%012d", prefix, i);
            // Device ids such as a0 and b14 never repeat, so no upsert replaces another. The
            // emitter does nothing because the fixture's event list has no lock.
            auto result = change_and_emit(upsert(sidecar(id, std::string(1, prefix) + std::to_string(i))),
                                                [](std::string_view, const Json&) -> std::expected<void, std::string> {
                                                    return {};
                                                });
            ASSERT_TRUE(result.has_value()) << result.error();
        }
    };
    std::thread first(add_devices, 'a');
    std::thread second(add_devices, 'b');
    first.join();
    second.join();
    EXPECT_EQ(stored().sidecars.size(), 2u * per_thread);
}

// Leaves out the fixture, which would set a home. The three outcomes come back joined as one text.
TEST(PairedSidecarsWithoutHome, every_command_fails_with_no_home_dir) {
    const std::string text = test_support::run_without_home([] {
        auto read = read_paired_sidecars();
        auto written = write_paired_sidecars({});
        auto changed = change_and_emit({PairedSidecarChange::Remove{"x"}},
                                             [](std::string_view, const Json&) -> std::expected<void, std::string> {
                                                 // If the change got as far as sending, its part of
                                                 // the text would read "sent".
                                                 return std::unexpected(std::string("sent"));
                                             });
        return (read ? std::string("ok") : read.error()) + "|" + (written ? "ok" : written.error()) + "|" +
               (changed ? "ok" : changed.error());
    });
    EXPECT_EQ(text, "no home dir|no home dir|no home dir");
}

}  // namespace
