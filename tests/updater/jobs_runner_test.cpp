// The automatic job road on the headless shell: submission with its checks, the job's
// download from a loopback download site or a local update folder, the install with
// the restart, and the failures that free the updater.

#include <gtest/gtest.h>

#include "commands_fixture.hpp"
#include "jobs_fixture.hpp"
#include "restart_faults.hpp"
#include "support/case_name.hpp"
#include "updater/jobs/commands.hpp"
#include "updater/jobs/control.hpp"
#include "updater/jobs/runner.hpp"
#include "updater/download.hpp"
#include "updater/component/updater.hpp"

namespace updater_test {
namespace {

using updater::jobs::Phase;
using updater::jobs::Request;
using updater::jobs::UpdateJob;
namespace fs = std::filesystem;

// Runs jobs against a launched app with a download site and a sidecar. A test calls start() first,
// since control is empty until then; submit() and install_job() then answer at once while the work
// goes on, and reaches() and released() wait for its outcome.
class JobRunner : public UpdateCommands {
protected:
    // `shutdown` is what the windows do before the install's restart.
    void start(std::optional<UpdateJob> job = std::nullopt, updater::PrepareShutdown shutdown = {}) {
        // The app has to exist before the control can be handed to it. Both the app and this
        // fixture hold the same control, so the tests see the state that the commands change.
        launch();
        control = std::make_shared<updater::jobs::UpdateControl>(1, "token", job_path(), std::move(job), clock,
                                                                 std::move(shutdown));
        app().manage(control);
    }

    std::expected<UpdateJob, std::string> submit(std::string id, std::string channel, std::optional<std::string> version,
                                                 std::optional<std::string> from = std::nullopt) {
        // Calls the submission directly, without a request line or token, so the field rules and
        // conflicts are met but the envelope reader is not.
        return updater::jobs::submit_job(app(), *control,
                                         Request::Submit{std::move(id), std::move(channel), std::move(version), std::move(from)});
    }

    bool reaches(Phase phase) {
        // The job is looked at from outside while it moves on, so a phase it merely passes through
        // could be missed. Wait for phases where it rests, such as Waiting and Failed;
        // announced_phases() shows the ones in between.
        return test_support::eventually([&] {
            const auto job = control->job();
            return job && job->phase == phase;
        });
    }

    // The phases that "update:job" announced, each once in a row.
    std::vector<std::string> announced_phases() const {
        // Neighbours with the same phase are merged, because a job may be announced several times
        // in one phase. Queued, downloading, downloading, waiting becomes queued, downloading,
        // waiting. A phase that came back later would be listed again.
        std::vector<std::string> phases;
        for (const auto& job : payloads_of("update:job")) {
            const auto phase = job["phase"].get<std::string>();
            if (phases.empty() || phases.back() != phase) phases.push_back(phase);
        }
        return phases;
    }

    // Whether the job's failure has released the updater; the job is marked failed first.
    bool released() const {
        // Failing the job and freeing the slot are two steps, so a test that has seen Failed must
        // still wait here before it looks at the slots or submits another job.
        return test_support::eventually([&] { return !holder().has_value(); });
    }

    // Gives the id of the job that has claimed the updater, copied out of the shared slots, or
    // nothing when it is free.
    std::optional<std::string> holder() const {
        return state->with_slots([](const updater::UpdateStateInner& slots) { return slots.auto_job_id; });
    }

    // A local update folder: the bundle and a manifest for this platform naming it.
    fs::path local_folder(const std::vector<std::uint8_t>& bundle, const std::string& version = "1.5.0") {
        // The signature is made from the same bytes that are written as the bundle, so even a
        // bundle with bad contents is properly signed and gets as far as the install. The manifest
        // names the bundle relative to its own folder.
        const fs::path folder = dir / "local";
        test_support::write_file(folder / "bundle.tar.gz", std::string(bundle.begin(), bundle.end()));
        const std::string signature = sign_bytes(signed_bundle().release_key, dir.path(), bundle);
        test_support::write_file(
            folder / "local-update.json",
            base::to_json_compact(Json{{"version", version},
                                       {"platforms", Json{{*updater::component::current_target(),
                                                           Json{{"url", "bundle.tar.gz"}, {"signature", signature}}}}}}));
        return folder;
    }

    // Whether the interactive road is held off by a job.
    bool interactive_refused() {
        // clear_downloaded serves as the probe. When no job stands in the way the command really
        // runs, so ask this at a point where its effect no longer matters to the test.
        const auto reply = invoke("clear_downloaded");
        return !reply.has_value() && reply.error() == "an automatic update is in progress";
    }

    // The tests also put a plain file at the parent of this path to make saving fail.
    fs::path job_path() const { return dir / "data" / "updates" / "desktop-job.json"; }

    std::shared_ptr<updater::jobs::UpdateControl> control;
};

TEST_F(JobRunner, a_submitted_job_downloads_waits_for_install_then_installs_and_restarts) {
    start();
    create_tray(harness());
    // Published under beta although the job asks for alpha, because submission stores alpha as
    // beta and the download then looks there.
    publish("1.5.0", release_bundle("1.5.0"), std::nullopt, "beta");

    // The version is stored as the download uses it, without the white space.
    const auto queued = submit("job-1", " alpha ", " 1.5.0");
    ASSERT_TRUE(queued.has_value()) << queued.error();
    EXPECT_EQ(queued->phase, Phase::Queued);
    // " alpha " loses its spaces and is then stored as beta.
    EXPECT_EQ(queued->channel, "beta");
    EXPECT_EQ(queued->version, "1.5.0");
    EXPECT_EQ(queued->previous_version, "1.4.0");
    // With no earlier job the count starts at 1; a later job carries on from the one before it.
    EXPECT_EQ(queued->revision, 1u);
    // The claim is in place as soon as submit() returns, so the interactive road is already
    // refused while the job is still queued.
    EXPECT_EQ(holder(), "job-1");
    EXPECT_TRUE(interactive_refused());

    // Nothing moves on from Waiting by itself: the bundle is held and the application folder stays
    // at 1.4.0 until install_job() is called.
    ASSERT_TRUE(reaches(Phase::Waiting)) << control->job()->error.value_or("");
    EXPECT_TRUE(holds_download());
    EXPECT_EQ(tree_of(app_folder()), app_tree("1.4.0")) << "nothing is installed before the sidecar asks";

    // The answer comes back with the phase Installing; the install and the restart follow after
    // it, which is why the test then waits for the exit.
    const auto installing = updater::jobs::install_job(app(), *control, Request::Install{"job-1"});
    ASSERT_TRUE(installing.has_value()) << installing.error();
    EXPECT_EQ(installing->phase, Phase::Installing);
    EXPECT_EQ(harness().wait_for_exit(), 0);
    EXPECT_TRUE(harness().restarted());
    // Running the program in the application folder proves that the new version was really put in
    // place, not merely reported.
    EXPECT_EQ(output_of(app_folder() / "kelowyn"), "1.5.0\n");
    EXPECT_FALSE(harness().runtime().tray("main")->visible);
    EXPECT_FALSE(sidecar().child_running()) << "the sidecar stays stopped for the restart";
    EXPECT_EQ(announced_phases(),
              (std::vector<std::string>{"queued", "downloading", "waiting", "installing", "restarting"}));
    // The file must already say restarting when the process ends, because the next start has
    // nothing else to go by. load_job() then turns it into verifying if the new version is the one
    // running.
    const auto saved = updater::jobs::job_from_text(test_support::read_file(job_path()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->phase, Phase::Restarting) << "the restarted host settles it";
}

TEST_F(JobRunner, a_job_from_a_local_folder_is_checked_and_downloaded_through_the_loopback_server) {
    start();
    const auto folder = local_folder(release_bundle("1.5.0"));
    // No version is passed: a submission names either a version or a folder, and here the version
    // has to be found in the folder's manifest.
    const auto queued = submit("job-local", "stable", std::nullopt, folder.string());
    ASSERT_TRUE(queued.has_value()) << queued.error();
    EXPECT_EQ(queued->version, "1.5.0") << "the version comes from the folder's manifest";
    EXPECT_EQ(queued->from, folder.string());
    ASSERT_TRUE(reaches(Phase::Waiting)) << control->job()->error.value_or("");
    EXPECT_TRUE(holds_download());
    EXPECT_TRUE(site.requested().empty()) << "the download site is not asked";
}

TEST_F(JobRunner, a_local_source_that_cannot_start_ends_the_download_without_an_event_and_keeps_the_claim) {
    start();
    // The download is called directly with a bundle path that does not exist, because a submitted
    // job would fail and release the claim before it could be looked at.
    updater::local::LocalUpdate gone;
    gone.version = "1.5.0";
    gone.bundle = dir / "no-such-bundle";
    gone.signature = "c2ln";
    const auto result =
        updater::download_update_from(app(), "job-1", "stable", "1.5.0", std::nullopt, std::nullopt, gone);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("update_local_bundle_read: ")) << result.error();
    // No event may be sent, and the download slot stays taken. Clearing it is left to
    // updater::jobs::fail(), which frees the slots together with the job's claim.
    EXPECT_TRUE(harness().emits().empty());
    EXPECT_TRUE(state->with_slots([](const updater::UpdateStateInner& slots) { return slots.download.has_value(); }))
        << "the job's failure releases it";
}

struct FailCase {
    std::string name;
    std::string published;  // empty: the site has no release
    std::string error;
};

class JobFailure : public JobRunner, public ::testing::WithParamInterface<FailCase> {};

TEST_P(JobFailure, fails_the_job_and_frees_the_updater) {
    start();
    if (GetParam().published.empty()) {
        // Without a published release the site still answers, with a manifest naming 1.4.0. That
        // is the version already running, so the outcome is no update rather than a failed
        // request.
        site.serve("/downloads/kelowyn/update/stable.json", HttpResponse::ok(base::to_json_compact(Json{
            {"version", "1.4.0"}, {"url", site.url("/b")}, {"signature", signed_bundle().prehashed}})));
    } else {
        publish(GetParam().published, release_bundle(GetParam().published));
    }
    // The job asks for 1.5.0 in both cases, so it is the site's answer alone that makes the
    // difference.
    ASSERT_TRUE(submit("job-1", "stable", "1.5.0").has_value());
    ASSERT_TRUE(reaches(Phase::Failed));
    EXPECT_EQ(control->job()->error, GetParam().error);
    // Must come before the two checks below: the phase turns to Failed first, and the slots are
    // freed a moment later.
    EXPECT_TRUE(released());
    EXPECT_FALSE(holds_download());
    EXPECT_FALSE(interactive_refused());
}

// A site at 1.4.0 has nothing newer than the running version. A site at 1.6.0 does, but the job
// was submitted for 1.5.0 and does not take another version in its place.
INSTANTIATE_TEST_SUITE_P(Cases, JobFailure,
                         ::testing::Values(FailCase{"no_newer_release", "", "update_not_available"},
                                           FailCase{"another_version", "1.6.0", "update_version_changed"}),
                         test_support::case_name);

TEST_F(JobRunner, a_repeated_submit_answers_with_the_job_and_another_version_conflicts) {
    start();
    // The site offers 1.6.0 while job-1 wants 1.5.0, which makes the first job fail in a known
    // way. The same release later lets job-2 succeed.
    publish("1.6.0", release_bundle("1.6.0"));
    ASSERT_TRUE(submit("job-1", "stable", "1.5.0").has_value());
    ASSERT_TRUE(reaches(Phase::Failed));
    // Without this wait, job-2 could be submitted while job-1 still holds the updater.
    ASSERT_TRUE(released());
    const auto events = harness().emits().size();

    // " stable" is trimmed before it is compared, so this counts as the same request and not as a
    // conflict.
    const auto again = submit("job-1", " stable", "1.5.0");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *control->job()) << "a failed job is answered as it is: a retry needs a new id";
    EXPECT_EQ(harness().emits().size(), events) << "a repeat sends nothing and starts nothing";
    // The id is the same each time, with one part changed per call: the version, the channel, then
    // a folder instead of a version.
    EXPECT_EQ(submit("job-1", "stable", "1.5.1"), std::unexpected(std::string("update_request_conflict")));
    EXPECT_EQ(submit("job-1", "beta", "1.5.0"), std::unexpected(std::string("update_request_conflict")));
    EXPECT_EQ(submit("job-1", "stable", std::nullopt, "/elsewhere"),
              std::unexpected(std::string("update_request_conflict")));

    // Revisions run on across jobs instead of starting again at 1, so job-2 gets the number after
    // the last one of job-1.
    const auto revision = control->job()->revision;
    const auto next = submit("job-2", "stable", "1.6.0");
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(next->revision, revision + 1);
    EXPECT_TRUE(reaches(Phase::Waiting));
    // job-2 rests in Waiting here, which is not a final phase. A new id is therefore turned away
    // as busy, whereas a final job such as the failed job-1 gave way to job-2.
    EXPECT_EQ(submit("job-3", "stable", "1.6.0"), std::unexpected(std::string("update_busy")))
        << "a job that is not final holds the slot";
}

TEST_F(JobRunner, a_submit_while_the_interactive_road_holds_a_download_is_busy_and_changes_nothing) {
    start();
    publish("1.5.0", release_bundle("1.5.0"));
    // The interactive download takes the slot and keeps it after the command has returned, so the
    // submission meets it without a race.
    ASSERT_TRUE(invoke("download_update", download_args()).has_value());
    const auto events = harness().emits().size();
    EXPECT_EQ(submit("job-1", "stable", "1.5.0"), std::unexpected(std::string("update_busy")));
    // No job in memory, no file and no event: the refusal has to come before the first of these
    // would be made.
    EXPECT_FALSE(control->job().has_value());
    EXPECT_FALSE(fs::exists(job_path()));
    EXPECT_EQ(harness().emits().size(), events);
}

TEST_F(JobRunner, a_submit_whose_job_file_cannot_be_written_takes_no_hold) {
    start();
    // A plain file under the folder's name makes saving the job fail while the rest of the
    // submission is in order.
    test_support::write_file(dir / "data" / "updates", "a file where the folder belongs");
    const auto refused = submit("job-1", "stable", "1.5.0");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("update_receipt_write_failed: ")) << refused.error();
    EXPECT_EQ(holder(), std::nullopt);
    fs::remove(dir / "data" / "updates");
    publish("1.6.0", release_bundle("1.6.0"));
    // The id is used a second time on purpose. Had the first attempt left its job in memory, this
    // would be answered as a repeat; instead a new job is queued. It then fails because the site
    // offers 1.6.0 and not 1.5.0.
    const auto accepted = submit("job-1", "stable", "1.5.0");
    ASSERT_TRUE(accepted.has_value()) << "not taken for a repeat: " << accepted.error();
    EXPECT_EQ(accepted->phase, Phase::Queued);
    EXPECT_TRUE(reaches(Phase::Failed));
}

TEST_F(JobRunner, an_install_without_the_held_bundle_fails_the_job_with_update_artifact_missing) {
    start();
    publish("1.5.0", release_bundle("1.5.0"));
    ASSERT_TRUE(submit("job-1", "stable", "1.5.0").has_value());
    ASSERT_TRUE(reaches(Phase::Waiting));
    // Takes the downloaded bundle away behind the job's back, while the job itself still says
    // Waiting and still holds its claim.
    state->with_slots([](updater::UpdateStateInner& slots) {
        slots.downloaded.reset();
        slots.artifact.reset();
    });
    // The call itself succeeds, because the bundle is looked for only after the job has moved to
    // Installing. The missing bundle therefore shows up in the job and not in the answer.
    ASSERT_TRUE(updater::jobs::install_job(app(), *control, Request::Install{"job-1"}).has_value());
    ASSERT_TRUE(reaches(Phase::Failed));
    EXPECT_EQ(control->job()->error, "update_artifact_missing");
    EXPECT_EQ(announced_phases().back(), "failed");
    // The phase before the last one must be installing, so restarting was never announced. The
    // list holds at least queued, downloading, waiting, installing and failed here, which keeps
    // the index valid.
    EXPECT_EQ(announced_phases()[announced_phases().size() - 2], "installing") << "straight from installing";
    EXPECT_TRUE(released());
    EXPECT_FALSE(harness().restarted());
}

class FaultsOfAJobInstall : public JobRunner, public ::testing::WithParamInterface<RestartFault> {};

// Each fault has one of two outcomes. Without a job_error the restart goes ahead despite the fault
// and the job ends in Restarting; with one, the job fails, the updater is released and the sidecar
// is back.
TEST_P(FaultsOfAJobInstall, never_leave_the_sidecar_stopped_and_fail_the_job_only_when_the_restart_cannot_happen) {
    const RestartFault& fault = GetParam();
    // This and the shutdown function have to be settled before start(), which launches the app and
    // hands the function to the control.
    if (fault.first_sidecar_ignores_sigterm) first_sidecar_ignores_sigterm();
    updater::PrepareShutdown shutdown;
    if (fault.windows_saves_throw) shutdown = [](const shell::App&) { throw std::runtime_error("the windows cannot be saved"); };
    start(std::nullopt, std::move(shutdown));
    create_tray(harness());
    publish("1.5.0", release_bundle("1.5.0"));
    ASSERT_TRUE(submit("job-1", "stable", "1.5.0").has_value());
    ASSERT_TRUE(reaches(Phase::Waiting)) << control->job()->error.value_or("");
    // Planted only once the job is waiting, so the fault meets the install and restart and cannot
    // disturb the download.
    if (fault.plant) fault.plant(harness().runtime(), *faults);

    ASSERT_TRUE(updater::jobs::install_job(app(), *control, Request::Install{"job-1"}).has_value());
    if (!fault.job_error) {
        expect_the_restart_into_1_5_0(fault.tray_visible);
        EXPECT_EQ(control->job()->phase, Phase::Restarting);
        return;
    }
    ASSERT_TRUE(reaches(Phase::Failed));
    EXPECT_EQ(control->job()->error, *fault.job_error);
    EXPECT_EQ(announced_phases().back(), "failed");
    EXPECT_TRUE(released());
    expect_the_sidecar_back(fault.sidecar_starts);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultsOfAJobInstall, ::testing::ValuesIn(kRestartFaults), test_support::case_name);

struct RefusedJobBundle {
    std::string name;
    // A function instead of the bytes, so that a bundle is built when its test runs and not while
    // the cases are being listed.
    std::function<std::vector<std::uint8_t>()> bundle;
    std::string error;  // a part of the job's error
    bool from_local_folder = false;
};

class RefusedJobInstall : public JobRunner, public ::testing::WithParamInterface<RefusedJobBundle> {};

// The bundle passes the download and is refused at install time, after the sidecar was stopped.
// The test then follows the way back: sidecar running, application folder as before, staging
// folder gone, updater free.
TEST_P(RefusedJobInstall, recovers_the_sidecar_fails_the_job_and_leaves_the_application_whole) {
    start();
    const auto bundle = GetParam().bundle();
    if (GetParam().from_local_folder) {
        // Both sources end in the same install, so the refusal must not depend on whether the
        // bundle came from the site or from a folder.
        ASSERT_TRUE(submit("job-1", "stable", std::nullopt, local_folder(bundle).string()).has_value());
    } else {
        publish("1.5.0", bundle);
        ASSERT_TRUE(submit("job-1", "stable", "1.5.0").has_value());
    }
    // Reaching Waiting shows that the signature was accepted: what is wrong lies inside the
    // archive, which is judged by the install.
    ASSERT_TRUE(reaches(Phase::Waiting)) << control->job()->error.value_or("");
    ASSERT_TRUE(updater::jobs::install_job(app(), *control, Request::Install{"job-1"}).has_value());
    ASSERT_TRUE(reaches(Phase::Failed));
    const std::string error = control->job()->error.value_or("");
    EXPECT_TRUE(error.starts_with("update_install_failed: ")) << error;
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    // The error must tell of the refused install alone, with no recovery part after it, in keeping
    // with the sidecar running again below.
    EXPECT_EQ(error.find("; recovery: "), std::string::npos) << error;
    // The first start belongs to the launch and the second to the recovery. child_running() then
    // makes sure that the second one is still alive.
    EXPECT_TRUE(started(2)) << "the sidecar runs again";
    EXPECT_TRUE(sidecar().child_running());
    EXPECT_EQ(tree_of(app_folder()), app_tree("1.4.0"));
    EXPECT_FALSE(fs::exists(updater::component::staging_folder(app_folder())));
    EXPECT_TRUE(released());
    EXPECT_FALSE(harness().restarted());
    // The failure has to be in the file as well, or the next start would find the job still
    // installing and settle it a second time.
    const auto saved = updater::jobs::job_from_text(test_support::read_file(job_path()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->phase, Phase::Failed);
}

// The first bundle holds the application folder but no program in it. The others make the top
// entry a link, to itself, to its parent or to a plain name. The expected error is the same for
// each target, with or without files after the link, so what counts is that the entry is a link
// and not where it leads. The last two cases set the flag that sends them through a local folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedJobInstall,
    ::testing::Values(
        RefusedJobBundle{"without_the_program",
                         [] { return make_bundle({{"Kelowyn.app/", EntryKind::Folder, "", 0755}}); },
                         "the bundle has no executable kelowyn"},
        RefusedJobBundle{"top_entry_a_link_to_itself_before_the_files",
                         [] { return make_bundle(top_link_entries(".", true)); },
                         "\"Kelowyn.app\" is a link where the application folder belongs"},
        RefusedJobBundle{"top_entry_a_link_to_its_parent_alone", [] { return make_bundle(top_link_entries("..", false)); },
                         "\"Kelowyn.app\" is a link where the application folder belongs"},
        RefusedJobBundle{"top_entry_a_link_to_a_name_from_a_local_folder",
                         [] { return make_bundle(top_link_entries("x", true)); },
                         "\"Kelowyn.app\" is a link where the application folder belongs", true},
        RefusedJobBundle{"top_entry_a_link_to_itself_alone_from_a_local_folder",
                         [] { return make_bundle(top_link_entries(".", false)); },
                         "\"Kelowyn.app\" is a link where the application folder belongs", true}),
    test_support::case_name);

// ---- submission's field rules ----

struct SubmitCase {
    std::string name;
    Request::Submit request;
    std::string refusal;  // empty: accepted
};

// Uses the light fixture without a launched sidecar, because no request here gets past the
// permission check.
class SubmitFields : public jobs_test::JobsFixture, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(SubmitFields, are_checked_before_anything_is_looked_at) {
    // The test program runs from no application folder, so a request that passes the
    // field rules meets the permission check.
    auto control = manage_control(std::nullopt);
    const auto answer = updater::jobs::submit_job(app(), *control, GetParam().request);
    // An accepted request is recognised by the next refusal it meets,
    // update_requires_installed_app. A refusal by the field rules shows that those come before the
    // permission check.
    EXPECT_EQ(answer, std::unexpected(GetParam().refusal.empty() ? std::string("update_requires_installed_app")
                                                                 : GetParam().refusal));
    // Whichever check refuses, no job may be kept and no event sent.
    EXPECT_FALSE(control->job().has_value());
    EXPECT_TRUE(harness.emits().empty());
}

// 97 letters and the three marks make 100 bytes, the longest id allowed, and cover the marks an id
// may contain. One more letter gives the refused case of 101.
const std::string kLongId = std::string(97, 'a') + "-:_";

// The limits are tried on both sides: a slash and 4095 letters make a path of 4096 bytes, which
// passes, and one more letter is refused. Exactly one of version and from must be given, so both
// and neither fail. The channel error repeats the text untrimmed, which is why two spaces stand
// before nightly: one from the message and one from the input.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubmitFields,
    ::testing::Values(
        SubmitCase{"id_of_100_allowed_bytes", {kLongId, "stable", "1.5.0", std::nullopt}, ""},
        SubmitCase{"channel_alpha_with_spaces", {"job-1", " alpha ", "1.5.0", std::nullopt}, ""},
        SubmitCase{"from_of_4096_bytes", {"job-1", "stable", std::nullopt, "/" + std::string(4095, 'a')}, ""},
        SubmitCase{"unknown_channel", {"job-1", " nightly ", "1.5.0", std::nullopt}, "invalid channel:  nightly "},
        SubmitCase{"id_of_101_bytes", {kLongId + "b", "stable", "1.5.0", std::nullopt}, "update_invalid_request"},
        SubmitCase{"empty_id", {"", "stable", "1.5.0", std::nullopt}, "update_invalid_request"},
        SubmitCase{"id_with_a_dot", {"job.1", "stable", "1.5.0", std::nullopt}, "update_invalid_request"},
        SubmitCase{"id_with_a_slash", {"job/1", "stable", "1.5.0", std::nullopt}, "update_invalid_request"},
        SubmitCase{"version_and_from", {"job-1", "stable", "1.5.0", "/updates"}, "update_invalid_request"},
        SubmitCase{"neither_version_nor_from", {"job-1", "stable", std::nullopt, std::nullopt}, "update_invalid_request"},
        SubmitCase{"relative_from", {"job-1", "stable", std::nullopt, "updates"}, "update_invalid_request"},
        SubmitCase{"from_of_4097_bytes", {"job-1", "stable", std::nullopt, "/" + std::string(4096, 'a')},
                   "update_invalid_request"},
        SubmitCase{"empty_version", {"job-1", "stable", "", std::nullopt}, "update_invalid_request"},
        SubmitCase{"version_of_101_bytes", {"job-1", "stable", std::string(101, '1'), std::nullopt},
                   "update_invalid_request"},
        // Stored trimmed, a blank version would be empty: refused here rather than by the download.
        SubmitCase{"blank_version", {"job-1", "stable", "  ", std::nullopt}, "update_invalid_request"}),
    test_support::case_name);

// ---- install permission, failure ----

class JobFailing : public jobs_test::JobsFixture {
protected:
    // The state is already built when this body runs, although it is declared further down,
    // because member initialisers come before the constructor body. The app and the tests then
    // share the same object.
    JobFailing() { app().manage(state); }

    updater::UpdateStateInner slots() const {
        // Returns a copy of all slots, so a test can compare them at leisure. A copy taken before
        // fail() does not show what fail() changed.
        return state->with_slots([](const updater::UpdateStateInner& held) { return held; });
    }

    std::shared_ptr<updater::UpdateState> state = std::make_shared<updater::UpdateState>(clock);
};

TEST_F(JobFailing, an_install_the_permission_check_refuses_fails_the_job_with_its_code) {
    auto control = manage_control(jobs_test::job_in(Phase::Waiting));
    // Sets the claim by hand, as no submission has run in this test. Without it the later check
    // that the claim is gone would prove nothing.
    state->with_slots([](updater::UpdateStateInner& held) { held.auto_job_id = "job-1"; });
    const auto answer = updater::jobs::install_job(app(), *control, Request::Install{"job-1"});
    // The caller gets the refusal and the job records the same code. The job is then no longer
    // waiting, so the second call has nothing to install and answers update_not_downloaded.
    EXPECT_EQ(answer, std::unexpected(std::string("update_requires_installed_app")));
    EXPECT_EQ(control->job()->phase, Phase::Failed);
    EXPECT_EQ(control->job()->error, "update_requires_installed_app");
    EXPECT_FALSE(slots().auto_job_id.has_value());
    EXPECT_EQ(updater::jobs::install_job(app(), *control, Request::Install{"job-1"}),
              std::unexpected(std::string("update_not_downloaded")));
}

TEST_F(JobFailing, failing_the_job_that_holds_the_updater_frees_all_but_the_ready_update) {
    auto control = manage_control(jobs_test::job_in(Phase::Downloading));
    // Fills each slot that a failure has to clear, plus ready, which belongs to an earlier install
    // and must survive.
    state->with_slots([](updater::UpdateStateInner& held) {
        held.auto_job_id = "job-1";
        held.download = download_id("job-1");
        held.install = install_id("job-1");
        held.downloaded = download_id("job-1");
        held.artifact = artifact("1.5.0");
        held.ready = updater::ReadyIdentity{"install-0", "stable", "1.3.0", start_text};
    });
    updater::jobs::fail(app(), "job-1", "update_x");
    const auto after = slots();
    EXPECT_FALSE(after.auto_job_id || after.download || after.install || after.downloaded || after.artifact);
    EXPECT_TRUE(after.ready.has_value());
    EXPECT_EQ(control->job()->error, "update_x");
    // job_in() starts at revision 3, so failing the job counts as exactly one change. The file
    // must hold the same text as the job in memory.
    EXPECT_EQ(control->job()->revision, 4u);
    EXPECT_EQ(test_support::read_file(job_path()), updater::jobs::to_text(*control->job()));
}

TEST_F(JobFailing, failing_another_job_leaves_the_update_state_alone) {
    auto control = manage_control(jobs_test::job_in(Phase::Downloading));
    // The claim belongs to job-0 while the control holds job-1. Failing job-1 marks it failed but
    // must not free what another job has taken.
    state->with_slots([](updater::UpdateStateInner& held) { held.auto_job_id = "job-0"; });
    updater::jobs::fail(app(), "job-1", "update_x");
    EXPECT_EQ(slots().auto_job_id, "job-0");
    EXPECT_EQ(control->job()->phase, Phase::Failed);
}

TEST_F(JobFailing, failing_a_job_whose_file_cannot_be_written_fails_it_in_memory_with_the_write_error) {
    // Put in place before the control is made, so that the save done by fail() is the first one to
    // meet it.
    test_support::write_file(dir.path() / "updates", "a file where the folder belongs");
    auto control = manage_control(jobs_test::job_in(Phase::Downloading));
    updater::jobs::fail(app(), "job-1", "update_x");
    const auto job = control->job();
    EXPECT_EQ(job->phase, Phase::Failed);
    // Both errors are kept, the cause first and the write error after a semicolon. The job must
    // still end as failed in memory, or a full disk would leave it downloading for good.
    EXPECT_TRUE(job->error->starts_with("update_x; update_receipt_write_failed: ")) << *job->error;
    EXPECT_EQ(job->revision, 4u);
    // One event, carrying the combined error: the job is announced after the attempt to write it,
    // not before.
    EXPECT_EQ(job_events().size(), 1u);
    EXPECT_EQ(job_events().front(), updater::jobs::to_text(*job));
}

struct PermissionCase {
    std::string name;
    std::string executable;  // below the temporary folder
    std::string refusal;     // empty: allowed
    bool exists = true;      // the folders on the way are made
};

class InstallPermissions : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(InstallPermissions, look_for_the_nearest_app_folder_and_its_parent) {
    test_support::TempDir dir;
    // Makes the folders above the executable but not the executable itself, so the answers rest on
    // the folders alone.
    if (GetParam().exists) fs::create_directories((dir / GetParam().executable).parent_path());
    const auto answer = updater::jobs::check_install_permissions(dir / GetParam().executable);
    if (GetParam().refusal.empty()) {
        EXPECT_TRUE(answer.has_value()) << answer.error();
    } else {
        EXPECT_EQ(answer, std::unexpected(GetParam().refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallPermissions,
    ::testing::Values(PermissionCase{"executable_in_an_app_folder", "Host.app/Contents/MacOS/host", ""},
                      PermissionCase{"nested_app_folders", "Outer.app/Inner.app/host", ""},
                      PermissionCase{"upper_case_extension", "Host.APP/host", "update_requires_installed_app"},
                      PermissionCase{"dot_file_named_app", ".app/host", "update_requires_installed_app"},
                      PermissionCase{"outside_any_app_folder", "bin/host", "update_requires_installed_app"},
                      // The system's access test refuses a folder it cannot find.
                      PermissionCase{"app_folder_gone", "Gone.app/host", "update_requires_local_authorization", false}),
    test_support::case_name);

// The check takes the result of looking up the executable, error included, and replaces that error
// with its own code. In the second call the application folder is a bare relative name, whose
// parent_path() is empty, so there is no parent folder to test.
TEST(InstallPermissionsOf, an_unknown_executable_or_one_in_a_relative_app_folder_has_no_install_path) {
    EXPECT_EQ(updater::jobs::check_install_permissions(std::unexpected(std::string("gone"))),
              std::unexpected(std::string("update_install_path_unavailable")));
    EXPECT_EQ(updater::jobs::check_install_permissions(std::filesystem::path("Host.app")),
              std::unexpected(std::string("update_install_path_unavailable")));
}

TEST(LocalPathRule, takes_absolute_paths_of_at_most_4096_bytes) {
    // The slash counts towards the limit: 1 + 4095 is 4096 and still allowed, 1 + 4096 is one too
    // many. An empty path is refused like a relative one.
    EXPECT_FALSE(updater::jobs::is_invalid_local_path("/" + std::string(4095, 'a')));
    EXPECT_TRUE(updater::jobs::is_invalid_local_path("/" + std::string(4096, 'a')));
    EXPECT_TRUE(updater::jobs::is_invalid_local_path("relative"));
    EXPECT_TRUE(updater::jobs::is_invalid_local_path(""));
}

}  // namespace
}  // namespace updater_test
