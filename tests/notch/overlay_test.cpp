// The overlay panel "notch": how it is built and placed, the presentations of the voice
// payloads, and the page's dismissal of the presentation it shows.

#include <limits>
#include <thread>

#include "notch_fixture.hpp"
#include "support/case_name.hpp"
#include "support/process_fixtures.hpp"

namespace notch_test {
namespace {

using base::Json;

// Drives the overlay from both sides: send plays the voice input, and hide_from plays a page that
// asks for dismissal. Tests call launch first, because app(), panel() and the recorded events
// belong to the running application. What links the two sides is the presentation id: send returns
// the one the page received, and hide_from hands one back.
class Overlay : public NotchFixture {
protected:
    // Sends `type` (and the payload's other keys) as the voice input does and returns the
    // "presentationId" the page received with it.
    std::uint64_t send(const std::string& type, Json extra = Json::object()) {
        // Written after the other keys were passed in, so this type wins over a "type" key in
        // extra.
        extra["type"] = type;
        notch::update_notch(app(), extra);
        // Recorded updates pile up from launch on, so the entry this call caused is the last one.
        const auto updates = emitted("notch:update");
        EXPECT_FALSE(updates.empty());
        return updates.back()["presentationId"].get<std::uint64_t>();
    }

    // The id is Json rather than a number so that a test can also push negative, fractional or
    // text values through the command. The label decides which window the call appears to come
    // from.
    shell::Reply hide_from(const std::string& label, Json id) {
        return harness().invoke(label, "hide_notch_window", Json{{"presentationId", std::move(id)}});
    }
};

TEST_F(Overlay, panel_is_built_hidden_click_through_and_without_activating_the_application) {
    launch({notched_built_in()});
    const auto record = panel();
    const shell::PanelOptions& o = record.options;
    EXPECT_EQ(o.panel_class.name, "NotchOverlayPanel");
    EXPECT_FALSE(o.panel_class.can_become_key_window);
    EXPECT_FALSE(o.panel_class.can_become_main_window);
    EXPECT_FALSE(o.panel_class.hides_on_deactivate);
    EXPECT_TRUE(o.panel_class.is_floating_panel);
    EXPECT_EQ(o.panel_class.tracking_events, shell::TrackingEvents::ToDelegate);
    EXPECT_EQ(o.level, 27);
    EXPECT_EQ(o.style_mask, 128u);
    EXPECT_EQ(o.collection_behaviour, 0x40151u);
    EXPECT_FALSE(o.has_shadow);
    EXPECT_FALSE(o.hides_on_deactivate);
    EXPECT_TRUE(o.ignores_mouse_events);
    EXPECT_TRUE(o.transparent);

    EXPECT_EQ(o.window.label, "notch");
    EXPECT_EQ(o.window.url, "index.html?window=notch");
    EXPECT_EQ(o.window.title, "");
    EXPECT_FALSE(o.window.resizable);
    EXPECT_FALSE(o.window.visible);
    EXPECT_TRUE(o.window.transparent);
    EXPECT_FALSE(o.window.decorations);
    EXPECT_FALSE(o.window.focus);
    EXPECT_EQ(o.window.background_throttling, shell::BackgroundThrottling::Disabled);
    // Sized by the frame rule for the measured screen: 250 + 240 wide, 360 high.
    EXPECT_EQ(o.window.width, 490);
    EXPECT_EQ(o.window.height, 360);

    // The policy goes to Prohibited before the panel is built and back to Regular afterwards. The
    // record holds the policy in force during the build, while the list below pins the order of
    // the two changes.
    EXPECT_EQ(record.policy_while_building, shell::ActivationPolicy::Prohibited);
    EXPECT_EQ(panels().activation_policy_changes(),
              (std::vector<shell::ActivationPolicy>{shell::ActivationPolicy::Prohibited,
                                                    shell::ActivationPolicy::Regular}));
    EXPECT_EQ(panels().class_registrations(), 1);

    // The panel and the shell window report visibility separately, so both are checked.
    EXPECT_FALSE(record.visible);
    const auto window = harness().runtime().window("notch").value();
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.focused);
    EXPECT_TRUE(window.ignores_cursor_events);
    // The centre is at 511 + 490 / 2 = 756 and the top edge at 622 + 360 = 982, so y is the
    // panel's bottom edge and grows upwards.
    EXPECT_EQ(record.frame, (shell::PanelFrame{511, 622, 490, 360}));
}

// One screen size and notch width with the frame expected for them.
struct FrameCase {
    std::string name;
    double screen_width;
    double screen_height;
    double notch_width;
    shell::PanelFrame frame;  // for a screen whose left edge is at 100 and top at 1000
};

class FrameRule : public ::testing::TestWithParam<FrameCase> {};

// The width is the notch plus 240, at least 480 and at most the screen's width; the height is 360
// or the screen's height if that is less. Then x = left + (screen width - width) / 2 and y = top -
// height.
TEST_P(FrameRule, panel_is_centred_on_the_screen_and_hangs_from_its_top_edge) {
    const auto& c = GetParam();
    notch::NotchGeometry g = notch::fallback_geometry();
    g.screen_width = c.screen_width;
    g.screen_height = c.screen_height;
    g.notch_width = c.notch_width;
    // An origin other than zero makes a frame that ignores the screen's own position come out
    // wrong.
    g.screen_left_x = 100;
    g.screen_top_y = 1000;
    EXPECT_EQ(notch::macos::panel_frame(g), c.frame);
}

// Traced through the rule: a notch of 200 gives 440, raised to 480, so x = 100 + (1440 - 480) / 2
// = 580 and y = 1000 - 360 = 640. A notch of 300 gives 540 and x = 550. On the 400 wide screen the
// limit beats the 480 minimum, and x is the left edge itself. On the 300 high screen y = 1000 -
// 300 = 700.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameRule,
    ::testing::Values(FrameCase{"narrow_notch_gives_the_480_minimum", 1440, 900, 200, {580, 640, 480, 360}},
                      FrameCase{"wide_notch_adds_240", 1440, 900, 300, {550, 640, 540, 360}},
                      FrameCase{"narrow_screen_limits_the_width", 400, 900, 200, {100, 640, 400, 360}},
                      FrameCase{"low_screen_limits_the_height", 1440, 300, 200, {580, 700, 480, 300}}),
    test_support::case_name);

// The count starts at 0. A partial carries the current number and neither raises it nor shows the
// panel, so a late partial cannot bring up an empty overlay.
TEST_F(Overlay, first_new_presentation_is_1_and_a_partial_before_it_keeps_0_without_showing) {
    launch({notched_built_in()});
    EXPECT_EQ(send("voice_partial", {{"text", "hel"}}), 0u);
    EXPECT_FALSE(panel_visible());
    EXPECT_EQ(send("voice_recording"), 1u);
    EXPECT_TRUE(panel_visible());
    // Showing the panel must not take the keyboard focus from the window the user is in.
    EXPECT_FALSE(harness().runtime().window("notch")->focused);
}

// With n = 1, the partials and the recovery stay at 1 and voice_transcribing moves on to 2. The
// stored count has to match the number sent, since later dismissals are judged against it.
TEST_F(Overlay, partials_and_recovery_keep_the_presentation_and_the_next_new_type_starts_another) {
    launch({notched_built_in()});
    const auto n = send("voice_recording");
    EXPECT_EQ(send("voice_partial", {{"text", "he"}}), n);
    EXPECT_EQ(send("voice_recovering"), n);
    EXPECT_EQ(send("voice_partial", {{"text", "hello"}}), n);
    EXPECT_TRUE(panel_visible());
    EXPECT_EQ(send("voice_transcribing"), n + 1);
    EXPECT_EQ(stored().presentation, n + 1);
    const auto updates = emitted("notch:update");
    ASSERT_EQ(updates.size(), 5u);
    // The fourth update is the second partial: its own keys pass through unchanged and only the id
    // is added.
    EXPECT_EQ(updates[3], (Json{{"text", "hello"}, {"type", "voice_partial"}, {"presentationId", n}}));
}

// The partial stays at 0, the numeric type makes 1, the missing type 2 and the capitalised one 3,
// so type names are compared with case. Two payloads go straight to update_notch because send
// would give them a text type.
TEST_F(Overlay, a_missing_or_unknown_type_starts_a_new_presentation) {
    launch({notched_built_in()});
    EXPECT_EQ(send("voice_partial"), 0u);
    notch::update_notch(app(), Json{{"type", 7}});
    notch::update_notch(app(), Json{{"text", "x"}});
    EXPECT_EQ(send("Voice_partial"), 3u);
}

// The count belongs to the overlay: 99 is overwritten with 1 while the message stays. Letting a
// sender's number through would break the match with later dismissals.
TEST_F(Overlay, a_senders_own_presentation_id_is_replaced) {
    launch({notched_built_in()});
    EXPECT_EQ(send("voice_error", {{"message", "boom"}, {"presentationId", 99}}), 1u);
    EXPECT_EQ(emitted("notch:update").back(),
              (Json{{"message", "boom"}, {"presentationId", 1}, {"type", "voice_error"}}));
}

TEST_F(Overlay, the_page_hides_its_current_presentation) {
    launch({notched_built_in()});
    const auto n = send("voice_done");
    ASSERT_TRUE(panel_visible());
    const auto reply = hide_from("notch", n);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, Json(nullptr));
    EXPECT_FALSE(panel_visible());
    EXPECT_FALSE(harness().runtime().window("notch")->visible);
}

// The page's dismissal can cross with a newer payload. Here it names 1 while 2 is showing, and
// that is a normal outcome: the reply is a success, nothing is logged and the panel stays.
TEST_F(Overlay, a_hide_for_an_older_presentation_leaves_the_newer_one_shown) {
    launch({notched_built_in()});
    const auto n = send("voice_recording");
    send("voice_transcribing");
    test_support::StderrCapture err;
    EXPECT_EQ(hide_from("notch", n), shell::Reply(Json(nullptr)));
    EXPECT_TRUE(panel_visible());
    EXPECT_EQ(err.text(), "");
}

// The id is the current one, so the refusal can come only from the label. "notch2" shows that the
// label must match in full, not just at its start.
TEST_F(Overlay, a_hide_from_any_window_but_notch_is_refused_and_the_panel_stays) {
    launch({notched_built_in()});
    const auto n = send("voice_recording");
    for (const char* label : {"main", "workbench-a", "notch2"}) {
        EXPECT_EQ(hide_from(label, n), shell::Reply(std::unexpected(std::string("Only the notch can dismiss itself"))))
            << label;
    }
    EXPECT_TRUE(panel_visible());
}

struct IdCase {
    std::string name;
    Json id;
    // Tells whether the argument is decoded, not whether a panel gets hidden.
    bool accepted;
};

class HideIds : public Overlay, public ::testing::WithParamInterface<IdCase> {};

// Nothing has been shown yet, so this looks at the decoding alone. The largest value matches no
// presentation and still gets a successful reply.
TEST_P(HideIds, presentation_id_must_be_an_unsigned_64_bit_integer) {
    launch({notched_built_in()});
    const auto reply = hide_from("notch", GetParam().id);
    EXPECT_EQ(reply.has_value(), GetParam().accepted) << (reply ? "" : reply.error());
    if (!GetParam().accepted) {
        EXPECT_TRUE(reply.error().starts_with("invalid args `presentationId`")) << reply.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Ids, HideIds,
                         ::testing::Values(IdCase{"zero", 0, true},
                                           IdCase{"largest", std::numeric_limits<std::uint64_t>::max(), true},
                                           IdCase{"negative", -1, false}, IdCase{"fraction", 1.5, false},
                                           IdCase{"text", "1", false}),
                         test_support::case_name);

// The partial's number proves the order: had it run before the recording, it would carry 0 instead
// of 1.
TEST_F(Overlay, updates_from_another_thread_are_posted_to_the_main_thread_in_order) {
    launch({notched_built_in()});
    std::thread([&] {
        notch::update_notch(app(), Json{{"type", "voice_recording"}});
        notch::update_notch(app(), Json{{"type", "voice_partial"}, {"text", "a"}});
    }).join();
    const auto updates = emitted("notch:update");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0]["presentationId"], 1);
    EXPECT_EQ(updates[1]["presentationId"], 1);
    EXPECT_TRUE(panel_visible());
}

// Unlike update_notch, which posts its work to the main thread, these calls return an error when
// made elsewhere.
TEST_F(Overlay, panel_operations_off_the_main_thread_refuse_and_change_nothing) {
    launch({notched_built_in()});
    const auto window = app().get_window("notch").value();
    const auto before = panel();
    notch::NotchGeometry elsewhere = notch::fallback_geometry();
    std::thread([&] {
        const std::expected<void, std::string> refusal(std::unexpect, notch::macos::main_thread_error);
        EXPECT_EQ(notch::macos::set_frame(app(), window, elsewhere), refusal);
        EXPECT_EQ(notch::macos::show(app(), window), refusal);
        EXPECT_EQ(notch::macos::hide(app(), window), refusal);
    }).join();
    EXPECT_EQ(panel().frame, before.frame);
    // The change count also catches a call that set the same frame again.
    EXPECT_EQ(panel().frame_changes, before.frame_changes);
    EXPECT_FALSE(panel_visible());
}

// The new screen is 1440 by 900 at the origin, so the 480 wide panel lands at x = (1440 - 480) / 2
// = 480 and y = 900 - 360 = 540. The page hears of the geometry once.
TEST_F(Overlay, a_new_presentation_positions_the_panel_on_the_current_screen_first) {
    launch({notched_built_in()});
    screens->set({screen(0, 0, 1440, 900)});
    send("voice_recording");
    EXPECT_EQ(stored().geometry.revision, 1u);
    EXPECT_EQ(panel().frame, (shell::PanelFrame{480, 540, 480, 360}));
    EXPECT_EQ(emitted("notch:geometry").size(), 1u);
}

// A failing panel costs only a line on stderr: the number is still given out, the page still gets
// its update and the dismissal still succeeds.
TEST_F(Overlay, show_and_hide_failures_are_logged_and_the_presentation_goes_on) {
    launch({notched_built_in()});
    panels().fail("panel.show");
    panels().fail("panel.hide");
    test_support::StderrCapture err;
    const auto n = send("voice_recording");
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(emitted("notch:update").size(), 1u);
    EXPECT_TRUE(hide_from("notch", n).has_value());
    EXPECT_TRUE(err.contains("[notch] show failed: injected failure: panel.show\n")) << err.text();
    EXPECT_TRUE(err.contains("[notch] hide failed: injected failure: panel.hide\n")) << err.text();
}

// The capture starts before launch because the message is printed while the application starts.
// The failure is set through launch's callback for the same reason: afterwards the window would
// already exist.
TEST_F(Overlay, without_the_panel_payloads_still_count_and_nothing_is_shown_or_observed) {
    test_support::StderrCapture err;
    launch({notched_built_in()}, [](HeadlessRuntime& runtime) { runtime.fail("window.create"); });
    EXPECT_TRUE(err.contains("Failed to create notch window: injected failure: window.create\n")) << err.text();
    EXPECT_EQ(screens->observer_count(), 0u);
    EXPECT_EQ(send("voice_recording"), 1u);
    EXPECT_EQ(send("voice_done"), 2u);
    EXPECT_FALSE(app().get_window("notch").has_value());
}

TEST_F(Overlay, a_panel_that_cannot_be_converted_fails_with_the_native_window_error) {
    launch({notched_built_in()});
    panels().fail("panel.convert");
    std::expected<void, std::string> created;
    ASSERT_TRUE(harness().on_main([&] {
        // The window from launch has to go first, or creation would stop at the taken label and
        // never reach the conversion. If this assertion fails it leaves only the lambda; created
        // then still holds success and the check after it fails too.
        ASSERT_TRUE(app().get_window("notch")->destroy().has_value());
        created = notch::create_notch_window(app(), notch::fallback_geometry());
    }));
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), "Failed to get NSWindow: injected failure: panel.convert");
    // The shell window was built before the conversion failed; clicks still pass through it.
    EXPECT_TRUE(harness().runtime().window("notch")->ignores_cursor_events);
}

TEST_F(Overlay, a_creation_that_fails_still_hides_the_notch_window_at_once) {
    launch({notched_built_in()});
    send("voice_recording");
    ASSERT_TRUE(panel().visible);
    std::expected<void, std::string> created;
    // A second creation cannot build its panel: the label is taken by the one showing.
    ASSERT_TRUE(harness().on_main([&] { created = notch::create_notch_window(app(), notch::fallback_geometry()); }));
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), "a webview with label `notch` already exists");
    // The failed creation hides the window that already holds the label, although an earlier call
    // built it.
    EXPECT_FALSE(panel().visible);
    EXPECT_FALSE(harness().runtime().window("notch")->visible);
}

}  // namespace
}  // namespace notch_test
