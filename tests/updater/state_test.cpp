// Claims, refusals and hand-overs of the update state's slots.

#include "updater/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "support/case_name.hpp"
#include "updater/updater_fixture.hpp"

namespace updater_test {
namespace {

using Setup = std::function<void(updater::UpdateState&)>;

// Writes the slot directly instead of going through a claim, so a job can be laid over any other
// state, including combinations that the claims themselves would refuse.
void job_holds(updater::UpdateState& state, std::string job_id) {
    state.with_slots([&](updater::UpdateStateInner& slots) { slots.auto_job_id = std::move(job_id); });
}

// Takes the regular path, because mark_ready succeeds only for the request that owns the install
// slot. Call it before job_holds: once a job holds the state, begin_install is refused and the
// assertion here fails.
void ready(updater::UpdateState& state) {
    ASSERT_TRUE(state.begin_install(install_id("ready-1")).has_value());
    ASSERT_TRUE(state.mark_ready(install_id("ready-1")).has_value());
}

// The clock is declared before the state because the state is constructed from it and members are
// initialised in declaration order.
class StateFixture : public ::testing::Test {
protected:
    base::ManualClock clock{kStart};
    updater::UpdateState state{clock};
};

enum class Claim { Install, Download };

// The setup brings the state into the situation that blocks the claim, and the refusal is compared
// as exact text, so rewording a message in the state means changing it here too.
struct RefusalCase {
    std::string name;
    Claim claim;
    Setup setup;
    std::string refusal;
};

class BeginRefusal : public StateFixture, public ::testing::WithParamInterface<RefusalCase> {};

// The claim uses the id "new" in every case. Setups that name a job "new" therefore test a job
// that is itself the one asking.
TEST_P(BeginRefusal, refuses_with_the_first_sentence_that_applies_and_changes_nothing) {
    GetParam().setup(state);
    // slots_of returns a copy, so this snapshot stays as it was while the claim runs.
    const auto before = slots_of(state);
    const auto claimed = GetParam().claim == Claim::Install ? state.begin_install(install_id("new"))
                                                            : state.begin_download(download_id("new"));
    ASSERT_FALSE(claimed.has_value());
    EXPECT_EQ(claimed.error(), GetParam().refusal);
    const auto after = slots_of(state);
    EXPECT_EQ(request_id_of(after.install), request_id_of(before.install));
    EXPECT_EQ(request_id_of(after.download), request_id_of(before.download));
    EXPECT_EQ(request_id_of(after.downloaded), request_id_of(before.downloaded));
    // Artifacts are compared by presence only; the request ids above show whose download is held.
    EXPECT_EQ(after.artifact.has_value(), before.artifact.has_value());
}

// An install is refused by a job whatever the job's id is, and by a download that is running or
// merely held. The first case sets two obstacles at once to fix their order: the job's sentence
// wins over the ready update's.
INSTANTIATE_TEST_SUITE_P(
    BeginInstall, BeginRefusal,
    ::testing::Values(
        RefusalCase{"job_holds_and_an_update_is_ready_the_hold_comes_first", Claim::Install,
                    [](auto& s) {
                        // The order matters: with the job in place first, the install that ready()
                        // begins would be refused.
                        ready(s);
                        job_holds(s, "job-1");
                    },
                    "an automatic update is in progress"},
        RefusalCase{"job_with_the_same_id_as_the_request", Claim::Install,
                    [](auto& s) { job_holds(s, "new"); }, "an automatic update is in progress"},
        RefusalCase{"update_ready", Claim::Install, [](auto& s) { ready(s); }, "update is already ready to restart"},
        RefusalCase{"install_running", Claim::Install,
                    [](auto& s) { ASSERT_TRUE(s.begin_install(install_id("other")).has_value()); },
                    "another update install is already in progress"},
        RefusalCase{"download_running", Claim::Install,
                    [](auto& s) { ASSERT_TRUE(s.begin_download(download_id("d-1")).has_value()); },
                    "an update download is in progress or ready to install"},
        RefusalCase{"download_held", Claim::Install, [](auto& s) { hold_download(s, download_id("d-1")); },
                    "an update download is in progress or ready to install"}),
    test_support::case_name);

// A download differs from an install in two ways: the job whose id equals the request id gets past
// the hold, and a held download is no obstacle. The obstacles that remain are another job, a ready
// update, a running install and a running download.
INSTANTIATE_TEST_SUITE_P(
    BeginDownload, BeginRefusal,
    ::testing::Values(
        RefusalCase{"job_with_another_id", Claim::Download, [](auto& s) { job_holds(s, "job-1"); },
                    "an automatic update is in progress"},
        RefusalCase{"the_holding_job_passes_the_hold_but_not_a_ready_update", Claim::Download,
                    [](auto& s) {
                        // The job has the id of the claim that follows, so the hold does not apply
                        // and the refusal must come from the ready update.
                        ready(s);
                        job_holds(s, "new");
                    },
                    "update is already ready to restart"},
        RefusalCase{"install_running", Claim::Download,
                    [](auto& s) { ASSERT_TRUE(s.begin_install(install_id("i-1")).has_value()); },
                    "an update install is already in progress"},
        RefusalCase{"download_running", Claim::Download,
                    [](auto& s) { ASSERT_TRUE(s.begin_download(download_id("d-1")).has_value()); },
                    "an update download is already in progress"},
        RefusalCase{"a_refusal_keeps_a_held_download_of_another_release", Claim::Download,
                    [](auto& s) {
                        // An accepted claim for "new", which asks for 1.5.0, would discard the
                        // held 1.4.0. Since d-1 is running, the claim is refused, and the held
                        // bundle must still be there. d-1 asks for 1.4.0 as well, so that it does
                        // not discard the bundle itself.
                        hold_download(s, download_id("d-0", "stable", "1.4.0"));
                        ASSERT_TRUE(s.begin_download(download_id("d-1", "stable", "1.4.0")).has_value());
                    },
                    "an update download is already in progress"}),
    test_support::case_name);

// The request id is what ties a download to its job: no separate job argument exists on
// begin_download, so an automatic job has to use its own id for the request.
TEST_F(StateFixture, a_download_whose_request_id_is_the_holding_jobs_id_passes_the_hold) {
    job_holds(state, "job-7");
    EXPECT_TRUE(state.begin_download(download_id("job-7")).has_value());
    EXPECT_EQ(slots_of(state).download->request_id, "job-7");
}

// The channel and version belong to the second download; the held one is stable 1.5.0 in every
// case.
struct HeldCase {
    std::string name;
    std::string channel;
    std::string version;
    bool kept;
};

class BeginDownloadWithHeld : public StateFixture, public ::testing::WithParamInterface<HeldCase> {};

// The discard happens when the new download begins, not when it finishes, so the slots are
// examined while d-2 is still running. The bytes 9, 9 differ from the fixture's default and show
// that the kept bundle is the original one.
TEST_P(BeginDownloadWithHeld, discards_a_held_download_of_another_channel_or_version_and_keeps_the_same) {
    hold_download(state, download_id("d-1", "stable", "1.5.0"), {9, 9});
    ASSERT_TRUE(state.begin_download(download_id("d-2", GetParam().channel, GetParam().version)).has_value());
    const auto slots = slots_of(state);
    EXPECT_EQ(slots.download->request_id, "d-2");
    EXPECT_EQ(slots.downloaded.has_value(), GetParam().kept);
    EXPECT_EQ(slots.artifact.has_value(), GetParam().kept);
    if (GetParam().kept) {
        EXPECT_EQ(slots.artifact->bytes, (std::vector<std::uint8_t>{9, 9}));
    }
}

// In semantic versioning 1.5.0+0 and 1.5.0 have equal precedence, yet the bundle is discarded: a
// version comparison in place of the text comparison would break the last case.
INSTANTIATE_TEST_SUITE_P(Cases, BeginDownloadWithHeld,
                         ::testing::Values(HeldCase{"same_channel_and_version", "stable", "1.5.0", true},
                                           HeldCase{"another_version", "stable", "1.5.1", false},
                                           HeldCase{"another_channel", "beta", "1.5.0", false},
                                           HeldCase{"versions_are_compared_as_exact_text", "stable", "1.5.0+0",
                                                    false}),
                         test_support::case_name);

// Finishing moves the request from the download slot to the downloaded slot and stores the bundle
// beside it, so the two are filled together.
TEST_F(StateFixture, finish_download_holds_the_bundle_with_the_whole_identity_and_stamps_the_time) {
    auto identity = download_id("d-1", "beta", "1.5.0");
    identity.candidate_request_id = "";
    identity.candidate_checked_at = "2024-06-10";
    // An earlier candidate is planted so that its absence at the end means something; without it
    // the check would pass on a fresh state.
    state.with_slots([](updater::UpdateStateInner& slots) { slots.display_candidate = updater::UpdateAvailable{}; });
    ASSERT_TRUE(state.begin_download(identity).has_value());

    // The stamp must be the time of finishing: the clock starts at 06:13:20.123, and two seconds
    // later gives the expected 06:13:22.123.
    clock.advance(2s);
    const auto downloaded = state.finish_download(identity, artifact("1.5.0", {4, 5}));
    ASSERT_TRUE(downloaded.has_value());
    EXPECT_EQ(downloaded->download_request_id, "d-1");
    EXPECT_EQ(downloaded->channel, "beta");
    EXPECT_EQ(downloaded->version, "1.5.0");
    EXPECT_EQ(downloaded->downloaded_at, "2024-06-10T06:13:22.123Z");

    const auto slots = slots_of(state);
    EXPECT_FALSE(slots.download.has_value());
    EXPECT_FALSE(slots.display_candidate.has_value());
    ASSERT_TRUE(slots.downloaded.has_value());
    EXPECT_EQ(slots.downloaded->candidate_request_id, std::optional<std::string>(""));
    EXPECT_EQ(slots.downloaded->candidate_checked_at, std::optional<std::string>("2024-06-10"));
    ASSERT_TRUE(slots.artifact.has_value());
    EXPECT_EQ(slots.artifact->bytes, (std::vector<std::uint8_t>{4, 5}));
}

// The first bundle stays held while d-2 runs, because the release is the same, and gives way only
// when d-2 finishes. Both calls assert success, so a held download must not block the second one.
TEST_F(StateFixture, a_new_download_of_the_held_release_replaces_the_held_bundle) {
    hold_download(state, download_id("d-1"), {1});
    hold_download(state, download_id("d-2"), {2});
    const auto slots = slots_of(state);
    EXPECT_EQ(slots.downloaded->request_id, "d-2");
    EXPECT_EQ(slots.artifact->bytes, (std::vector<std::uint8_t>{2}));
}

// The late bundle has the same release as the held one, so only the lost slot can be the reason
// for refusing it. The bytes tell them apart: 1 is the held bundle, 2 the late one.
TEST_F(StateFixture, finish_download_of_a_request_that_lost_its_slot_discards_its_bundle) {
    hold_download(state, download_id("d-1", "stable", "1.5.0"), {1});
    const auto late = download_id("d-2", "stable", "1.5.0");
    ASSERT_TRUE(state.begin_download(late).has_value());
    // This ends d-2's ownership: a fresh check that found no candidate frees the download slot.
    state.replace_display_candidate_from_download_fresh(late, std::nullopt);

    EXPECT_FALSE(state.finish_download(late, artifact("1.5.0", {2})).has_value());
    const auto slots = slots_of(state);
    EXPECT_EQ(slots.downloaded->request_id, "d-1");
    EXPECT_EQ(slots.artifact->bytes, (std::vector<std::uint8_t>{1}));
}

// In contrast to a successful finish, the refused one leaves the request in the download slot, so
// its owner still has to end it.
TEST_F(StateFixture, finish_download_while_an_update_is_ready_gives_nothing) {
    const auto identity = download_id("job-1");
    job_holds(state, "job-1");
    ASSERT_TRUE(state.begin_download(identity).has_value());
    // The ready slot is written directly, since an install could not begin while the job holds the
    // state and its download runs.
    state.with_slots([](updater::UpdateStateInner& slots) {
        slots.ready = updater::ReadyIdentity{"i-0", "stable", "1.4.9", "t"};
    });
    EXPECT_FALSE(state.finish_download(identity, artifact("1.5.0")).has_value());
    EXPECT_FALSE(slots_of(state).downloaded.has_value());
    EXPECT_TRUE(slots_of(state).download.has_value());
}

// The first mark_ready empties the install slot, so the second finds no owner, even though the
// identity is unchanged.
TEST_F(StateFixture, the_second_mark_ready_gives_nothing_and_the_first_time_stays) {
    const auto identity = install_id("i-1", "beta", "2.0.0");
    ASSERT_TRUE(state.begin_install(identity).has_value());
    const auto first = state.mark_ready(identity);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->install_request_id, "i-1");
    EXPECT_EQ(first->ready_at, "2024-06-10T06:13:20.123Z");

    // Had the second call stamped the time again, ready_at would read 06:14:20.123.
    clock.advance(1min);
    EXPECT_FALSE(state.mark_ready(identity).has_value());
    const auto slots = slots_of(state);
    EXPECT_FALSE(slots.install.has_value());
    ASSERT_TRUE(slots.ready.has_value());
    EXPECT_EQ(slots.ready->ready_at, "2024-06-10T06:13:20.123Z");
    EXPECT_EQ(slots.ready->channel, "beta");
    EXPECT_EQ(slots.ready->version, "2.0.0");
}

struct MatchCase {
    std::string name;
    updater::InstallIdentity asked;
    bool matches;
};

class IdentityMatch : public StateFixture, public ::testing::WithParamInterface<MatchCase> {};

// The event check has to come first, because a successful mark_ready empties the install slot and
// nothing would match after that. Both calls must use the same comparison, so each is held to the
// same expected value.
TEST_P(IdentityMatch, compares_request_id_channel_and_version_but_not_the_candidate_fields) {
    auto owner = install_id("i-1", "stable", "1.5.0");
    owner.candidate_request_id = "c-1";
    ASSERT_TRUE(state.begin_install(owner).has_value());
    EXPECT_EQ(state.should_emit_install_event(GetParam().asked), GetParam().matches);
    EXPECT_EQ(state.mark_ready(GetParam().asked).has_value(), GetParam().matches);
}

// Request id, channel and version equal those of the slot's owner; only the candidate fields
// differ, so the case must match.
updater::InstallIdentity with_candidate(std::string candidate_request_id) {
    auto identity = install_id("i-1", "stable", "1.5.0");
    identity.candidate_request_id = std::move(candidate_request_id);
    identity.candidate_checked_at = "t";
    return identity;
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentityMatch,
                         ::testing::Values(MatchCase{"same_request", install_id("i-1", "stable", "1.5.0"), true},
                                           MatchCase{"other_candidate_fields", with_candidate("c-9"), true},
                                           MatchCase{"other_request_id", install_id("i-2", "stable", "1.5.0"), false},
                                           MatchCase{"other_channel", install_id("i-1", "beta", "1.5.0"), false},
                                           MatchCase{"other_version", install_id("i-1", "stable", "1.5.1"), false},
                                           MatchCase{"request_id_differs_in_case",
                                                     install_id("I-1", "stable", "1.5.0"), false}),
                         test_support::case_name);

// Either outcome of a fresh check frees the install slot, which is why the second begin_install
// can succeed. The first check stores 1.6.0, giving the second something to clear.
TEST_F(StateFixture, a_fresh_check_without_a_candidate_ends_the_request_and_clears_the_earlier_candidate) {
    const auto first = install_id("i-1");
    ASSERT_TRUE(state.begin_install(first).has_value());
    updater::UpdateAvailable candidate;
    candidate.version = "1.6.0";
    state.replace_display_candidate_from_install_fresh(first, candidate);
    EXPECT_EQ(slots_of(state).display_candidate->version, "1.6.0");
    EXPECT_FALSE(slots_of(state).install.has_value());

    const auto second = install_id("i-2");
    ASSERT_TRUE(state.begin_install(second).has_value());
    state.replace_display_candidate_from_install_fresh(second, std::nullopt);
    EXPECT_FALSE(slots_of(state).display_candidate.has_value());
    EXPECT_FALSE(slots_of(state).install.has_value());
}

// d-1 never owned the slot. Were its result accepted, the missing candidate would wipe 1.6.0 and
// end d-2's download.
TEST_F(StateFixture, a_fresh_check_of_a_request_that_lost_its_slot_changes_nothing) {
    updater::UpdateAvailable earlier;
    earlier.version = "1.6.0";
    state.with_slots([&](updater::UpdateStateInner& slots) { slots.display_candidate = earlier; });
    const auto current = download_id("d-2");
    ASSERT_TRUE(state.begin_download(current).has_value());

    state.replace_display_candidate_from_download_fresh(download_id("d-1"), std::nullopt);
    EXPECT_EQ(slots_of(state).display_candidate->version, "1.6.0");
    EXPECT_EQ(slots_of(state).download->request_id, "d-2");
}

// holding_job is the job that holds the state and job_id the one the caller claims to be; for
// both, no value means no job.
struct TakeCase {
    std::string name;
    std::optional<std::string> holding_job;
    std::string channel;
    std::string version;
    std::optional<std::string> job_id;
    bool handed_out;
};

class TakeDownloadedOwned : public StateFixture, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(TakeDownloadedOwned, hands_the_held_download_only_to_its_holder_and_release) {
    const auto& c = GetParam();
    // With a job holding the state, the download must carry the job's id, or begin_download inside
    // hold_download would refuse it. That is also why job_holds can come before hold_download
    // here.
    auto held = download_id(c.holding_job.value_or("d-1"), "stable", "1.5.0");
    held.candidate_request_id = "c-1";
    if (c.holding_job) job_holds(state, *c.holding_job);
    hold_download(state, held, {7});

    // Handing out also claims the install slot under the download's own identity, so the caller
    // needs no begin_install. One call does both, leaving no gap for another request; a refusal
    // leaves the bundle for its rightful taker.
    const auto taken = state.take_downloaded_owned(c.channel, c.version, c.job_id);
    const auto slots = slots_of(state);
    EXPECT_EQ(taken.has_value(), c.handed_out);
    if (c.handed_out) {
        EXPECT_EQ(taken->bytes, (std::vector<std::uint8_t>{7}));
        EXPECT_FALSE(slots.downloaded.has_value());
        EXPECT_FALSE(slots.artifact.has_value());
        ASSERT_TRUE(slots.install.has_value());
        EXPECT_EQ(slots.install->request_id, held.request_id);
        EXPECT_EQ(slots.install->candidate_request_id, std::optional<std::string>("c-1"));
    } else {
        EXPECT_TRUE(slots.downloaded.has_value());
        EXPECT_TRUE(slots.artifact.has_value());
        EXPECT_FALSE(slots.install.has_value());
    }
}

// The rule has two halves: the caller's job id must equal the holding job's, with two absent ids
// counting as equal, and channel and version must both match. Each refused case breaks just one of
// them.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeDownloadedOwned,
    ::testing::Values(TakeCase{"interactive_without_a_job", std::nullopt, "stable", "1.5.0", std::nullopt, true},
                      TakeCase{"job_id_while_no_job_holds", std::nullopt, "stable", "1.5.0", "job-1", false},
                      TakeCase{"interactive_while_a_job_holds", "job-1", "stable", "1.5.0", std::nullopt, false},
                      TakeCase{"another_job", "job-1", "stable", "1.5.0", "job-2", false},
                      TakeCase{"the_holding_job", "job-1", "stable", "1.5.0", "job-1", true},
                      TakeCase{"another_channel", std::nullopt, "beta", "1.5.0", std::nullopt, false},
                      TakeCase{"another_version", std::nullopt, "stable", "1.5.1", std::nullopt, false}),
    test_support::case_name);

// The install slot must stay free as well, or a failed take would block later installs.
TEST_F(StateFixture, take_downloaded_owned_with_nothing_held_gives_nothing) {
    EXPECT_FALSE(state.take_downloaded_owned("stable", "1.5.0", std::nullopt).has_value());
    EXPECT_FALSE(slots_of(state).install.has_value());
}

// The thread that wins never releases the slot, so the count does not depend on timing: any later
// begin_install finds it taken. A count above 1 would mean that checking and claiming are not one
// atomic step.
TEST_F(StateFixture, of_many_racing_installs_exactly_one_claims_the_slot) {
    constexpr int kThreads = 16;
    std::atomic<int> claimed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while earlier threads may
        // still be reading it.
        threads.emplace_back([&, t] {
            if (state.begin_install(install_id("i-" + std::to_string(t)))) ++claimed;
        });
    }
    // All threads must be joined before the count is read, since a late claim would otherwise be
    // missed.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(claimed.load(), 1);
}

}  // namespace
}  // namespace updater_test
