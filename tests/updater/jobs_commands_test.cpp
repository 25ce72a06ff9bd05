/*
 * Checks what install, healthy, status and submit requests do to the job an UpdateControl holds,
 * calling the command functions directly with no connection in between. A test seeds the slot,
 * runs a command, then compares the answer and, as needed, the slot, the job file and the emitted
 * events. After a healthy report that settles the job, slot, file and event must all show the same
 * new job. control_with also writes a given job to the file, while manage_control leaves the disk
 * alone, so the choice decides what a later file check proves.
 */
#include <gtest/gtest.h>

#include "jobs_fixture.hpp"
#include "support/case_name.hpp"
#include "updater/jobs/commands.hpp"

namespace {

using namespace jobs_test;
using updater_test::PrintTo;  // cases print as their names
using test_support::read_file;
using test_support::write_file;
using updater::jobs::Request;
using updater::jobs::to_text;


using ControlCommands = JobsFixture;

// ---- install ----

struct InstallCase {
    std::string name;
    std::optional<Phase> phase;  // of the job in the slot; none for an empty slot
    // The id in the request; seeded jobs have the id "job-1", so "job-2" stands for a request
    // about some other job.
    std::string id;
    std::string refusal;  // empty: the job comes back unchanged
};

class InstallRequest : public ControlCommands, public ::testing::WithParamInterface<InstallCase> {};

// An accepted install only hands back the job as it stands in these cases: "installing_again"
// starts at revision 3 and must still be at revision 3, so repeating the request is harmless.
TEST_P(InstallRequest, answers_by_the_jobs_phase_and_changes_nothing) {
    std::optional<UpdateJob> job;
    if (GetParam().phase) job = job_in(*GetParam().phase);
    auto control = control_with(job);
    const auto answer = updater::jobs::install_job(app(), *control, Request::Install{GetParam().id});
    if (GetParam().refusal.empty()) {
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, job);
    } else {
        EXPECT_EQ(answer, std::unexpected(GetParam().refusal));
    }
    EXPECT_EQ(control->job(), job);
    // A job changed through UpdateControl::change sends an event even when the edit does nothing,
    // so an empty list also rules out a change that left the fields alike.
    EXPECT_TRUE(harness.emits().empty());
}

// "another_id" uses a waiting job, the phase from which an install with the right id goes ahead,
// so its refusal comes from the id alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallRequest,
    ::testing::Values(InstallCase{"no_job", std::nullopt, "job-1", "update_job_not_found"},
                      InstallCase{"another_id", Phase::Waiting, "job-2", "update_job_not_found"},
                      InstallCase{"queued", Phase::Queued, "job-1", "update_not_downloaded"},
                      InstallCase{"downloading", Phase::Downloading, "job-1", "update_not_downloaded"},
                      InstallCase{"verifying", Phase::Verifying, "job-1", "update_not_downloaded"},
                      InstallCase{"succeeded", Phase::Succeeded, "job-1", "update_not_downloaded"},
                      InstallCase{"failed", Phase::Failed, "job-1", "update_not_downloaded"},
                      InstallCase{"installing_again", Phase::Installing, "job-1", ""},
                      InstallCase{"restarting", Phase::Restarting, "job-1", ""}),
    test_support::case_name);

// ---- healthy ----

struct HealthCase {
    std::string name;
    std::string job_version;
    std::string reported;
    Phase becomes;
    // The error the job holds afterwards, whether kept from before or newly set; it is not the
    // command's answer.
    std::optional<std::string> error;
};

class HealthReport : public ControlCommands, public ::testing::WithParamInterface<HealthCase> {};

// The command succeeds even when the job ends as failed: a version mismatch is a result recorded
// on the job, not an error returned to the sidecar.
TEST_P(HealthReport, settles_a_verifying_job_saves_and_announces_it) {
    UpdateJob job = job_in(Phase::Verifying, GetParam().job_version);
    // An error set beforehand shows the difference between the outcomes: success leaves it in
    // place, a mismatch overwrites it.
    job.error = "update_earlier";
    auto control = control_with(job);
    const auto answer = updater::jobs::confirm_health(app(), *control, Request::Healthy{GetParam().reported});
    ASSERT_TRUE(answer.has_value()) << answer.error();

    UpdateJob expected = job;
    expected.phase = GetParam().becomes;
    expected.error = GetParam().error;
    // From revision 3 to 4: one report makes exactly one change, even when it sets both phase and
    // error.
    expected.revision += 1;
    expected.updated_at = updater_test::start_text;
    EXPECT_EQ(control->job(), expected);
    // The file held the verifying job before the call, so this match proves that it was rewritten.
    EXPECT_EQ(read_file(job_path()), to_text(expected));
    EXPECT_EQ(job_events(), std::vector<std::string>{to_text(expected)});
}

// The running version counts as well as the other two: in "job_of_another_version" job and sidecar
// agree on 1.5.0, but the application runs 1.4.0, so the job fails. Versions are compared without
// trimming, hence the case with a leading space.
INSTANTIATE_TEST_SUITE_P(
    Cases, HealthReport,
    ::testing::Values(
        HealthCase{"all_three_versions_agree", kRunning, kRunning, Phase::Succeeded, "update_earlier"},
        HealthCase{"sidecar_reports_another_version", kRunning, "1.4.1", Phase::Failed, "update_sidecar_version_mismatch"},
        HealthCase{"job_of_another_version", "1.5.0", "1.5.0", Phase::Failed, "update_sidecar_version_mismatch"},
        HealthCase{"versions_differ_only_in_white_space", kRunning, " 1.4.0", Phase::Failed,
                   "update_sidecar_version_mismatch"}),
    test_support::case_name);

TEST_F(ControlCommands, healthy_without_a_verifying_job_changes_nothing) {
    auto empty = control_with(std::nullopt);
    EXPECT_TRUE(updater::jobs::confirm_health(app(), *empty, Request::Healthy{kRunning}).has_value());
    // These jobs carry the running version and the report matches it, so the phase is the only
    // thing that can hold the change back.
    for (Phase phase : {Phase::Waiting, Phase::Succeeded, Phase::Failed}) {
        updater::jobs::UpdateControl control(1, "t", job_path(), job_in(phase, kRunning), clock);
        EXPECT_TRUE(updater::jobs::confirm_health(app(), control, Request::Healthy{kRunning}).has_value());
        EXPECT_EQ(control.job(), job_in(phase, kRunning));
    }
    // Neither way of building the controls above wrote a file, so one found here would come from
    // confirm_health.
    EXPECT_FALSE(std::filesystem::exists(job_path()));
    EXPECT_TRUE(harness.emits().empty());
}

TEST_F(ControlCommands, healthy_whose_save_fails_gives_the_error_and_keeps_the_job) {
    // A plain file at the parent path makes saving the job impossible. The control must then come
    // from manage_control, since control_with would try to write the job file there itself.
    write_file(dir.path() / "updates", "a file where the folder belongs");
    auto control = manage_control(job_in(Phase::Verifying, kRunning));
    const auto answer = updater::jobs::confirm_health(app(), *control, Request::Healthy{kRunning});
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("update_receipt_write_failed: ")) << answer.error();
    // The job stays in verifying, so a failed save does not leave the slot ahead of the disk.
    EXPECT_EQ(control->job(), job_in(Phase::Verifying, kRunning));
    EXPECT_TRUE(harness.emits().empty());
}

// ---- Dispatch ----

TEST_F(ControlCommands, each_command_answers_with_its_value_as_the_result) {
    // An installing job is left unchanged by all four requests, so they can share one control
    // without affecting each other.
    auto control = control_with(job_in(Phase::Installing));
    const auto job = updater::jobs::to_json(job_in(Phase::Installing));
    EXPECT_EQ(updater::jobs::carry_out(app(), *control, Request{Request::Status{}})->at("job"), job);
    EXPECT_EQ(updater::jobs::carry_out(app(), *control, Request{Request::Install{"job-1"}}), job);
    // A handled health report has no value to give, and answers with JSON null rather than an
    // error.
    EXPECT_EQ(updater::jobs::carry_out(app(), *control, Request{Request::Healthy{kRunning}}), base::Json(nullptr));
    EXPECT_EQ(updater::jobs::carry_out(app(), *control, Request{Request::Submit{"job-2", "beta", "2.0.0", std::nullopt}}),
              std::unexpected(std::string("update_busy")));
}

}  // namespace
