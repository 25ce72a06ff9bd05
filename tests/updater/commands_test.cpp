// The interactive update commands through the program's command table: download,
// install, install-and-restart, restart and clear, against a loopback download site with
// bundles signed by the minisign tool.

#include <gtest/gtest.h>

#include "commands_fixture.hpp"
#include "restart_faults.hpp"
#include "updater/restart.hpp"
#include "workbench/windows.hpp"
#include "support/case_name.hpp"

namespace updater_test {
namespace {

// The progress events of one download, `readings` chunks long on a clock that steps 60 ms
// per chunk: the first chunk and every third after it are reported (at least 150 ms
// apart), then one final report of the whole bundle. Each carries the announced length
// as total and a growing count.
void expect_throttled_progress(const std::vector<Json>& reports, int readings, std::uint64_t size) {
    // With three readings or fewer, only the first chunk and the final report would appear, and
    // nothing would show that later chunks are spaced.
    ASSERT_GT(readings, 3) << "the bundle arrived in too few chunks to show the spacing";
    // Two steps of the clock make 120 ms, too early for a report, and three make 180 ms. Ten
    // chunks are thus reported at 1, 4, 7 and 10, which is (10 + 2) / 3 = 4, and the final report
    // makes 5.
    ASSERT_EQ(reports.size(), static_cast<std::size_t>((readings + 2) / 3 + 1));
    std::uint64_t previous = 0;
    for (const auto& report : reports) {
        EXPECT_EQ(report["total"], size);
        // Equal counts are allowed: when the last chunk is itself reported, as the tenth of ten
        // is, the final report repeats its count.
        EXPECT_GE(report["received"].get<std::uint64_t>(), previous);
        previous = report["received"].get<std::uint64_t>();
    }
    EXPECT_LT(reports.front()["received"].get<std::uint64_t>(), size);
    EXPECT_EQ(reports.back()["received"], size);
}

// The bundle is published on "beta" only, while the request says "alpha" and pads the version with
// spaces. The reply and the events carry "beta" and "1.5.0", so both are normalised before they
// are used or reported.
TEST_F(UpdateCommands, a_download_reports_throttled_progress_in_order_then_holds_the_bundle_and_says_downloaded) {
    launch();
    const auto bundle = release_bundle("1.5.0");
    publish("1.5.0", bundle, std::nullopt, "beta");

    const auto reply = invoke("download_update", download_args(" 1.5.0 ", "alpha"));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, (Json{{"status", "downloaded"},
                            {"downloadRequestId", "download-1"},
                            {"channel", "beta"},
                            {"expectedVersion", "1.5.0"},
                            {"update", nullptr}}));

    const auto progress = payloads_of("update:download-progress");
    // clock.readings() counts from the start of the test, so it equals the number of chunks only
    // while this is the test's single transfer. A second download before this line would spoil the
    // expected count.
    expect_throttled_progress(progress, clock.readings(), bundle.size());
    EXPECT_EQ(progress.front()["downloadRequestId"], "download-1");
    EXPECT_EQ(progress.front()["channel"], "beta");
    const auto names = event_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "update:downloaded");
    EXPECT_EQ(names.size(), progress.size() + 1) << "only progress and the end of the download";
    // The time can be compared as a fixed text because the wall time of SteppingClock stands still
    // at kStart; only its monotonic time advances.
    EXPECT_EQ(payloads_of("update:downloaded").front(), (Json{{"downloadRequestId", "download-1"},
                                                               {"channel", "beta"},
                                                               {"version", "1.5.0"},
                                                               {"downloadedAt", start_text}}));
    EXPECT_TRUE(holds_download());
    EXPECT_EQ(starts(), 1) << "a download leaves the sidecar alone";
    EXPECT_EQ(tree_of(app_folder()), app_tree("1.4.0")) << "a download installs nothing";
}

TEST_F(UpdateCommands, downloading_the_held_version_again_reports_no_progress_and_replaces_the_held_bundle) {
    launch();
    publish("1.5.0", release_bundle("1.5.0"));
    ASSERT_TRUE(invoke("download_update", download_args()).has_value());
    harness().clear_emits();

    // The new id tells the second download from the first, both in the event and in the record
    // kept in the state. With the same id, a record left over from the first would pass unnoticed.
    Json again = download_args();
    again["downloadRequestId"] = "download-2";
    const auto reply = invoke("download_update", again);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ((*reply)["status"], "downloaded");
    EXPECT_EQ(event_names(), std::vector<std::string>{"update:downloaded"});
    EXPECT_EQ(payloads_of("update:downloaded").front()["downloadRequestId"], "download-2");
    EXPECT_EQ(state->with_slots([](const updater::UpdateStateInner& slots) { return slots.downloaded->request_id; }),
              "download-2");
}

// No download comes first: install_update fetches the bundle itself and reports it as
// "update:progress", not as the "update:download-progress" of download_update.
TEST_F(UpdateCommands, an_install_reports_progress_installs_and_says_ready_with_the_sidecar_stopped) {
    launch();
    const auto bundle = release_bundle("1.5.0");
    publish("1.5.0", bundle);

    const auto reply = invoke("install_update", install_args());
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ((*reply)["status"], "ready");
    EXPECT_EQ((*reply)["installRequestId"], "install-1");

    const auto progress = payloads_of("update:progress");
    expect_throttled_progress(progress, clock.readings(), bundle.size());
    const auto names = event_names();
    ASSERT_GE(names.size(), 2u);
    // The order is part of the contract: "update:installing" comes after the last progress report
    // and directly before "update:ready".
    EXPECT_EQ(names[names.size() - 2], "update:installing");
    EXPECT_EQ(names.back(), "update:ready");
    EXPECT_EQ(payloads_of("update:ready").front(), (Json{{"installRequestId", "install-1"},
                                                          {"channel", "stable"},
                                                          {"version", "1.5.0"},
                                                          {"readyAt", start_text}}));

    EXPECT_EQ(output_of(app_folder() / "kelowyn"), "1.5.0\n");
    EXPECT_FALSE(sidecar().child_running()) << "the sidecar stays stopped until the restart";
    // The mark that keeps the sidecar out stays set after a successful install, unlike after a
    // failed one, where the sidecar is started again. The install slot stays taken as well, which
    // is why the second request is refused.
    EXPECT_TRUE(sidecar().update_install_in_progress());
    const auto again = invoke("install_update", install_args());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "update is already ready to restart");
}

// A request for 1.5.0 made by an application running 1.4.0, against a site that offers something
// else. An offer of 1.4.0 is not newer and gives "not-available"; 1.6.0 is newer but not what was
// asked for and gives "version-changed".
struct NoDownloadCase {
    std::string name;
    std::string command;
    std::string published;  // the version the site offers
    std::string status;
};

// WithParamInterface adds just the parameter. UpdateCommands already derives from ::testing::Test,
// and TestWithParam would bring in that base a second time.
class NothingToDownload : public UpdateCommands, public ::testing::WithParamInterface<NoDownloadCase> {};

TEST_P(NothingToDownload, the_reply_says_so_no_event_is_sent_and_no_bundle_is_fetched) {
    launch();
    publish(GetParam().published, release_bundle(GetParam().published));
    const bool download = GetParam().command == "download_update";

    const auto reply = invoke(GetParam().command, download ? download_args() : install_args());
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ((*reply)["status"], GetParam().status);
    EXPECT_EQ((*reply)["expectedVersion"], "1.5.0");
    // The offer in a "version-changed" reply is also kept in the state as the candidate to
    // display, and the two must agree. With "not-available" both stay empty.
    const auto candidate = state->with_slots([](const updater::UpdateStateInner& slots) { return slots.display_candidate; });
    if (GetParam().status == "version-changed") {
        const Json& update = (*reply)["update"];
        EXPECT_EQ(update["version"], GetParam().published);
        // The source is "install-fresh" for download_update too. Of the request id only the prefix
        // is compared.
        EXPECT_EQ(update["source"], "install-fresh");
        EXPECT_TRUE(update["requestId"].get<std::string>().starts_with("native-install-fresh-"));
        ASSERT_TRUE(candidate.has_value());
        EXPECT_EQ(updater::to_json(*candidate), update);
    } else {
        EXPECT_EQ((*reply)["update"], nullptr);
        EXPECT_FALSE(candidate.has_value());
    }
    EXPECT_TRUE(event_names().empty());
    // The bundle is published and could be fetched, so a list holding just the manifest proves
    // that the command stopped after comparing versions.
    EXPECT_EQ(site.requested(), std::vector<std::string>{"/downloads/kelowyn/update/stable.json"});
    EXPECT_FALSE(holds_download());
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(sidecar().child_running());
    // The claim has ended: the same request may run again.
    EXPECT_TRUE(invoke(GetParam().command, download ? download_args() : install_args()).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingToDownload,
    ::testing::Values(NoDownloadCase{"download_of_the_running_version", "download_update", "1.4.0", "not-available"},
                      NoDownloadCase{"install_of_the_running_version", "install_update", "1.4.0", "not-available"},
                      NoDownloadCase{"download_after_the_version_changed", "download_update", "1.6.0",
                                     "version-changed"},
                      NoDownloadCase{"install_after_the_version_changed", "install_update", "1.6.0",
                                     "version-changed"}),
    test_support::case_name);

// The signature covers the intact bundle, while the served copy has one bit flipped in its middle
// byte. The length is unchanged, so it is the signature that gives the change away. The failure
// comes before the sidecar is stopped, hence the single start at the end.
TEST_F(UpdateCommands, a_tampered_bundle_is_never_installed_and_the_sidecar_keeps_running) {
    launch();
    const auto bundle = release_bundle("1.5.0");
    auto tampered = bundle;
    tampered[tampered.size() / 2] ^= 0x01;
    publish("1.5.0", tampered, sign_bytes(signed_bundle().release_key, dir.path(), bundle));
    const auto before = tree_of(app_folder());

    const auto installed = invoke("install_update", install_args());
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().starts_with("download failed: ")) << installed.error();
    const auto errors = payloads_of("update:error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (Json{{"message", installed.error()},
                               {"channel", "stable"},
                               {"installRequestId", "install-1"},
                               {"version", "1.5.0"}}));
    EXPECT_TRUE(payloads_of("update:installing").empty());

    // This also shows that the failed install gave up its claim; otherwise the download would be
    // refused as already taken and not fail with "download failed: ".
    const auto downloaded = invoke("download_update", download_args());
    ASSERT_FALSE(downloaded.has_value());
    EXPECT_TRUE(downloaded.error().starts_with("download failed: ")) << downloaded.error();
    EXPECT_FALSE(holds_download());
    // A bundle that failed its signature must not be held, or this command could install it
    // without fetching it again.
    const auto restarted = invoke("install_and_restart", Json{{"channel", "stable"}, {"expectedVersion", "1.5.0"}});
    ASSERT_FALSE(restarted.has_value());
    EXPECT_EQ(restarted.error(), "no downloaded update to install");

    EXPECT_EQ(tree_of(app_folder()), before);
    EXPECT_FALSE(std::filesystem::exists(updater::component::staging_folder(app_folder())));
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(sidecar().child_running());
    EXPECT_FALSE(harness().restarted());
}

// Bundles that pass the download, since they are signed, and that the install refuses.
struct RefusedBundle {
    std::string name;
    // A function rather than the bytes, so that a bundle is built when its test runs and not for
    // the whole table of cases.
    std::function<std::vector<std::uint8_t>()> bundle;
    std::string error;  // a part of the install's error
};

class RefusedInstall : public UpdateCommands, public ::testing::WithParamInterface<RefusedBundle> {};

// publish() signs the bundle with the release key, so the download passes and the refusal comes
// from the install, after the sidecar was stopped. The command must therefore undo that stop as
// well as leave the application folder untouched.
TEST_P(RefusedInstall, starts_the_sidecar_again_reports_the_failure_and_leaves_the_application_whole) {
    launch();
    publish("1.5.0", GetParam().bundle());
    const auto before = tree_of(app_folder());

    const auto reply = invoke("install_update", install_args());
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().starts_with("install failed: ")) << reply.error();
    EXPECT_NE(reply.error().find(GetParam().error), std::string::npos) << reply.error();
    // The error gains this part when the sidecar cannot be started again, so its absence means
    // that the recovery went through.
    EXPECT_EQ(reply.error().find("; recovery failed: "), std::string::npos) << reply.error();
    const auto errors = payloads_of("update:error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["message"], reply.error());

    EXPECT_TRUE(started(2)) << "stopped for the install, then started again";
    EXPECT_TRUE(sidecar().child_running());
    EXPECT_FALSE(sidecar().update_install_in_progress());
    EXPECT_TRUE(sidecar().watchdog_running());
    EXPECT_EQ(tree_of(app_folder()), before);
    EXPECT_FALSE(std::filesystem::exists(updater::component::staging_folder(app_folder())));
    // The install slot is free again.
    EXPECT_TRUE(state->with_slots([](const updater::UpdateStateInner& slots) { return !slots.install; }));
}

// Here the bundle is already held when the install refuses it. The attempt uses up the held
// download: a repeat finds nothing to install instead of failing on the same bundle again, and the
// install slot is free.
TEST_P(RefusedInstall, through_install_and_restart_recovers_the_sidecar_and_holds_nothing_more) {
    launch();
    publish("1.5.0", GetParam().bundle());
    ASSERT_TRUE(invoke("download_update", download_args()).has_value());
    const auto before = tree_of(app_folder());

    const Json arguments{{"channel", "stable"}, {"expectedVersion", "1.5.0"}};
    const auto reply = invoke("install_and_restart", arguments);
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().starts_with("install failed: ")) << reply.error();
    EXPECT_NE(reply.error().find(GetParam().error), std::string::npos) << reply.error();
    EXPECT_TRUE(started(2));
    EXPECT_TRUE(sidecar().child_running());
    EXPECT_FALSE(harness().restarted());
    EXPECT_TRUE(payloads_of("update:error").empty()) << "install_and_restart sends no event";
    EXPECT_EQ(tree_of(app_folder()), before);
    EXPECT_FALSE(std::filesystem::exists(updater::component::staging_folder(app_folder())));

    const auto again = invoke("install_and_restart", arguments);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "no downloaded update to install");
    EXPECT_TRUE(state->with_slots([](const updater::UpdateStateInner& slots) { return !slots.install; }));
}

// The first bundle is random bytes, signed but no archive. The others make the top entry a link,
// and the same error is expected whether it points to itself, to its parent or to a name, and
// whether or not files follow: the link itself is refused, not its target.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInstall,
    ::testing::Values(
        RefusedBundle{"not_an_archive", [] { return random_bytes(200'000, 5); }, ".tar.gz archive"},
        RefusedBundle{"top_entry_a_link_to_itself_before_the_files",
                      [] { return make_bundle(top_link_entries(".", true)); },
                      "\"Kelowyn.app\" is a link where the application folder belongs"},
        RefusedBundle{"top_entry_a_link_to_its_parent_alone", [] { return make_bundle(top_link_entries("..", false)); },
                      "\"Kelowyn.app\" is a link where the application folder belongs"},
        RefusedBundle{"top_entry_a_link_to_a_name", [] { return make_bundle(top_link_entries("x", true)); },
                      "\"Kelowyn.app\" is a link where the application folder belongs"}),
    test_support::case_name);

// An exception where install_update sends "update:installing", between the sidecar's stop
// and the installation, alone and with a recovery that throws too.
struct InstallingEventFault {
    std::string name;
    bool recovery_throws = false;
    std::string error;
    // The start by launch() counts too: 2 means that the recovery started the sidecar again, 1
    // that it could not. In the second case expect_the_sidecar_back() gets to 2 through
    // "restart_sidecar".
    int sidecar_starts = 2;  // afterwards
};

class InstallingEventThrows : public UpdateCommands, public ::testing::WithParamInterface<InstallingEventFault> {};

TEST_P(InstallingEventThrows, fails_the_install_without_installing_and_never_leaves_the_sidecar_stopped) {
    launch();
    // expect_the_sidecar_back() looks at the tray icon "main" without checking that it exists, so
    // it has to be created first.
    create_tray(harness());
    publish("1.5.0", release_bundle("1.5.0"));
    const auto before = tree_of(app_folder());
    harness().runtime().fail("emit:update:installing", shell::headless::HeadlessRuntime::Failure::Exception);
    // Set after launch(), which starts the sidecar as well: the fault strikes once, and an earlier
    // setting would be used up by that first start.
    faults->next_start_throws = GetParam().recovery_throws;

    const auto reply = invoke("install_update", install_args());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), GetParam().error);
    // One failing event does not silence the next: "update:error" is still sent, with the same
    // text as the reply, including the failed recovery where there is one.
    EXPECT_EQ(payloads_of("update:error"), (std::vector<Json>{Json{{"message", GetParam().error},
                                                                   {"channel", "stable"},
                                                                   {"installRequestId", "install-1"},
                                                                   {"version", "1.5.0"}}}));
    EXPECT_TRUE(payloads_of("update:installing").empty());
    EXPECT_EQ(tree_of(app_folder()), before);
    EXPECT_TRUE(state->with_slots([](const updater::UpdateStateInner& slots) { return !slots.install; }));
    expect_the_sidecar_back(GetParam().sidecar_starts);
}

// The text is built from the outside in: the prefix of a failed install, the wrapper for a caught
// exception, then the exception's own message. The second case appends the recovery's failure to
// it.
inline const std::string kInstallingThrew = "install failed: internal error: injected exception: emit:update:installing";

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallingEventThrows,
    ::testing::Values(InstallingEventFault{.name = "alone", .error = kInstallingThrew},
                      InstallingEventFault{.name = "and_the_recovery_throws_too",
                                           .recovery_throws = true,
                                           .error = kInstallingThrew + "; recovery failed: " + kStartThrew,
                                           .sidecar_starts = 1}),
    test_support::case_name);

TEST_F(UpdateCommands, a_failed_check_rejects_the_command_and_reports_it_under_the_requests_id) {
    launch();  // The site serves no manifest.
    const std::pair<const char*, Json> calls[] = {{"download_update", download_args()},
                                                  {"install_update", install_args()}};
    // The event names the request under "installRequestId" for both commands, so a failed download
    // carries "download-1" there. The events are cleared on each round because the comparison
    // expects exactly one.
    for (const auto& [command, arguments] : calls) {
        harness().clear_emits();
        const auto reply = invoke(command, arguments);
        ASSERT_FALSE(reply.has_value()) << command;
        EXPECT_TRUE(reply.error().starts_with("update check: ")) << reply.error();
        const std::string id = arguments.contains("downloadRequestId") ? "download-1" : "install-1";
        EXPECT_EQ(payloads_of("update:error"),
                  (std::vector<Json>{Json{{"message", reply.error()},
                                          {"channel", "stable"},
                                          {"installRequestId", id},
                                          {"version", "1.5.0"}}}))
            << command;
    }
    EXPECT_TRUE(sidecar().child_running());
}

// The first download is held in mid-transfer by a site that stalls, which gives the other commands
// a running claim to collide with. Clearing takes that claim away while the transfer still waits
// for bytes, and its later failure must reach its own caller but no listener.
TEST_F(UpdateCommands, a_running_download_refuses_a_second_one_and_once_cleared_ends_unheard) {
    launch();
    const auto bundle = release_bundle("1.5.0");
    // A server of its own for the bundle, in an optional so that it can be shut down in the middle
    // of the test while `site` goes on serving the manifest.
    std::optional<LoopbackHttp> slow(std::in_place);
    // The bundle holds a million incompressible bytes, so a stall after 100'000 falls well inside
    // it.
    slow->serve("/bundle.tar.gz", HttpResponse::ok(std::string(bundle.begin(), bundle.end())).stalling_after(100'000));
    site.serve("/downloads/kelowyn/update/stable.json",
               HttpResponse::ok(base::to_json_compact(
                   Json{{"version", "1.5.0"},
                        {"url", slow->url("/bundle.tar.gz")},
                        {"signature", sign_bytes(signed_bundle().release_key, dir.path(), bundle)}})));

    auto first = harness().invoke_async("main", "download_update", download_args());
    // Once the bundle is requested, the first download has its claim and is past the manifest.
    // Without this wait the second request could come first and take the slot itself.
    ASSERT_TRUE(test_support::eventually([&] { return !slow->requested().empty(); }));
    Json second = download_args();
    second["downloadRequestId"] = "download-2";
    EXPECT_EQ(invoke("download_update", second).error(), "an update download is already in progress");
    EXPECT_EQ(invoke("install_update", install_args()).error(), "an update download is in progress or ready to install");
    EXPECT_EQ(invoke("clear_downloaded"), shell::Reply(Json(nullptr)));

    // The first download may have reported progress before the clearing. Those events are dropped
    // here so that the check below sees only what is sent afterwards.
    harness().clear_emits();
    slow.reset();  // The stalled bundle ends short.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto reply = first.get();
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().starts_with("download failed: ")) << reply.error();
    EXPECT_TRUE(event_names().empty()) << "a download whose claim was taken away reports nothing";
    // The manifest still points to the server that is gone, so this download fails as well. What
    // counts is the prefix: a slot still taken would give "an update download is already in
    // progress".
    EXPECT_TRUE(invoke("download_update", second).error().starts_with("download failed: "))
        << "the slot is free for the next download";
}

TEST_F(UpdateCommands, install_and_restart_installs_the_held_download_hides_the_tray_and_restarts_without_a_reply) {
    launch();
    create_tray(harness());
    publish("1.5.0", release_bundle("1.5.0"), std::nullopt, "beta");
    ASSERT_TRUE(invoke("download_update", download_args("1.5.0", "beta")).has_value());

    // The version has to match the held download, and a mismatch must not use it up, since the
    // matching request below still needs it.
    const auto other = invoke("install_and_restart", Json{{"channel", "beta"}, {"expectedVersion", "1.6.0"}});
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "no downloaded update to install");
    EXPECT_TRUE(holds_download()) << "a request for another version leaves the download held";

    auto replies = std::make_shared<std::atomic<int>>(0);
    // Sent without waiting because a successful restart gives no reply; a plain invoke() would
    // wait for one. The request says "alpha" and still finds the download held for "beta".
    // `replies` counts answers and has to stay at 0.
    auto pending = harness().invoke_async("main", "install_and_restart",
                                          Json{{"channel", "alpha"}, {"expectedVersion", "1.5.0"}}, std::nullopt, replies);
    EXPECT_EQ(harness().wait_for_exit(), 0);
    EXPECT_TRUE(harness().restarted());
    EXPECT_EQ(*replies, 0);
    EXPECT_EQ(output_of(app_folder() / "kelowyn"), "1.5.0\n");
    ASSERT_TRUE(harness().runtime().tray("main").has_value());
    EXPECT_FALSE(harness().runtime().tray("main")->visible);
    EXPECT_FALSE(sidecar().child_running());
}

class FaultsOfInstallAndRestart : public UpdateCommands, public ::testing::WithParamInterface<RestartFault> {};

// A fault without an `interactive_error` must not stop the restart: the new version is installed
// and the program exits with 0. With one, the call returns exactly that text, the install slot is
// freed and the sidecar can be brought back.
TEST_P(FaultsOfInstallAndRestart, never_leave_the_sidecar_stopped_and_fail_only_when_the_restart_cannot_happen) {
    const RestartFault& fault = GetParam();
    // It rewrites the script of the fake runtime, which launch() runs, so it has to come first.
    if (fault.first_sidecar_ignores_sigterm) first_sidecar_ignores_sigterm();
    launch();
    create_tray(harness());
    publish("1.5.0", release_bundle("1.5.0"));
    ASSERT_TRUE(invoke("download_update", download_args()).has_value());
    // Planted only after the start and the download, so that a fault which strikes once is met by
    // the install and not by the preparations.
    if (fault.plant) fault.plant(harness().runtime(), *faults);
    const updater::PrepareShutdown saves_throw = [](const shell::App&) {
        throw std::runtime_error("the windows cannot be saved");
    };

    // Called directly and not as a command, so that the step preparing the windows for the
    // shutdown can be replaced by one that throws.
    const auto outcome = updater::install_held_and_restart(
        app(), "stable", "1.5.0", fault.windows_saves_throw ? saves_throw : updater::PrepareShutdown(workbench::prepare_shutdown));
    if (!fault.interactive_error) {
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        expect_the_restart_into_1_5_0(fault.tray_visible);
        return;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), *fault.interactive_error);
    EXPECT_TRUE(state->with_slots([](const updater::UpdateStateInner& slots) { return !slots.install; }));
    expect_the_sidecar_back(fault.sidecar_starts);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultsOfInstallAndRestart, ::testing::ValuesIn(kRestartFaults), test_support::case_name);

TEST_F(UpdateCommands, restart_app_restarts_also_with_nothing_installed) {
    launch();
    create_tray(harness());
    auto replies = std::make_shared<std::atomic<int>>(0);
    // As with install_and_restart, success gives no reply, so the test waits for the exit and not
    // for an answer.
    auto pending = harness().invoke_async("main", "restart_app", Json::object(), std::nullopt, replies);
    EXPECT_EQ(harness().wait_for_exit(), 0);
    EXPECT_TRUE(harness().restarted());
    EXPECT_EQ(*replies, 0);
    EXPECT_FALSE(harness().runtime().tray("main")->visible);
}

TEST_F(UpdateCommands, restart_app_that_cannot_restart_says_why_and_shows_the_tray_icon_again) {
    launch();
    create_tray(harness());
    // The restart itself is made to fail, so the command does reply and a plain invoke() can wait
    // for it. The icon has to be visible afterwards because the application goes on running.
    harness().runtime().fail("restart");
    const auto reply = invoke("restart_app");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "the application cannot restart: injected failure: restart");
    EXPECT_FALSE(harness().restarted());
    EXPECT_TRUE(harness().runtime().tray("main")->visible);
}

TEST_F(UpdateCommands, clear_downloaded_replies_null_and_drops_the_held_download) {
    launch();
    // Clearing is no error when nothing is held, so a caller need not ask first.
    EXPECT_EQ(invoke("clear_downloaded"), shell::Reply(Json(nullptr))) << "nothing held";
    publish("1.5.0", release_bundle("1.5.0"));
    ASSERT_TRUE(invoke("download_update", download_args()).has_value());
    ASSERT_TRUE(holds_download());
    EXPECT_EQ(invoke("clear_downloaded"), shell::Reply(Json(nullptr)));
    EXPECT_FALSE(holds_download());
    EXPECT_EQ(invoke("install_and_restart", Json{{"channel", "stable"}, {"expectedVersion", "1.5.0"}}).error(),
              "no downloaded update to install");
}

TEST_F(UpdateCommands, while_an_automatic_job_holds_the_updater_the_three_commands_refuse_and_change_nothing) {
    launch();
    publish("1.5.0", release_bundle("1.5.0"));
    // The download has to be complete before the job is entered below, since download_update is
    // refused from then on. It also gives clear_downloaded and install_and_restart something they
    // could wrongly use up.
    ASSERT_TRUE(invoke("download_update", download_args()).has_value());
    // The job exists only as an id in the state; no automatic update runs. The id alone must be
    // enough to refuse all five calls below.
    state->with_slots([](updater::UpdateStateInner& slots) { slots.auto_job_id = "job-1"; });

    const std::pair<const char*, Json> calls[] = {
        {"install_and_restart", Json{{"channel", "stable"}, {"expectedVersion", "1.5.0"}}},
        {"restart_app", Json::object()},
        {"clear_downloaded", Json::object()},
        {"download_update", download_args()},
        {"install_update", install_args()},
    };
    for (const auto& [command, arguments] : calls) {
        const auto reply = invoke(command, arguments);
        ASSERT_FALSE(reply.has_value()) << command;
        EXPECT_EQ(reply.error(), "an automatic update is in progress") << command;
    }
    // These checks show that the refusals came before any effect: clear_downloaded dropped
    // nothing, no restart happened and the sidecar was not started a second time.
    EXPECT_TRUE(holds_download());
    EXPECT_FALSE(harness().restarted());
    EXPECT_EQ(starts(), 1);
}

}  // namespace
}  // namespace updater_test
