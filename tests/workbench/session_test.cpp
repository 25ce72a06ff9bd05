// The window session on real files in a temporary home directory.

#include "workbench/session.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/home.hpp"
#include "support/temp_dir.hpp"

namespace workbench::session {
namespace {

using test_support::read_file;
using test_support::write_file;

const std::string uuid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
const std::string other_uuid = "ffffffff-0000-1111-2222-333333333333";
// Four different numbers, so that two members swapped on the way to the file would show.
const Geometry geometry{120, 80, 1180, 780};

// Gives each test a fresh home directory, so that WindowSession::load() and the checks on file()
// meet at the same path and no test sees another's session.
class SessionFile : public ::testing::Test {
protected:
    std::filesystem::path file() const { return home / ".kelo" / "workbench-windows.json"; }

    // Loads the session with `content` in the file (or none), capturing what it logs.
    WindowSession load(std::optional<std::string> content = std::nullopt) {
        // No content leaves the file absent, which is a normal first start. An empty string writes
        // a file of zero bytes, which counts as invalid.
        if (content) write_file(file(), *content, 0600);
        ::testing::internal::CaptureStderr();
        // The capture spans the load alone. A test that expects a message from a later call has to
        // capture it itself, as the one on failed writes does.
        auto session = WindowSession::load();
        logged = ::testing::internal::GetCapturedStderr();
        return session;
    }

    // Has to be declared before scoped_home, whose initializer reads its path. Destruction runs in
    // reverse, so the directory outlives scoped_home.
    test_support::TempDir home;
    test_support::ScopedHome scoped_home{home.path()};
    std::string logged;
};

TEST_F(SessionFile, without_a_file_the_session_is_empty_and_the_first_window_creates_the_file) {
    auto session = load();
    EXPECT_EQ(logged, "");
    EXPECT_EQ(session.path(), file());
    EXPECT_TRUE(session.snapshot().windows.empty());

    session.opened("w1", geometry);
    EXPECT_EQ(read_file(file()), R"({"w1":{"x":120,"y":80,"width":1180,"height":780}})");
    // The session holds its file and the directory above it to owner-only access, and creates the
    // directory when it is missing.
    EXPECT_EQ(test_support::mode_of(file()), 0600u);
    EXPECT_EQ(test_support::mode_of(file().parent_path()), 0700u);
}

// The windows are opened in the order remote, b, a, so the order in the file comes from sorting
// the keys. A window without a geometry is written as null.
TEST_F(SessionFile, the_file_is_compact_json_in_ascending_key_order) {
    auto session = load();
    session.opened("remote:" + uuid, std::nullopt);
    session.opened("b", std::nullopt);
    session.opened("a", geometry);
    EXPECT_EQ(read_file(file()),
              R"({"a":{"x":120,"y":80,"width":1180,"height":780},"b":null,"remote:)" + uuid + R"(":null})");
}

struct BadFile {
    std::string name;
    std::string content;
};

void PrintTo(const BadFile& c, std::ostream* out) { *out << c.name; }

// SessionFile is a plain fixture without a parameter, so the parameter comes in through
// WithParamInterface.
class BadFiles : public SessionFile, public ::testing::WithParamInterface<BadFile> {};

// A fault anywhere discards the whole content: the row with trailing text holds a valid entry for
// "w1" that is lost too. Loading leaves the file untouched, so the old text can still be looked at
// until the next change overwrites it.
TEST_P(BadFiles, load_as_an_empty_session_and_stay_until_the_next_change) {
    auto session = load(GetParam().content);
    EXPECT_TRUE(session.snapshot().windows.empty());
    EXPECT_TRUE(logged.starts_with("[workbench] invalid window session: ")) << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
    EXPECT_EQ(read_file(file()), GetParam().content);
    session.opened("w1", std::nullopt);
    EXPECT_EQ(read_file(file()), R"({"w1":null})");
}

// An array has to hold exactly four whole numbers, and 2147483648 is one more than a signed 32-bit
// x can hold. A geometry member given twice is refused even when both values agree, unlike a
// window key given twice, which a later test accepts.
INSTANTIATE_TEST_SUITE_P(
    WindowSession, BadFiles,
    ::testing::Values(BadFile{"empty_array", "[]"}, BadFile{"lone_brace", "{"},
                      BadFile{"geometry_with_x_alone", R"({"w1":{"x":1}})"},
                      BadFile{"geometry_with_a_repeated_member", R"({"w1":{"x":1,"x":1,"y":2,"width":3,"height":4}})"},
                      BadFile{"array_of_three", R"({"w1":[1,2,3]})"},
                      BadFile{"fractional_value", R"({"w1":[1,2,3.5,4]})"},
                      BadFile{"negative_width", R"({"w1":[1,2,-3,4]})"},
                      BadFile{"x_beyond_i32", R"({"w1":[2147483648,2,3,4]})"},
                      BadFile{"value_of_another_type", R"({"w1":"x"})"},
                      BadFile{"trailing_text", R"({"w1":null} x)"},
                      BadFile{"empty_file", ""}),
    test_support::case_name);

// A path that exists but cannot be read as a file gets another message than bad content, while an
// absent one is not reported at all.
TEST_F(SessionFile, an_unreadable_file_is_reported_and_the_session_starts_empty) {
    std::filesystem::create_directories(file());  // a directory where the file should be
    auto session = load();
    EXPECT_TRUE(logged.starts_with("[workbench] could not read window session: ")) << logged;
    EXPECT_NE(logged.find("is not a regular file"), std::string::npos) << logged;
    EXPECT_TRUE(session.snapshot().windows.empty());
}

// A key that is no valid target costs its own entry and not the whole session, so "w1" survives
// beside two refused keys.
TEST_F(SessionFile, keys_that_name_no_window_are_dropped_silently_and_vanish_at_the_next_write) {
    auto session = load(R"({"Space":null,"remote:0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D":null,"w1":null})");
    EXPECT_EQ(logged, "");
    EXPECT_EQ(session.snapshot().windows, (Windows{{"w1", std::nullopt}}));
    session.opened("w2", std::nullopt);
    EXPECT_EQ(read_file(file()), R"({"w1":null,"w2":null})");
}

TEST_F(SessionFile, a_geometry_given_as_an_array_is_written_back_as_an_object) {
    auto session = load(R"({"w1":[10,20,800,600]})");
    EXPECT_EQ(logged, "");
    EXPECT_EQ(session.snapshot().windows.at("w1"), (Geometry{10, 20, 800, 600}));
    // An empty snapshot changes no geometry but still writes, which shows how the loaded entries
    // are stored.
    session.save_geometry_snapshot({});
    EXPECT_EQ(read_file(file()), R"({"w1":{"x":10,"y":20,"width":800,"height":600}})");
}

// The first "w1" gives 1, 2, 3, 4 and the second replaces it with 5, 6, 7, 8. The unknown member
// "extra" is ignored and is gone from the written file.
TEST_F(SessionFile, a_key_that_stands_twice_keeps_its_later_value) {
    auto session = load(R"({"w1":[1,2,3,4],"w2":null,"w1":{"x":5,"y":6,"width":7,"height":8,"extra":true}})");
    EXPECT_EQ(logged, "");
    EXPECT_EQ(session.snapshot().windows.at("w1"), (Geometry{5, 6, 7, 8}));
    session.save_geometry_snapshot({});
    EXPECT_EQ(read_file(file()), R"({"w1":{"x":5,"y":6,"width":7,"height":8},"w2":null})");
}

TEST_F(SessionFile, opening_a_recorded_window_keeps_its_geometry_and_still_rewrites_the_file) {
    auto session = load(R"({"w1":[1,2,3,4]})");
    // This text marks whether a write took place. It is gone after opened(), so the session wrote
    // from memory without reading the file again, and the recorded 1, 2, 3, 4 won over the
    // geometry passed in.
    write_file(file(), "changed elsewhere", 0600);
    session.opened("w1", geometry);
    EXPECT_EQ(read_file(file()), R"({"w1":{"x":1,"y":2,"width":3,"height":4}})");
}

TEST_F(SessionFile, closing_a_window_that_is_not_recorded_writes_nothing) {
    auto session = load(R"({"w1":null})");
    write_file(file(), "changed elsewhere", 0600);
    session.closed("w2");
    EXPECT_EQ(read_file(file()), "changed elsewhere");
    session.closed("w1");
    // Closing the last window leaves an empty object and does not delete the file.
    EXPECT_EQ(read_file(file()), "{}");
}

// With "a" alone available, "b" is removed from the session and the file, "a" is returned and
// stays recorded, and the remote key is left for the other take method.
TEST_F(SessionFile, local_candidates_are_handed_out_once_and_unavailable_ones_are_pruned) {
    auto session = load(R"({"a":[1,2,3,4],"b":null,"remote:)" + uuid + R"(":null})");
    EXPECT_TRUE(session.should_restore("b"));
    EXPECT_EQ(session.take_restore_candidates({"a"}), (Windows{{"a", Geometry{1, 2, 3, 4}}}));
    EXPECT_EQ(read_file(file()), R"({"a":{"x":1,"y":2,"width":3,"height":4},"remote:)" + uuid + R"(":null})");
    // The first call used up the one restore of local windows, so nothing is returned although "a"
    // is still recorded.
    EXPECT_TRUE(session.take_restore_candidates({"a", "b"}).empty());
    EXPECT_FALSE(session.should_restore("b"));
    EXPECT_TRUE(session.should_restore("a"));
}

// An empty list means that no workbench exists, not that the list is unknown. A caller that passes
// it before its list is loaded loses the recorded local windows.
TEST_F(SessionFile, an_empty_list_of_available_ids_removes_every_local_window) {
    auto session = load(R"({"a":null,"remote:)" + uuid + R"(":null})");
    EXPECT_TRUE(session.take_restore_candidates({}).empty());
    EXPECT_EQ(read_file(file()), R"({"remote:)" + uuid + R"(":null})");
}

// The sidecar id inside the key decides, so the sidecar's own window and its workbench "w1" are
// kept together. Of four entries the one of the other sidecar goes, and the local "a" is among the
// three that stay.
TEST_F(SessionFile, remote_candidates_keep_only_windows_of_paired_sidecars) {
    auto session = load(R"({"a":null,"remote:)" + uuid + R"(":null,"remote:)" + uuid + R"(:w1":[1,2,3,4],"remote:)" +
                        other_uuid + R"(":null})");
    EXPECT_EQ(session.take_remote_restore_candidates({uuid}),
              (Windows{{"remote:" + uuid, std::nullopt}, {"remote:" + uuid + ":w1", Geometry{1, 2, 3, 4}}}));
    EXPECT_EQ(session.snapshot().windows.size(), 3u);
    EXPECT_FALSE(session.snapshot().windows.contains("remote:" + other_uuid));
    EXPECT_TRUE(session.take_remote_restore_candidates({uuid, other_uuid}).empty());
}

TEST_F(SessionFile, no_paired_sidecars_remove_every_remote_window_and_keep_local_ones) {
    auto session = load(R"({"a":null,"remote:)" + uuid + R"(":null,"remote:)" + uuid + R"(:w1":null})");
    EXPECT_TRUE(session.take_remote_restore_candidates({}).empty());
    EXPECT_EQ(read_file(file()), R"({"a":null})");
}

// Windows that close while the application ends must stay recorded, or the next start would have
// nothing to reopen. After begin_shutdown() opened() and closed() therefore change nothing, and
// both take methods return nothing.
TEST_F(SessionFile, shutdown_freezes_the_windows_but_not_their_geometry) {
    auto session = load(R"({"a":null,"b":null,"remote:)" + uuid + R"(":null})");
    session.begin_shutdown();
    EXPECT_TRUE(session.is_exiting());
    const std::string before = read_file(file());
    session.opened("c", geometry);
    session.closed("a");
    EXPECT_FALSE(session.should_restore("a"));
    EXPECT_TRUE(session.take_restore_candidates({"a"}).empty());
    EXPECT_TRUE(session.take_remote_restore_candidates({uuid}).empty());
    EXPECT_EQ(read_file(file()), before);
    const Session state = session.snapshot();
    // The refused calls did not use up the restores: both flags are still set.
    EXPECT_TRUE(state.workbench_restore_pending);
    EXPECT_TRUE(state.remote_restore_pending);

    // Geometry is updated for recorded windows alone: "a" gets the new one, and "c" is not added
    // because its opening was refused.
    session.save_geometry_snapshot({{"a", geometry}, {"c", geometry}});
    EXPECT_EQ(read_file(file()),
              R"({"a":{"x":120,"y":80,"width":1180,"height":780},"b":null,"remote:)" + uuid + R"(":null})");
}

TEST_F(SessionFile, a_failed_write_is_logged_and_the_state_kept) {
    auto session = load();
    std::filesystem::remove_all(home / ".kelo");
    // A regular file in place of the directory makes the write fail whatever rights the test runs
    // with.
    write_file(home / ".kelo", "a file where the directory should be");
    ::testing::internal::CaptureStderr();
    session.opened("w1", std::nullopt);
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(line.starts_with("[workbench] could not save window session: ")) << line;
    // The window counts as recorded in memory even though the file could not be written.
    EXPECT_TRUE(session.should_restore("w1"));
}

// Uses TEST and not the fixture, which would set a home directory. Both findings are packed into
// one string because they are made inside the callback and checked outside it.
TEST(WindowSession, without_a_home_directory_the_session_lives_in_memory) {
    const std::string result = test_support::run_without_home([] {
        auto session = WindowSession::load();
        session.opened("w1", std::nullopt);
        return std::string(session.path() ? "path" : "no path") + (session.should_restore("w1") ? " w1" : "");
    });
    EXPECT_EQ(result, "no path w1");
}

}  // namespace
}  // namespace workbench::session
