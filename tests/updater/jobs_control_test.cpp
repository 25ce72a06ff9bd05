/*
 * Checks how a job changes inside UpdateControl and how download progress, the health time-out and
 * the status query reach it through the application. UpdateControl::change edits a copy, gives it
 * the next revision and the clock's time, saves it if asked, then stores and announces it; a
 * refusal or failed save leaves the old job. The other functions take only the application and
 * find the control managed there, so a test must manage one first, or leave it out to check that
 * case. Results are read from the slot, the job file and the harness's list of events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "jobs_fixture.hpp"
#include "support/process_fixtures.hpp"
#include "updater/events.hpp"
#include "updater/jobs/control.hpp"
#include "updater/jobs/serve.hpp"
#include "updater/jobs/service.hpp"
#include "updater/state.hpp"

namespace {

using namespace jobs_test;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::write_file;
using updater::jobs::Persist;
using updater::jobs::to_text;


// Sets the phase and nothing else, so a new revision or time in a result must come from change
// itself.
void to_waiting(UpdateJob& job) { job.phase = Phase::Waiting; }

class JobChange : public JobsFixture {
protected:
    std::string file() const { return read_file(job_path()); }
};

TEST_F(JobChange, numbers_stamps_saves_stores_and_announces_the_edited_copy) {
    auto control = control_with(job_in(Phase::Downloading));
    const auto changed = control->change(app(), "job-1", Persist::Yes, to_waiting);
    ASSERT_TRUE(changed.has_value()) << changed.error();

    UpdateJob expected = job_in(Phase::Waiting);
    // job_in starts at revision 3 with a fixed older time; one change gives 4 and the time of the
    // hand-driven clock.
    expected.revision = 4;
    expected.updated_at = updater_test::start_text;
    EXPECT_EQ(*changed, expected);
    EXPECT_EQ(control->job(), expected);
    EXPECT_EQ(file(), to_text(expected));
    EXPECT_EQ(job_events(), std::vector<std::string>{to_text(expected)});
}

TEST_F(JobChange, that_is_not_saved_leaves_the_job_file_as_it_was) {
    auto control = control_with(job_in(Phase::Downloading));
    ASSERT_TRUE(control->change(app(), "job-1", Persist::No, to_waiting).has_value());
    // The file stays at the downloading job of revision 3 while the slot moves on to waiting, so
    // with Persist::No disk and memory differ on purpose.
    EXPECT_EQ(file(), to_text(job_in(Phase::Downloading)));
    EXPECT_EQ(control->job()->phase, Phase::Waiting);
    EXPECT_EQ(job_events().size(), 1u);
}

// change does not compare the job before and after the edit, so a caller that wants no new
// revision or event must not call it.
TEST_F(JobChange, whose_edit_does_nothing_is_still_numbered_saved_and_announced) {
    auto control = control_with(job_in(Phase::Waiting));
    const auto changed = control->change(app(), "job-1", Persist::Yes, [](UpdateJob&) {});
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->revision, 4u);
    EXPECT_EQ(changed->updated_at, updater_test::start_text);
    EXPECT_EQ(file(), to_text(*changed));
    EXPECT_EQ(job_events(), std::vector<std::string>{to_text(*changed)});
}

TEST_F(JobChange, for_another_id_or_without_a_job_is_refused_and_changes_nothing) {
    // Near misses of "job-1": a shorter prefix, a trailing space, other case and nothing at all.
    // The id has to match exactly.
    for (const char* id : {"job-2", "job-", "job-1 ", "JOB-1", ""}) {
        auto control = std::make_shared<updater::jobs::UpdateControl>(1, "t", job_path(), job_in(Phase::Waiting), clock);
        EXPECT_EQ(control->change(app(), id, Persist::Yes, to_waiting), std::unexpected(std::string("update_job_not_found")))
            << id;
        EXPECT_EQ(control->job(), job_in(Phase::Waiting));
    }
    auto empty = control_with(std::nullopt);
    EXPECT_EQ(empty->change(app(), "job-1", Persist::Yes, to_waiting),
              std::unexpected(std::string("update_job_not_found")));
    EXPECT_FALSE(std::filesystem::exists(job_path()));
    EXPECT_TRUE(job_events().empty());
}

// Saving comes before storing and announcing, so windows are not told of a state that a restart
// would lose.
TEST_F(JobChange, whose_save_fails_keeps_the_old_job_and_announces_nothing) {
    write_file(dir.path() / "updates", "a file where the folder belongs");
    auto control = manage_control(job_in(Phase::Downloading));
    const auto changed = control->change(app(), "job-1", Persist::Yes, to_waiting);
    ASSERT_FALSE(changed.has_value());
    EXPECT_TRUE(changed.error().starts_with("update_receipt_write_failed: ")) << changed.error();
    EXPECT_EQ(control->job(), job_in(Phase::Downloading));
    EXPECT_TRUE(job_events().empty());
}

// Numbering, saving and announcing must happen as one step across threads; otherwise a later
// revision could be overtaken, leaving an older job in the file or shown last in a window.
TEST_F(JobChange, from_many_threads_reaches_the_file_and_the_windows_in_the_order_of_revisions) {
    auto control = control_with(job_in(Phase::Downloading, "1.5.0", 0));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // A failed ASSERT here leaves only this thread's lambda; the missing changes then show
            // up in the count below.
            for (int j = 0; j < 10; ++j) ASSERT_TRUE(control->change(app(), "job-1", Persist::Yes, [](UpdateJob&) {}));
        });
    }
    for (auto& thread : threads) thread.join();
    std::uint64_t expected = 1;
    for (const auto& emitted : harness.emits()) EXPECT_EQ(emitted.payload.at("revision"), expected++);
    // 8 threads with 10 changes each give revisions 1 to 80, and the counter ends one past the
    // last.
    EXPECT_EQ(expected, 81u);
    EXPECT_EQ(file(), to_text(*control->job()));
}

// A change that waited for the main thread would stall behind whatever runs there, so it must
// finish while that thread is held at the gate.
TEST_F(JobChange, completes_while_the_main_thread_is_busy) {
    auto control = control_with(job_in(Phase::Downloading));
    Gate main_busy;
    std::atomic<bool> busy = false;
    std::thread user([&] { harness.on_main([&] { busy = true; main_busy.wait(); }); });
    // Without this wait the change might finish before the main thread is blocked, and the test
    // would prove nothing.
    ASSERT_TRUE(test_support::eventually([&] { return busy.load(); }));

    auto changed = std::async(std::launch::async, [&] { return control->change(app(), "job-1", Persist::Yes, to_waiting); });
    // Noted before the gate opens, because afterwards even a change that depends on the main
    // thread would complete.
    const bool finished = changed.wait_for(10s) == std::future_status::ready;
    // Opened before the expectations, since both the join and the destructor of the std::async
    // future would otherwise wait forever on a stuck change.
    main_busy.open();
    user.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(job_events().size(), 1u);
}

// ---- Download progress ----

TEST_F(JobChange, download_progress_is_recorded_on_a_downloading_job_without_saving) {
    auto control = control_with(job_in(Phase::Downloading));
    updater::jobs::record_download_progress(app(), "job-1", 64, 128);
    // The second report has no total, and that replaces the earlier 128 instead of keeping it.
    updater::jobs::record_download_progress(app(), "job-1", 96, std::nullopt);
    const auto job = control->job();
    EXPECT_EQ(job->received, 96u);
    EXPECT_EQ(job->total, std::nullopt);
    // Each report counts as a change, from 3 to 5, though neither is written to disk.
    EXPECT_EQ(job->revision, 5u);
    EXPECT_EQ(file(), to_text(job_in(Phase::Downloading)));
    EXPECT_EQ(job_events().size(), 2u);
}

TEST_F(JobChange, download_progress_leaves_the_counts_of_a_job_that_is_not_downloading) {
    auto control = control_with(job_in(Phase::Waiting));
    updater::jobs::record_download_progress(app(), "job-1", 64, 128);
    const auto job = control->job();
    EXPECT_EQ(job->received, 0u);
    EXPECT_EQ(job->total, std::nullopt);
    // A late report leaves the counts alone but still goes through as a change, so the revision
    // rises from 3 to 4.
    EXPECT_EQ(job->revision, 4u);
}

TEST_F(JobChange, download_progress_of_another_request_or_without_the_service_changes_nothing) {
    // No control is managed yet, so this call must simply return.
    updater::jobs::record_download_progress(app(), "job-1", 1, 2);
    auto control = control_with(job_in(Phase::Downloading));
    updater::jobs::record_download_progress(app(), "download-7", 1, 2);
    EXPECT_EQ(control->job(), job_in(Phase::Downloading));
    EXPECT_TRUE(job_events().empty());
}

TEST_F(JobChange, a_job_download_reports_progress_to_the_job_before_the_windows) {
    auto state = std::make_shared<updater::UpdateState>(clock);
    app().manage(state);
    auto control = control_with(job_in(Phase::Downloading));
    const auto identity = updater_test::download_id("job-1");
    // Marks "job-1" as the automatic job before its download begins, so that the progress below
    // belongs to a job.
    state->with_slots([](updater::UpdateStateInner& slots) { slots.auto_job_id = "job-1"; });
    ASSERT_TRUE(state->begin_download(identity).has_value());

    updater::emit_download_progress(app(), identity, 5, 10, updater::jobs::record_download_progress);
    const auto emits = harness.emits();
    // Checked on the raw list because job_events fails on an event other than "update:job", and
    // here the window's progress event must follow the job's.
    ASSERT_EQ(emits.size(), 2u);
    EXPECT_EQ(emits[0].event, "update:job");
    EXPECT_EQ(emits[0].payload.at("received"), 5);
    EXPECT_EQ(emits[0].payload.at("total"), 10);
    EXPECT_EQ(emits[1].event, "update:download-progress");
}

// ---- Health time-out ----

TEST_F(JobChange, health_timeout_fails_a_job_still_verifying_after_ninety_seconds) {
    auto control = control_with(job_in(Phase::Verifying, kRunning));
    std::vector<std::chrono::steady_clock::duration> waited;
    // The wait is passed in as a function, so the test records the period and returns at once
    // instead of sleeping. Exactly one 90 s wait is expected, not repeated polling.
    updater::jobs::health_timeout_watch(app(), [&](auto period) { waited.push_back(period); });

    EXPECT_EQ(waited, (std::vector<std::chrono::steady_clock::duration>{90s}));
    UpdateJob expected = job_in(Phase::Failed, kRunning);
    expected.error = "update_sidecar_health_timeout";
    expected.revision = 4;
    expected.updated_at = updater_test::start_text;
    EXPECT_EQ(control->job(), expected);
    EXPECT_EQ(file(), to_text(expected));
    EXPECT_EQ(job_events(), std::vector<std::string>{to_text(expected)});
}

TEST_F(JobChange, health_timeout_leaves_other_phases_and_an_empty_slot_alone) {
    for (Phase phase : {Phase::Waiting, Phase::Restarting, Phase::Succeeded, Phase::Failed}) {
        // The watch looks up its control through the application, so each phase gets an
        // application of its own.
        shell::headless::Harness other{shell::Builder(), running_context()};
        auto control = std::make_shared<updater::jobs::UpdateControl>(1, "t", job_path(), job_in(phase), clock);
        other.app().manage(control);
        updater::jobs::health_timeout_watch(other.app(), [](auto) {});
        EXPECT_EQ(control->job(), job_in(phase));
        EXPECT_TRUE(other.emits().empty());
    }
    auto control = control_with(std::nullopt);
    updater::jobs::health_timeout_watch(app(), [](auto) {});
    EXPECT_FALSE(control->job().has_value());
    EXPECT_TRUE(job_events().empty());
}

// ---- Job status ----

TEST_F(JobChange, status_without_the_service_reports_automatic_updates_unavailable) {
    base::Json status;
    to_json(status, updater::jobs::get_update_job_status(app()));
    // Comparing the compact text fixes the order of the fields as well as their values.
    EXPECT_EQ(base::to_json_compact(status),
              R"({"supported":false,"reason":"update_native_unavailable","currentVersion":"1.4.0","job":null})");
}

TEST_F(JobChange, status_with_the_service_reports_the_job_in_its_field_order) {
    control_with(std::nullopt);
    base::Json status;
    to_json(status, updater::jobs::get_update_job_status(app()));
    // With the service present the "reason" field is left out altogether, while an empty slot
    // still appears as a null job.
    EXPECT_EQ(base::to_json_compact(status), R"({"supported":true,"currentVersion":"1.4.0","job":null})");

    shell::headless::Harness other{shell::Builder(), running_context()};
    other.app().manage(std::make_shared<updater::jobs::UpdateControl>(1, "t", job_path(), job_in(Phase::Failed), clock));
    to_json(status, updater::jobs::get_update_job_status(other.app()));
    EXPECT_EQ(base::to_json_compact(status),
              R"({"supported":true,"currentVersion":"1.4.0","job":)" + to_text(job_in(Phase::Failed)) + "}");
}

}  // namespace
