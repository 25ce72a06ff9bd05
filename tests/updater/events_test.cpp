// Which update events are sent, with what, and what sending them does to the slots.

#include "updater/events.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/case_name.hpp"
#include "updater/updater_fixture.hpp"

namespace updater_test {
namespace {

using Lines = std::vector<std::string>;

// Stands in for the update-control service's job step: notes each call and announces
// it as "update:job", as the job change does.
struct JobSteps {
    std::vector<std::string> calls;

    updater::JobProgress step() {
        return [this](const shell::App& app, const std::string& job_id, std::uint64_t received,
                      std::optional<std::uint64_t> total) {
            calls.push_back(job_id + " " + std::to_string(received) + " " +
                            (total ? std::to_string(*total) : std::string("none")));
            app.emit("update:job", base::Json{{"id", job_id}});
        };
    }
};

class UpdateEvents : public UpdateAppFixture {
protected:
    void mark_some_update_ready() {
        state->with_slots([](updater::UpdateStateInner& slots) {
            slots.ready = updater::ReadyIdentity{"i-0", "stable", "1.4.9", "t"};
        });
    }
};

// The install's events, given the state before and the identity the call names.
struct InstallEventCase {
    std::string name;
    std::function<void(updater::UpdateState&)> setup;
    updater::InstallIdentity asked;
    bool current;
};

class InstallEvents : public UpdateEvents, public ::testing::WithParamInterface<InstallEventCase> {};

TEST_P(InstallEvents, are_sent_only_for_the_current_install_and_an_error_frees_its_slot) {
    const auto& c = GetParam();
    c.setup(*state);
    const auto before = slots_of(*state);

    updater::emit_installing(app(), c.asked);
    updater::emit_progress(app(), c.asked, 10, 20);
    updater::emit_install_error(app(), c.asked, "download failed: timeout");

    if (c.current) {
        EXPECT_EQ(event_names(), (Lines{"update:installing", "update:progress", "update:error"}));
        EXPECT_FALSE(slots_of(*state).install.has_value());
    } else {
        EXPECT_TRUE(event_names().empty());
        EXPECT_EQ(request_id_of(slots_of(*state).install), request_id_of(before.install));
    }
}

void owner(updater::UpdateState& state) { ASSERT_TRUE(state.begin_install(install_id("i-1")).has_value()); }

updater::InstallIdentity with_other_candidate() {
    auto identity = install_id("i-1");
    identity.candidate_request_id = "c-2";
    return identity;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallEvents,
    ::testing::Values(
        InstallEventCase{"current_install", owner, install_id("i-1"), true},
        InstallEventCase{"candidate_fields_take_no_part", owner, with_other_candidate(), true},
        InstallEventCase{"another_request", owner, install_id("i-2"), false},
        InstallEventCase{"another_version", owner, install_id("i-1", "stable", "1.5.1"), false},
        InstallEventCase{"another_channel", owner, install_id("i-1", "beta"), false},
        InstallEventCase{"empty_slot", [](updater::UpdateState&) {}, install_id("i-1"), false},
        InstallEventCase{"an_update_is_ready",
                         [](updater::UpdateState& s) {
                             owner(s);
                             s.with_slots([](updater::UpdateStateInner& slots) {
                                 slots.ready = updater::ReadyIdentity{"i-0", "stable", "1.4.9", "t"};
                             });
                         },
                         install_id("i-1"), false}),
    test_support::case_name);

TEST_F(UpdateEvents, install_events_carry_copies_of_the_identity_and_the_counts_given) {
    const auto identity = install_id("i-1", "beta", "1.5.0");
    ASSERT_TRUE(state->begin_install(identity).has_value());
    updater::emit_progress(app(), identity, 100, std::nullopt);
    updater::emit_progress(app(), identity, 300, 300);
    updater::emit_installing(app(), identity);
    updater::emit_install_error(app(), identity, "sidecar port 19720 is unavailable");
    EXPECT_EQ(sent(),
              (Lines{R"(update:progress {"installRequestId":"i-1","channel":"beta","version":"1.5.0","received":100,"total":null})",
                     R"(update:progress {"installRequestId":"i-1","channel":"beta","version":"1.5.0","received":300,"total":300})",
                     R"(update:installing {"installRequestId":"i-1","channel":"beta","version":"1.5.0"})",
                     R"(update:error {"message":"sidecar port 19720 is unavailable","channel":"beta","installRequestId":"i-1","version":"1.5.0"})"}));
}

TEST_F(UpdateEvents, a_download_error_names_the_download_under_install_request_id_and_frees_the_slot) {
    const auto identity = download_id("d-1", "stable", "1.5.0");
    ASSERT_TRUE(state->begin_download(identity).has_value());
    updater::emit_download_error(app(), identity, "signature verification failed");
    EXPECT_EQ(sent(), (Lines{R"(update:error {"message":"signature verification failed","channel":"stable",)"
                             R"("installRequestId":"d-1","version":"1.5.0"})"}));
    EXPECT_FALSE(slots_of(*state).download.has_value());
}

TEST_F(UpdateEvents, an_error_of_a_stale_request_never_frees_the_slot_of_the_request_that_replaced_it) {
    const auto stale = download_id("d-1");
    ASSERT_TRUE(state->begin_download(stale).has_value());
    state->replace_display_candidate_from_download_fresh(stale, std::nullopt);
    const auto current = download_id("d-2");
    ASSERT_TRUE(state->begin_download(current).has_value());

    updater::emit_download_error(app(), stale, "late failure");
    EXPECT_TRUE(event_names().empty());
    EXPECT_EQ(slots_of(*state).download->request_id, "d-2");
}

TEST_F(UpdateEvents, while_an_update_is_ready_errors_change_no_slot_and_send_nothing) {
    const auto identity = download_id("job-1");
    state->with_slots([](updater::UpdateStateInner& slots) { slots.auto_job_id = "job-1"; });
    ASSERT_TRUE(state->begin_download(identity).has_value());
    mark_some_update_ready();
    JobSteps jobs;

    updater::emit_download_progress(app(), identity, 5, 10, jobs.step());
    updater::emit_download_error(app(), identity, "failed");
    EXPECT_EQ(event_names(), (Lines{"update:job"}));
    EXPECT_EQ(jobs.calls, (Lines{"job-1 5 10"}));
    EXPECT_TRUE(slots_of(*state).download.has_value());
}

TEST_F(UpdateEvents, of_two_racing_errors_for_one_request_only_one_is_reported) {
    const auto identity = install_id("i-1");
    ASSERT_TRUE(state->begin_install(identity).has_value());
    std::thread first([&] { updater::emit_install_error(app(), identity, "first"); });
    std::thread second([&] { updater::emit_install_error(app(), identity, "second"); });
    first.join();
    second.join();
    EXPECT_EQ(event_names(), (Lines{"update:error"}));
}

TEST_F(UpdateEvents, each_progress_report_of_a_job_download_goes_to_the_job_first_then_to_the_windows) {
    const auto identity = download_id("job-1", "beta", "1.5.0");
    state->with_slots([](updater::UpdateStateInner& slots) { slots.auto_job_id = "job-1"; });
    ASSERT_TRUE(state->begin_download(identity).has_value());
    JobSteps jobs;

    updater::emit_download_progress(app(), identity, 64, std::nullopt, jobs.step());
    updater::emit_download_progress(app(), identity, 128, 128, jobs.step());
    EXPECT_EQ(jobs.calls, (Lines{"job-1 64 none", "job-1 128 128"}));
    EXPECT_EQ(sent(),
              (Lines{R"(update:job {"id":"job-1"})",
                     R"(update:download-progress {"downloadRequestId":"job-1","channel":"beta","version":"1.5.0","received":64,"total":null})",
                     R"(update:job {"id":"job-1"})",
                     R"(update:download-progress {"downloadRequestId":"job-1","channel":"beta","version":"1.5.0","received":128,"total":128})"}));
}

TEST_F(UpdateEvents, without_the_update_control_service_download_progress_only_tells_the_windows) {
    const auto identity = download_id("d-1");
    ASSERT_TRUE(state->begin_download(identity).has_value());
    updater::emit_download_progress(app(), identity, 1, 2, updater::JobProgress{});
    EXPECT_EQ(event_names(), (Lines{"update:download-progress"}));
}

TEST_F(UpdateEvents, no_download_progress_is_sent_while_a_download_of_the_same_release_is_held) {
    hold_download(*state, download_id("d-1"));
    const auto again = download_id("d-2");
    ASSERT_TRUE(state->begin_download(again).has_value());
    ASSERT_TRUE(slots_of(*state).downloaded.has_value());

    updater::emit_download_progress(app(), again, 1, 2, updater::JobProgress{});
    EXPECT_TRUE(event_names().empty());
}

TEST_F(UpdateEvents, download_progress_of_another_request_is_not_sent) {
    ASSERT_TRUE(state->begin_download(download_id("d-1")).has_value());
    updater::emit_download_progress(app(), download_id("d-2"), 1, 2, updater::JobProgress{});
    updater::emit_download_progress(app(), download_id("d-1", "beta"), 1, 2, updater::JobProgress{});
    EXPECT_TRUE(event_names().empty());
}

TEST_F(UpdateEvents, ready_and_downloaded_go_out_with_the_records_the_state_returns) {
    const auto install = install_id("i-1");
    ASSERT_TRUE(state->begin_install(install).has_value());
    const auto ready = state->mark_ready(install);
    ASSERT_TRUE(ready.has_value());
    updater::send(app(), *ready);

    updater::send(app(), updater::UpdateDownloaded{"d-1", "stable", "1.5.0", "2024-06-10T06:13:20.123Z"});
    EXPECT_EQ(sent(),
              (Lines{R"(update:ready {"installRequestId":"i-1","channel":"stable","version":"1.5.0","readyAt":"2024-06-10T06:13:20.123Z"})",
                     R"(update:downloaded {"downloadRequestId":"d-1","channel":"stable","version":"1.5.0","downloadedAt":"2024-06-10T06:13:20.123Z"})"}));
}

}  // namespace
}  // namespace updater_test
