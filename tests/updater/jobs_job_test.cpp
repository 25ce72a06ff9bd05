/*
 * Checks how an update job becomes JSON text, is read back, and is settled when the program starts
 * with a job left on disk. The first tests stay in memory: job_in() gives a job, single fields are
 * altered, and the text is compared or read back. The file tests put text at job_path(), call
 * load_job() with the running version and the fixture's clock, and then look at the returned job,
 * the bytes left in the file and the access modes. A successful load also writes, so job and file
 * have to agree. The last tests derive the file's place from KELO_HOME_DIR and the home directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/paths.hpp"
#include "jobs_fixture.hpp"
#include "support/case_name.hpp"
#include "support/file_size_limit.hpp"
#include "support/home.hpp"
#include "support/temp_dir.hpp"
#include "updater/jobs/job.hpp"

namespace {

using namespace jobs_test;
using updater_test::PrintTo;  // cases print as their names
using test_support::mode_of;
using test_support::read_file;
using test_support::write_file;
using updater::jobs::job_from_text;
using updater::jobs::load_job;
using updater::jobs::save_job;
using updater::jobs::to_text;


// ---- The JSON form ----

TEST(JobRecord, is_written_compact_with_every_key_in_field_order) {
    // With from and error both set, all twelve keys appear: from stands between channel and
    // version, and error comes last. Comparing the whole string pins order, spelling and the lack
    // of spaces at once.
    UpdateJob job = job_in(Phase::Failed);
    job.from = "/Volumes/updates";
    job.received = 10;
    job.total = 20;
    job.error = "update_not_available";
    EXPECT_EQ(to_text(job),
              R"({"id":"job-1","channel":"stable","from":"/Volumes/updates","version":"1.5.0",)"
              R"("previousVersion":"1.3.0","phase":"failed","createdAt":"2024-06-01T00:00:00.000Z",)"
              R"("updatedAt":"2024-06-01T00:00:05.000Z","revision":3,"received":10,"total":20,)"
              R"("error":"update_not_available"})");
}

// The ten are the twelve fields less from and error. An unset total behaves differently from those
// two: its key stays and holds null.
TEST(JobRecord, without_local_path_and_error_has_ten_keys_and_total_as_null) {
    const auto json = updater::jobs::to_json(job_in(Phase::Queued));
    EXPECT_EQ(json.size(), 10u);
    EXPECT_FALSE(json.contains("from"));
    EXPECT_FALSE(json.contains("error"));
    EXPECT_TRUE(json.at("total").is_null());
}

TEST(JobRecord, escapes_only_quotes_backslashes_and_control_characters) {
    UpdateJob job = job_in(Phase::Queued);
    // The input holds a backslash followed by the letter n and then a real line feed, which must
    // come out as \\n and \n. The byte 0x7f passes through unescaped, although ASCII counts it as
    // a control character. The expected text leaves its raw string for that byte, because raw
    // strings do not read escapes.
    job.id = "q\"b\\n\n\x01 ü→\x7f";
    EXPECT_TRUE(to_text(job).starts_with(R"({"id":"q\"b\\n\n\u0001 ü→)" "\x7f" R"(","channel")")) << to_text(job);
}

TEST(JobRecord, every_phase_reads_back_as_itself) {
    // The list is written out by hand, so a phase added to the enum has to be added here too.
    for (Phase phase : {Phase::Queued, Phase::Downloading, Phase::Waiting, Phase::Installing, Phase::Restarting,
                        Phase::Verifying, Phase::Succeeded, Phase::Failed}) {
        UpdateJob job = job_in(phase);
        job.from = "/x";
        // This is 2^64 - 1, the largest value 64 bits hold. Read through a double it would round
        // up to 2^64 and no longer compare equal.
        job.total = 18446744073709551615u;
        job.error = "e";
        EXPECT_EQ(job_from_text(to_text(job)), job) << updater::jobs::phase_text(phase);
    }
}

TEST(JobRecord, reads_spaces_line_breaks_and_unknown_keys_and_missing_optionals_as_absent) {
    // Here from is given as null while total and error are left out, and both ways must end as an
    // unset field. received is -0 and must read as plain 0, whereas a revision of -1 is refused
    // further down.
    const auto job = job_from_text(
        " \r\n\t{ \"id\": \"job-1\",\n  \"extra\": [1, {\"x\": null}],\n \"channel\": \"stable\", \"from\": null,"
        " \"version\": \"1.5.0\", \"previousVersion\": \"1.3.0\", \"phase\": \"queued\","
        " \"createdAt\": \"2024-06-01T00:00:00.000Z\", \"updatedAt\": \"2024-06-01T00:00:05.000Z\","
        " \"revision\": 3, \"received\": -0 }\n\n");
    ASSERT_TRUE(job.has_value()) << job.error();
    EXPECT_EQ(*job, job_in(Phase::Queued));
}

// The message is compared whole, position included, so a change to what job_in() returns or to the
// written form moves the columns in the cases below.
struct Refusal {
    std::string name;
    std::string text;
    std::string message;  // the reader's description
};

// A valid job file with `replace` put in place of `find`.
std::string job_text_with(const std::string& find, const std::string& replace) {
    // The text to find must occur in the record: otherwise find() gives npos and replace() throws
    // std::out_of_range. Just the first match is replaced.
    std::string text = to_text(job_in(Phase::Waiting));
    text.replace(text.find(find), find.size(), replace);
    return text;
}

class JobRecordRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(JobRecordRefusal, refuses_the_file_with_the_readers_description) {
    const auto job = job_from_text(GetParam().text);
    ASSERT_FALSE(job.has_value());
    EXPECT_EQ(job.error(), GetParam().message);
}

// The waiting record is 212 characters long. Leaving out the 13 characters of "revision":3, makes
// it 199, and the missing field is noticed at the closing brace, column 199. "Waiting" is refused
// at its closing quote, column 94, but an object in its place at the opening brace, column 86.
// 18446744073709551616 is one more than 64 bits hold, so it is reported as a floating point
// number. The array gives twelve values in field order and is refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobRecordRefusal,
    ::testing::Values(
        Refusal{"empty", "", "unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
        Refusal{"only_white_space", " \n ", "unexpected end of input; expected '[', '{', or a literal at line 2 column 2"},
        Refusal{"no_revision", job_text_with(R"("revision":3,)", ""), "missing field `revision` at line 1 column 199"},
        Refusal{"phase_with_a_capital", job_text_with("waiting", "Waiting"),
                "unknown variant `Waiting`, expected one of `queued`, `downloading`, `waiting`, `installing`, "
                "`restarting`, `verifying`, `succeeded`, `failed` at line 1 column 94"},
        Refusal{"phase_as_an_object", job_text_with(R"("waiting")", R"({"waiting":null})"),
                "invalid type: map, expected a string at line 1 column 86"},
        Refusal{"key_given_twice", job_text_with(R"("channel":"stable",)", R"("channel":"stable","channel":"beta",)"),
                "duplicate key `channel` at line 1 column 42"},
        Refusal{"negative_revision", job_text_with(R"("revision":3)", R"("revision":-1)"),
                "invalid type: integer `-1`, expected u64 at line 1 column 186"},
        Refusal{"fractional_received", job_text_with(R"("received":0)", R"("received":1.5)"),
                "invalid type: floating point `1.5`, expected u64 at line 1 column 200"},
        Refusal{"total_beyond_64_bits", job_text_with(R"("total":null)", R"("total":18446744073709551616)"),
                "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 227"},
        Refusal{"number_for_a_text", job_text_with(R"("version":"1.5.0")", R"("version":15)"),
                "invalid type: integer `15`, expected a string at line 1 column 45"},
        Refusal{"trailing_text", to_text(job_in(Phase::Waiting)) + " x", "invalid literal; last read: '\"total\":null} x'; expected end of input at line 1 column 214"},
        Refusal{"written_as_an_array",
                R"(["job-1","stable",null,"1.5.0","1.3.0","waiting","a","b",3,0,null,null])",
                "invalid type: sequence, expected struct UpdateJob at line 1 column 1"}),
    test_support::case_name);

// ---- The job file at start ----

struct Repair {
    std::string name;
    Phase phase;
    // Compared with kRunning during the load: an interrupted install counts as having worked when
    // the two are equal.
    std::string version;
    Phase becomes;
    std::optional<std::string> error;  // after the start
    bool changed;                     // revision and updatedAt move
};

// WithParamInterface is used instead of TestWithParam because JobsFixture already brings in
// ::testing::Test, and a second copy of that base would be ambiguous.
class JobFileRepair : public JobsFixture, public ::testing::WithParamInterface<Repair> {};

TEST_P(JobFileRepair, settles_the_interrupted_job_and_writes_it_back) {
    UpdateJob before = job_in(GetParam().phase, GetParam().version);
    // An older error is planted in every case, which tells a move to verifying, where it is kept,
    // from a failure, where it is replaced.
    before.error = "update_earlier";
    write_file(job_path(), to_text(before), 0600);

    const auto loaded = load_job(job_path(), kRunning, clock);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    UpdateJob expected = before;
    expected.phase = GetParam().becomes;
    expected.error = GetParam().error;
    if (GetParam().changed) {
        // With changed set, the revision goes from 3 to 4 and updated_at takes the time of the
        // fixture's clock. Otherwise both keep the values from the file.
        expected.revision = before.revision + 1;
        expected.updated_at = updater_test::start_text;
    }
    EXPECT_EQ(**loaded, expected);
    EXPECT_EQ(read_file(job_path()), to_text(expected));
}

const std::string kFailedOnStart = "update_interrupted_or_version_mismatch";

// Finished jobs pass through untouched. Installing and verifying lead to verifying when the job
// names the running version and to failed when it does not. Waiting fails even if the versions
// match, because its install had not begun. A start that finds the job already verifying still
// raises the revision.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobFileRepair,
    ::testing::Values(
        Repair{"succeeded_stays", Phase::Succeeded, "1.5.0", Phase::Succeeded, "update_earlier", false},
        Repair{"failed_stays", Phase::Failed, kRunning, Phase::Failed, "update_earlier", false},
        Repair{"restarting_into_its_version_verifies", Phase::Restarting, kRunning, Phase::Verifying, "update_earlier", true},
        Repair{"installing_into_its_version_verifies", Phase::Installing, kRunning, Phase::Verifying, "update_earlier", true},
        Repair{"verifying_again_counts_another_revision", Phase::Verifying, kRunning, Phase::Verifying, "update_earlier", true},
        Repair{"installing_another_version_fails", Phase::Installing, "1.5.0", Phase::Failed, kFailedOnStart, true},
        Repair{"verifying_another_version_fails", Phase::Verifying, "1.4.0-beta", Phase::Failed, kFailedOnStart, true},
        Repair{"waiting_fails_even_with_the_running_version", Phase::Waiting, kRunning, Phase::Failed, kFailedOnStart, true},
        Repair{"queued_fails", Phase::Queued, "1.5.0", Phase::Failed, kFailedOnStart, true},
        Repair{"downloading_fails", Phase::Downloading, "1.5.0", Phase::Failed, kFailedOnStart, true}),
    test_support::case_name);

using JobFile = JobsFixture;

// The result has two layers: the outer one tells whether the load worked, the inner one whether
// there is a job. A missing file is a success with an empty inner layer, not an error.
TEST_F(JobFile, that_does_not_exist_gives_no_job_and_makes_nothing) {
    const auto loaded = load_job(job_path(), kRunning, clock);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_FALSE(loaded->has_value());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "updates"));
}

TEST_F(JobFile, that_is_a_folder_cannot_be_read) {
    // A folder stands where the file belongs. It must not be taken for the missing file above,
    // which would count as having no job.
    std::filesystem::create_directories(job_path());
    const auto loaded = load_job(job_path(), kRunning, clock);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "update_receipt_read_failed: " + job_path().string() + " is not a regular file");
}

TEST_F(JobFile, that_others_may_read_is_tightened_and_read) {
    // A failed job needs no repair, so it can be compared unchanged. The modes have to tighten all
    // the same, the file's from 0644 to 0600.
    write_file(job_path(), to_text(job_in(Phase::Failed)), 0644);
    const auto loaded = load_job(job_path(), kRunning, clock);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->value(), job_in(Phase::Failed));
    EXPECT_EQ(mode_of(job_path()), 0600u);
    EXPECT_EQ(mode_of(job_path().parent_path()), 0700u);
}

TEST_F(JobFile, that_is_not_a_job_stops_the_start_and_stays_as_it_was) {
    // This is still well-formed JSON, merely without revision. A successful load writes the file
    // back, so the text is compared to show that a refused one is not overwritten.
    const std::string text = job_text_with(R"("revision":3,)", "");
    write_file(job_path(), text, 0600);
    const auto loaded = load_job(job_path(), kRunning, clock);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "update_receipt_invalid: missing field `revision` at line 1 column 199");
    EXPECT_EQ(read_file(job_path()), text);
}

TEST_F(JobFile, written_by_hand_is_rewritten_compact_without_the_keys_the_record_lacks) {
    // A succeeded job needs no repair, so revision stays 7, yet the file is written anew: note is
    // dropped and total gets its null. The times "a" and "b" come through because they are carried
    // along as plain text.
    write_file(job_path(),
               "{\n  \"id\": \"job-1\", \"note\": \"hand\", \"channel\": \"stable\", \"version\": \"1.5.0\",\n"
               "  \"previousVersion\": \"1.3.0\", \"phase\": \"succeeded\", \"createdAt\": \"a\",\n"
               "  \"updatedAt\": \"b\", \"revision\": 7, \"received\": 9\n}\n",
               0600);
    ASSERT_TRUE(load_job(job_path(), kRunning, clock).has_value());
    EXPECT_EQ(read_file(job_path()),
              R"({"id":"job-1","channel":"stable","version":"1.5.0","previousVersion":"1.3.0","phase":"succeeded",)"
              R"("createdAt":"a","updatedAt":"b","revision":7,"received":9,"total":null})");
}

TEST_F(JobFile, whose_rewrite_fails_stops_the_start_and_keeps_its_old_content) {
    const std::string text = to_text(job_in(Phase::Restarting, kRunning));
    write_file(job_path(), text, 0600);
    // Declared ahead of the block so that the result outlives the limit. The record needs far more
    // than 16 bytes, so writing it back fails, and the limit is gone again before the checks run.
    std::expected<std::optional<UpdateJob>, std::string> loaded;
    {
        test_support::FileSizeLimit limit(16);
        loaded = load_job(job_path(), kRunning, clock);
    }
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().starts_with("update_receipt_write_failed: File too large (os error 27)")) << loaded.error();
    // The phase on disk is still restarting, so a later start can settle the job afresh.
    EXPECT_EQ(read_file(job_path()), text);
}

TEST_F(JobFile, is_saved_owner_only_in_a_folder_made_by_the_first_save) {
    ASSERT_TRUE(save_job(job_path(), job_in(Phase::Queued)).has_value());
    EXPECT_EQ(read_file(job_path()), to_text(job_in(Phase::Queued)));
    EXPECT_EQ(mode_of(job_path()), 0600u);
    EXPECT_EQ(mode_of(job_path().parent_path()), 0700u);
}

TEST_F(JobFile, save_that_fails_names_the_receipt_and_the_writers_error) {
    // A plain file takes the folder's name, so the folder cannot be made, whatever rights the user
    // running the tests has.
    write_file(dir.path() / "updates", "a file where the folder belongs");
    const auto saved = save_job(job_path(), job_in(Phase::Queued));
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("update_receipt_write_failed: ")) << saved.error();
}

// ---- Where the job file lies ----

TEST(UpdaterDataDir, is_kelo_home_dir_unchanged_when_set) {
    // The trailing slash is part of the check: std::filesystem::path treats "relative/dir/" and
    // "relative/dir" as different, so the value must come through without being normalised or made
    // absolute.
    ScopedEnv home("KELO_HOME_DIR", "relative/dir/");
    EXPECT_EQ(updater::jobs::updater_data_dir(), std::filesystem::path("relative/dir/"));
    EXPECT_EQ(updater::jobs::job_file_path("/h"), std::filesystem::path("/h/updates/desktop-job.json"));
}

TEST(UpdaterDataDir, is_the_kelo_folder_in_the_home_directory_otherwise) {
    // A value left in the environment of the test run would win over the home directory, so the
    // variable is taken out first.
    ScopedEnv unset("KELO_HOME_DIR", std::nullopt);
    test_support::TempDir home;
    test_support::ScopedHome scoped(home.path());
    EXPECT_EQ(updater::jobs::updater_data_dir(), home.path() / ".kelo");
}

TEST(UpdaterDataDir, without_a_home_directory_exists_only_through_kelo_home_dir) {
    // The callback hands back one string, so both outcomes are joined with a bar: the error
    // without the variable, then the folder with it. The second half also shows that a missing
    // home directory does no harm once KELO_HOME_DIR is set.
    const std::string answers = test_support::run_without_home([] {
        ::unsetenv("KELO_HOME_DIR");
        const auto without = updater::jobs::updater_data_dir();
        ::setenv("KELO_HOME_DIR", "/srv/kelo", 1);
        const auto with = updater::jobs::updater_data_dir();
        return (without ? without->string() : without.error()) + "|" + (with ? with->string() : with.error());
    });
    EXPECT_EQ(answers, "update_home_unavailable|/srv/kelo");
}

}  // namespace
