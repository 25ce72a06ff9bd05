// The global-shortcut voice mode: shortcut presses, the commands that register the
// shortcuts and report the page's dictation back, and the Escape priority.

#include "lib/global_shortcut.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/commands.hpp"
#include "shell/harness.hpp"

namespace {

using namespace std::chrono_literals;
using shell::ShortcutState;
using shell::headless::Harness;

// The notch payload types and the voice commands sent, in order:
// "notch:voice_recording", "command:start", ...
using Sent = std::vector<std::string>;

// Drives the voice shortcuts through a headless shell with a hand-moved clock and checks the
// events sent to the notch window, the shared voice state and the registered shortcuts. A voice
// press starts recording when idle, stops it when recording and does nothing while processing;
// Escape cancels a recording unless the focused main window has claimed the key. Voice presses are
// debounced against the last one that counted, so tests advance the clock between them. The state
// objects are shared with the host, which lets a test set a flag directly and then press. The
// commands are invoked as a page would invoke them, with the replies compared whole.
class GlobalShortcut : public testing::Test {
protected:
    GlobalShortcut() {
        shell::Builder builder;
        builder.plugin(lib::global_shortcut_plugin());
        // The fixture and the host hold the same objects through shared pointers, so a flag set by
        // a test is seen by the handlers and the reverse.
        builder.manage(escape);
        builder.manage(state);
        builder.invoke_handler(lib::invoke_handler);
        // The harness is an optional because it can be built only once the builder is complete.
        harness.emplace(std::move(builder));
        harness->on_main([this] {
            shell::TrayConfig tray;
            tray.id = "main";
            tray.tooltip = "Kelowyn";
            ASSERT_TRUE(harness->app().create_tray(std::move(tray)).has_value());
        });
        // A press right after start-up is ignored; the tests begin once it would count.
        clock->advance(lib::voice_press_debounce);
    }

    void press(const std::string& shortcut) { harness->fire_shortcut(shortcut, ShortcutState::Pressed); }
    // No test has to register this shortcut first: the harness delivers the press to the handler
    // directly.
    void voice_press() { press("CommandOrControl+Shift+Space"); }

    // Gives what was sent since the last call and then clears it, so successive checks do not see
    // each other's events. Events with other names are dropped without notice. Tests also call it
    // just to discard what a first press sent.
    Sent sent() {
        Sent out;
        for (const auto& emitted : harness->emits()) {
            if (emitted.event == "notch:update") {
                EXPECT_EQ(emitted.target, "notch");
                out.push_back("notch:" + emitted.payload.at("type").get<std::string>());
            } else if (emitted.event == "notch:voice_command") {
                EXPECT_EQ(emitted.target, "notch");
                out.push_back("command:" + emitted.payload.at("action").get<std::string>());
            }
        }
        harness->runtime().clear_emits();
        return out;
    }

    // Needs the tray icon made in the constructor; the lookup is dereferenced without a check.
    std::optional<std::string> tooltip() { return harness->runtime().tray("main")->tooltip; }

    // Declared before `state`, whose initialiser takes the clock; members are initialised in the
    // order of their declaration.
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<escape_priority::EscapePriority> escape = std::make_shared<escape_priority::EscapePriority>();
    std::shared_ptr<lib::VoiceHotkeyState> state = std::make_shared<lib::VoiceHotkeyState>(clock);
    std::optional<Harness> harness;
};

TEST_F(GlobalShortcut, a_press_starts_recording_with_its_payload_and_the_next_press_stops_it) {
    voice_press();
    EXPECT_EQ(sent(), (Sent{"notch:voice_recording", "command:start"}));
    EXPECT_TRUE(state->recording);
    // Exactly the debounce time, the smallest gap at which the second press counts.
    clock->advance(300ms);
    voice_press();
    EXPECT_EQ(sent(), Sent{"command:stop"});
    EXPECT_FALSE(state->recording);
    // Stopping hands over to processing, and further presses are ignored until that flag is
    // cleared, as sync_voice_state can do.
    EXPECT_TRUE(state->processing);
}

TEST_F(GlobalShortcut, the_recording_payload_carries_elapsed_zero_as_a_number) {
    voice_press();
    // Reads the raw events instead of calling sent(), which reduces each payload to one word and
    // clears the list.
    const auto emits = harness->emits();
    ASSERT_FALSE(emits.empty());
    EXPECT_EQ(emits.front().payload.at("elapsed"), base::Json(0));
    EXPECT_EQ(harness->emits().at(1).payload, (base::Json{{"action", "start"}}));
}

TEST_F(GlobalShortcut, a_press_299_ms_after_the_last_accepted_one_is_ignored_and_300_ms_counts) {
    voice_press();
    // With the first press at 0, this one comes at 299 and is ignored. The next comes at 300 and
    // counts; measured from the ignored press it would be just 1 ms later and would fail.
    clock->advance(299ms);
    voice_press();
    EXPECT_EQ(sent(), (Sent{"notch:voice_recording", "command:start"}));
    // The ignored press did not move the window: 300 ms after the accepted one counts.
    clock->advance(1ms);
    voice_press();
    EXPECT_EQ(sent(), Sent{"command:stop"});
}

TEST(GlobalShortcutStart, a_press_within_300_ms_after_start_up_is_ignored) {
    // Builds its own shell because the fixture's constructor has already moved the clock past the
    // start-up window. The state takes its starting time from this clock when it is made.
    auto clock = std::make_shared<base::ManualClock>();
    shell::Builder builder;
    builder.plugin(lib::global_shortcut_plugin());
    builder.manage(std::make_shared<escape_priority::EscapePriority>());
    builder.manage(std::make_shared<lib::VoiceHotkeyState>(clock));
    Harness harness(std::move(builder));
    clock->advance(299ms);
    harness.fire_shortcut("Alt+Space", ShortcutState::Pressed);
    EXPECT_TRUE(harness.emits().empty());
    clock->advance(1ms);
    harness.fire_shortcut("Alt+Space", ShortcutState::Pressed);
    // The two events are the recording payload and the start command.
    EXPECT_EQ(harness.emits().size(), 2u);
}

TEST_F(GlobalShortcut, while_processing_a_press_does_nothing_but_still_counts_as_the_last_press) {
    // The press made during processing sends nothing but restarts the debounce. After 299 ms the
    // next press is too early, and 1 ms later, at 300 ms from the press during processing, one
    // counts.
    state->processing = true;
    voice_press();
    EXPECT_TRUE(sent().empty());
    state->processing = false;
    clock->advance(299ms);
    voice_press();
    EXPECT_TRUE(sent().empty());
    clock->advance(1ms);
    voice_press();
    EXPECT_EQ(sent(), (Sent{"notch:voice_recording", "command:start"}));
}

TEST_F(GlobalShortcut, escape_while_recording_cancels_and_is_not_debounced) {
    voice_press();
    sent();
    // The clock has not moved since the voice press, so an Escape subject to the debounce would be
    // ignored here.
    press("Escape");
    EXPECT_EQ(sent(), (Sent{"notch:voice_cancelled", "command:cancel"}));
    EXPECT_FALSE(state->recording);
    // Escape did not touch the last press: a voice press 300 ms after the first counts.
    clock->advance(300ms);
    voice_press();
    EXPECT_EQ(sent(), (Sent{"notch:voice_recording", "command:start"}));
}

TEST_F(GlobalShortcut, escape_while_idle_or_processing_does_nothing) {
    press("Escape");
    EXPECT_TRUE(sent().empty());
    state->recording = true;
    // With both flags set, processing wins: Escape leaves the recording flag as it was and sends
    // nothing.
    state->processing = true;
    press("Escape");
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(state->recording);
}

TEST_F(GlobalShortcut, escape_does_not_cancel_when_the_focused_main_window_has_claimed_it) {
    voice_press();
    sent();
    // Claiming Escape takes both flags. Clearing the focus below while `blocked` stays set is
    // enough to let Escape cancel again.
    escape->main_focused = true;
    escape->blocked = true;
    press("Escape");
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(state->recording);
    escape->main_focused = false;
    press("Escape");
    EXPECT_EQ(sent(), (Sent{"notch:voice_cancelled", "command:cancel"}));
}

TEST_F(GlobalShortcut, a_shortcut_whose_key_is_escape_is_the_cancel_shortcut_whatever_its_modifiers) {
    state->recording = true;
    // "Esc" is accepted as another spelling of the key, and the modifiers do not turn the shortcut
    // into a voice press.
    press("Ctrl+Shift+Esc");
    EXPECT_EQ(sent(), (Sent{"notch:voice_cancelled", "command:cancel"}));
}

TEST_F(GlobalShortcut, releases_of_either_shortcut_do_nothing) {
    harness->fire_shortcut("Alt+Space", ShortcutState::Released);
    // Set so that a release wrongly taken for a press would show: Escape would cancel the
    // recording. The release above is tried while idle, where a press would start one.
    state->recording = true;
    harness->fire_shortcut("Escape", ShortcutState::Released);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(state->recording);
}

TEST_F(GlobalShortcut, sync_voice_state_stores_what_the_page_reports) {
    // The page's report overwrites both flags as given, even in a combination that the presses
    // themselves do not produce.
    ASSERT_EQ(harness->invoke("main", "sync_voice_state", base::Json{{"recording", true}, {"processing", true}}),
              shell::Reply(base::Json(nullptr)));
    EXPECT_TRUE(state->recording);
    EXPECT_TRUE(state->processing);
    ASSERT_TRUE(harness->invoke("main", "sync_voice_state", base::Json{{"recording", false}, {"processing", false}}));
    EXPECT_FALSE(state->recording);
    EXPECT_FALSE(state->processing);
}

TEST_F(GlobalShortcut, only_the_main_window_may_claim_escape) {
    // The call from another window gets the same successful reply as one from main, so the flag
    // alone tells that it was ignored.
    EXPECT_EQ(harness->invoke("workbench-a", "set_escape_priority", base::Json{{"blocked", true}}),
              shell::Reply(base::Json(nullptr)));
    EXPECT_FALSE(escape->blocked);
    EXPECT_EQ(harness->invoke("main", "set_escape_priority", base::Json{{"blocked", true}}),
              shell::Reply(base::Json(nullptr)));
    EXPECT_TRUE(escape->blocked);
}

TEST_F(GlobalShortcut, the_tray_tooltip_follows_the_pages_recording) {
    ASSERT_TRUE(harness->invoke("main", "set_global_voice_recording", base::Json{{"recording", true}}));
    EXPECT_EQ(tooltip(), "Kelowyn - Recording...");
    ASSERT_TRUE(harness->invoke("main", "set_global_voice_recording", base::Json{{"recording", false}}));
    EXPECT_EQ(tooltip(), "Kelowyn");
    // Makes the tray call fail, to show that its error text becomes the command's reply.
    harness->runtime().fail("tray.set_tooltip");
    EXPECT_EQ(harness->invoke("main", "set_global_voice_recording", base::Json{{"recording", true}}),
              shell::Reply(std::unexpected(std::string("injected failure: tray.set_tooltip"))));
}

TEST(GlobalShortcutTray, setting_the_tooltip_without_a_tray_icon_is_no_error) {
    // This shell has no tray icon, unlike the fixture's. The missing icon is passed over, whereas
    // a failing one is reported, as the test above shows.
    shell::Builder builder;
    builder.invoke_handler(lib::invoke_handler);
    Harness harness(std::move(builder));
    EXPECT_EQ(harness.invoke("main", "set_global_voice_recording", base::Json{{"recording", true}}),
              shell::Reply(base::Json(nullptr)));
}

TEST_F(GlobalShortcut, registering_a_voice_shortcut_replaces_the_previous_one) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(harness->invoke("main", "register_global_voice_hotkey", base::Json{{"shortcut", "Alt+Space"}}));
    ASSERT_TRUE(harness->invoke("main", "register_global_voice_hotkey", base::Json{{"shortcut", "Ctrl+K"}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Registered global shortcut: Alt+Space\nRegistered global shortcut: Ctrl+K\n");
    // The registrations are queried on the main thread. The old shortcut must be gone, or both
    // combinations would start a recording.
    harness->on_main([&] {
        EXPECT_FALSE(harness->app().is_shortcut_registered("Alt+Space"));
        EXPECT_TRUE(harness->app().is_shortcut_registered("Ctrl+K"));
    });
    EXPECT_EQ(state->shortcut, "Ctrl+K");
}

TEST_F(GlobalShortcut, an_unparsable_voice_shortcut_leaves_none_registered) {
    ASSERT_TRUE(harness->invoke("main", "register_global_voice_hotkey", base::Json{{"shortcut", "Alt+Space"}}));
    // The previous shortcut is removed before the new text is parsed, so a spelling error costs
    // the user the working one. State and registrations agree on that: neither holds a shortcut.
    EXPECT_EQ(harness->invoke("main", "register_global_voice_hotkey", base::Json{{"shortcut", "Alt+Spacebar"}}),
              shell::Reply(std::unexpected(std::string("unknown shortcut key: Spacebar"))));
    harness->on_main([&] { EXPECT_FALSE(harness->app().is_shortcut_registered("Alt+Space")); });
    EXPECT_EQ(state->shortcut, std::nullopt);
}

TEST_F(GlobalShortcut, a_failed_registration_replies_the_components_error_and_remembers_nothing) {
    harness->runtime().fail("shortcut.register");
    EXPECT_EQ(harness->invoke("main", "register_global_voice_hotkey", base::Json{{"shortcut", "Alt+Space"}}),
              shell::Reply(std::unexpected(std::string("injected failure: shortcut.register"))));
    // The shortcut is remembered after the registration succeeded, so a refused one leaves nothing
    // that a later call would try to remove.
    EXPECT_EQ(state->shortcut, std::nullopt);
}

TEST_F(GlobalShortcut, unregistering_forgets_the_voice_shortcut_and_logs_even_when_none_was_registered) {
    testing::internal::CaptureStderr();
    // With nothing registered this still succeeds and logs, which accounts for the first of the
    // three expected lines.
    EXPECT_EQ(harness->invoke("main", "unregister_global_voice_hotkey"), shell::Reply(base::Json(nullptr)));
    ASSERT_TRUE(harness->invoke("main", "register_global_voice_hotkey", base::Json{{"shortcut", "Alt+Space"}}));
    EXPECT_EQ(harness->invoke("main", "unregister_global_voice_hotkey"), shell::Reply(base::Json(nullptr)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unregistered voice hotkey\nRegistered global shortcut: Alt+Space\nUnregistered voice hotkey\n");
    harness->on_main([&] { EXPECT_FALSE(harness->app().is_shortcut_registered("Alt+Space")); });
}

TEST_F(GlobalShortcut, a_failed_unregistration_replies_the_error_and_forgets_the_shortcut_without_a_log) {
    ASSERT_TRUE(harness->invoke("main", "register_global_voice_hotkey", base::Json{{"shortcut", "Alt+Space"}}));
    // Set after the registration, so that the unregistering is the step that fails.
    harness->runtime().fail("shortcut.unregister");
    testing::internal::CaptureStderr();
    EXPECT_EQ(harness->invoke("main", "unregister_global_voice_hotkey"),
              shell::Reply(std::unexpected(std::string("injected failure: shortcut.unregister"))));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The shortcut is forgotten although the component refused to release it, so the state alone
    // does not prove that the registration is gone.
    EXPECT_EQ(state->shortcut, std::nullopt);
}

TEST_F(GlobalShortcut, the_escape_shortcut_is_registered_and_unregistered_on_request) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(harness->invoke("main", "register_voice_cancel_hotkey"), shell::Reply(base::Json(nullptr)));
    harness->on_main([&] { EXPECT_TRUE(harness->app().is_shortcut_registered("Escape")); });
    // Unlike the voice shortcut, a second registration does not replace the first; it replies with
    // an error and logs nothing.
    EXPECT_EQ(harness->invoke("main", "register_voice_cancel_hotkey"),
              shell::Reply(std::unexpected(std::string("Escape is already registered"))));
    harness->runtime().fail("shortcut.unregister");
    // A failure to release Escape is not passed on: the reply is a success and the log line is
    // written all the same. The voice shortcut's command replies with the error instead.
    EXPECT_EQ(harness->invoke("main", "unregister_voice_cancel_hotkey"), shell::Reply(base::Json(nullptr)));
    harness->runtime().stop_failing("shortcut.unregister");
    // Repeated with the failure lifted, since the registration is checked right after. This call
    // writes the second "Unregistered" line in the expected log.
    EXPECT_EQ(harness->invoke("main", "unregister_voice_cancel_hotkey"), shell::Reply(base::Json(nullptr)));
    harness->on_main([&] { EXPECT_FALSE(harness->app().is_shortcut_registered("Escape")); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Registered Escape cancel hotkey\nUnregistered Escape cancel hotkey\nUnregistered Escape cancel hotkey\n");
}

}  // namespace
