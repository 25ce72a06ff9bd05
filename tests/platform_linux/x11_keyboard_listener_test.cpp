#include "platform/linux/x11_keyboard_listener.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform_linux/servers.hpp"
#include "support/command_output.hpp"
#include "support/process_fixtures.hpp"

// X names its event types KeyPress and KeyRelease as macros, which would rewrite the
// platform's InputKind names.
#undef KeyPress
#undef KeyRelease

namespace {

using platform::InputEvent;
using platform::InputKind;
using platform::Key;

bool operator_equal(const InputEvent& a, const InputEvent& b) {
    return a.kind == b.kind && (a.kind == InputKind::Other || a.key == b.key);
}

class XRecordListening : public testing::Test {
protected:
    void SetUp() override {
        if (!display.running()) GTEST_SKIP() << "no Xvfb server could be started (scripts/install-deps)";
        fake = XOpenDisplay(display.name().c_str());
        ASSERT_TRUE(fake);
        listener = std::make_unique<platform::x11::XRecordKeyboardListener>(display.name());
        thread = std::thread([this] {
            result = listener->listen([this](const InputEvent& event) {
                std::lock_guard lock(mutex);
                events.push_back(event);
            });
            returned = true;
        });
        // Listening has begun once a key pressed now is heard.
        ASSERT_TRUE(test_support::eventually([&] {
            tap(XK_Shift_L);
            std::lock_guard lock(mutex);
            return !events.empty();
        }, std::chrono::seconds(20)));
        // Taps sent before that may still be on their way; events arrive in order, so once
        // a last, different key's release is heard, nothing of the taps is left to come.
        tap(XK_F12);
        ASSERT_TRUE(test_support::eventually([&] {
            std::lock_guard lock(mutex);
            return !events.empty() && events.back().kind == InputKind::KeyRelease && events.back().key == Key::F12;
        }, std::chrono::seconds(20)));
        std::lock_guard lock(mutex);
        events.clear();
    }
    void TearDown() override {
        if (listener) listener->stop();
        if (thread.joinable()) thread.join();
        if (fake) XCloseDisplay(fake);
    }

    void key(KeySym keysym, bool down) { key_code(XKeysymToKeycode(fake, keysym), down); }
    void key_code(KeyCode code, bool down) {
        XTestFakeKeyEvent(fake, code, down ? True : False, CurrentTime);
        XSync(fake, False);
    }
    void tap(KeySym keysym) {
        key(keysym, true);
        key(keysym, false);
    }
    std::vector<InputEvent> heard() {
        std::lock_guard lock(mutex);
        return events;
    }
    bool heard_exactly(const std::vector<InputEvent>& wanted) {
        return test_support::eventually([&] {
            const auto got = heard();
            return got.size() == wanted.size() &&
                   std::equal(got.begin(), got.end(), wanted.begin(), operator_equal);
        }, std::chrono::seconds(20));
    }

    test_support::VirtualDisplay display;
    Display* fake = nullptr;
    std::unique_ptr<platform::x11::XRecordKeyboardListener> listener;
    std::thread thread;
    std::mutex mutex;
    std::vector<InputEvent> events;  // guarded by mutex
    std::expected<void, std::string> result;
    std::atomic<bool> returned{false};
};

TEST_F(XRecordListening, presses_and_releases_of_every_key_are_heard_by_their_key) {
    key(XK_Control_L, true);
    key(XK_Shift_R, true);
    key(XK_k, true);
    key(XK_k, false);
    key(XK_7, true);
    key(XK_7, false);
    key(XK_Shift_R, false);
    key(XK_Control_L, false);
    tap(XK_KP_Enter);
    const auto keypad_enter = platform::unnamed_key(XKeysymToKeycode(fake, XK_KP_Enter));
    EXPECT_TRUE(heard_exactly({{InputKind::KeyPress, Key::ControlLeft},
                               {InputKind::KeyPress, Key::ShiftRight},
                               {InputKind::KeyPress, Key::KeyK},
                               {InputKind::KeyRelease, Key::KeyK},
                               {InputKind::KeyPress, Key::Num7},
                               {InputKind::KeyRelease, Key::Num7},
                               {InputKind::KeyRelease, Key::ShiftRight},
                               {InputKind::KeyRelease, Key::ControlLeft},
                               {InputKind::KeyPress, keypad_enter},
                               {InputKind::KeyRelease, keypad_enter}}))
        << heard().size() << " events";
}

// Clients that use XKB hear of a change of the keyboard map only when they ask to; any
// other client, and one still connecting when the server switches keyboards, is sent a
// core mapping event whether it wants one or not. Without XKB in this process, the
// listener's connections are such clients for the whole test.
class XRecordListeningWithoutXkb : public XRecordListening {
protected:
    void SetUp() override {
        ::setenv("XKB_DISABLE", "1", 1);
        XRecordListening::SetUp();
        ::unsetenv("XKB_DISABLE");
    }
};

TEST_F(XRecordListeningWithoutXkb, keys_are_still_heard_after_the_keyboard_map_changes) {
    // Writing a key's symbols back unchanged is still a change of the map.
    const KeyCode code = XKeysymToKeycode(fake, XK_F11);
    int per_code = 0;
    KeySym* symbols = XGetKeyboardMapping(fake, code, 1, &per_code);
    ASSERT_TRUE(symbols);
    XChangeKeyboardMapping(fake, code, per_code, symbols, 1);
    XFree(symbols);
    XSync(fake, False);
    // The mapping event comes before any key pressed after the change, so once such a key
    // is heard, the event has reached the listener too.
    ASSERT_TRUE(test_support::eventually([&] {
        tap(XK_Shift_L);
        return !heard().empty();
    }, std::chrono::seconds(20)));
    tap(XK_F12);
    EXPECT_TRUE(test_support::eventually([&] {
        const auto got = heard();
        return !got.empty() && got.back().kind == InputKind::KeyRelease && got.back().key == Key::F12;
    }, std::chrono::seconds(20))) << "the listener heard nothing after the map changed";
}

// Switches the test's display to the French layout before listening begins: its digit
// row types & é " ' ( - è _ ç à without Shift, and its letters swap A with Q and Z with W
// against a US keyboard, and put M right of L.
class XRecordListeningOnFrenchLayout : public XRecordListening {
protected:
    void SetUp() override {
        if (!display.running()) GTEST_SKIP() << "no Xvfb server could be started (scripts/install-deps)";
        if (!test_support::find_program("setxkbmap")) GTEST_SKIP() << "setxkbmap is missing (scripts/install-deps)";
        // The server goes back to its first keyboard when its last client leaves, so one
        // stays connected from before the change.
        keeper = XOpenDisplay(display.name().c_str());
        ASSERT_TRUE(keeper);
        const auto outcome = test_support::run_command("setxkbmap -display " + display.name() + " -layout fr 2>&1");
        ASSERT_EQ(outcome.status, 0) << outcome.output;
        XRecordListening::SetUp();
    }
    void TearDown() override {
        XRecordListening::TearDown();
        if (keeper) XCloseDisplay(keeper);
    }

    Display* keeper = nullptr;
};

TEST_F(XRecordListeningOnFrenchLayout, letter_and_digit_keys_are_heard_by_their_place_not_by_what_they_type) {
    const std::vector<std::pair<KeySym, Key>> keys = {
        {XK_ampersand, Key::Num1}, {XK_eacute, Key::Num2}, {XK_agrave, Key::Num0},
        {XK_a, Key::KeyQ},         {XK_z, Key::KeyW},      {XK_q, Key::KeyA},
        {XK_w, Key::KeyZ},         {XK_comma, Key::KeyM},  {XK_twosuperior, Key::BackQuote},
    };
    std::vector<InputEvent> wanted;
    for (const auto& [keysym, name] : keys) {
        ASSERT_NE(XKeysymToKeycode(fake, keysym), 0) << "the French layout has no key for " << XKeysymToString(keysym);
        tap(keysym);
        wanted.push_back({InputKind::KeyPress, name});
        wanted.push_back({InputKind::KeyRelease, name});
    }
    // The key that types m sits where a US keyboard has the semicolon, which has no name.
    const auto semicolon_place = platform::unnamed_key(XKeysymToKeycode(fake, XK_m));
    tap(XK_m);
    wanted.push_back({InputKind::KeyPress, semicolon_place});
    wanted.push_back({InputKind::KeyRelease, semicolon_place});
    EXPECT_TRUE(heard_exactly(wanted)) << heard().size() << " events";
}

TEST_F(XRecordListening, keys_are_named_anew_when_the_layout_changes_while_listening) {
    if (!test_support::find_program("setxkbmap")) GTEST_SKIP() << "setxkbmap is missing (scripts/install-deps)";
    const KeyCode caps_lock = XKeysymToKeycode(fake, XK_Caps_Lock);
    const KeyCode q_place = XKeysymToKeycode(fake, XK_q);
    // The French layout with Caps Lock and the left Control swapped: the letters stay where
    // they are, the key that was Caps Lock is now a Control key.
    const auto outcome =
        test_support::run_command("setxkbmap -display " + display.name() + " -layout fr -option ctrl:swapcaps 2>&1");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    const auto last_press = [&]() -> std::optional<Key> {
        const auto got = heard();
        for (auto event = got.rbegin(); event != got.rend(); ++event) {
            if (event->kind == InputKind::KeyPress) return event->key;
        }
        return std::nullopt;
    };
    EXPECT_TRUE(test_support::eventually([&] {
        key_code(caps_lock, true);
        key_code(caps_lock, false);
        return last_press() == Key::ControlLeft;
    }, std::chrono::seconds(20))) << "awaited the former Caps Lock key heard as the left Control";
    key_code(q_place, true);
    key_code(q_place, false);
    EXPECT_TRUE(test_support::eventually([&] { return last_press() == Key::KeyQ; }, std::chrono::seconds(20)))
        << "awaited the key in Q's place, which now types a, heard as Q";
}

TEST_F(XRecordListening, pointer_buttons_are_other_events) {
    XTestFakeButtonEvent(fake, 1, True, CurrentTime);
    XTestFakeButtonEvent(fake, 1, False, CurrentTime);
    XSync(fake, False);
    EXPECT_TRUE(heard_exactly({{InputKind::Other, Key::Escape}, {InputKind::Other, Key::Escape}}));
}

TEST_F(XRecordListening, a_held_key_repeats_as_presses_without_releases_between) {
    // A quick key repeat, so that a held key repeats at once.
    ASSERT_TRUE(XkbSetAutoRepeatRate(fake, XkbUseCoreKbd, 20, 10));
    XSync(fake, False);
    key(XK_a, true);
    ASSERT_TRUE(test_support::eventually([&] { return heard().size() >= 4; }, std::chrono::seconds(20)));
    key(XK_a, false);
    ASSERT_TRUE(test_support::eventually([&] {
        const auto got = heard();
        return !got.empty() && got.back().kind == InputKind::KeyRelease;
    }, std::chrono::seconds(20)));
    const auto got = heard();
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, InputKind::KeyPress) << "event " << i;
        EXPECT_EQ(got[i].key, Key::KeyA);
    }
    EXPECT_EQ(got.back().key, Key::KeyA);
}

TEST_F(XRecordListening, stopping_ends_listening_without_an_error) {
    listener->stop();
    thread.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(result) << result.error();
}

TEST(XRecordStopping, a_stop_while_keys_are_still_arriving_ends_listening_cleanly) {
    // Keys recorded just before a stop are still on their way to the listener while it
    // closes its connections; they must not reach a callback that is gone by then (the
    // sanitizer build sees it).
    test_support::VirtualDisplay display;
    if (!display.running()) GTEST_SKIP() << "no Xvfb server could be started (scripts/install-deps)";
    Display* presser = XOpenDisplay(display.name().c_str());
    ASSERT_TRUE(presser);
    const KeyCode k = XKeysymToKeycode(presser, XK_k);
    std::atomic<bool> pressing{true};
    std::thread keys([&] {
        while (pressing) {
            XTestFakeKeyEvent(presser, k, True, CurrentTime);
            XTestFakeKeyEvent(presser, k, False, CurrentTime);
            XSync(presser, False);
        }
    });
    for (int round = 0; round < 20; ++round) {
        platform::x11::XRecordKeyboardListener listener(display.name());
        std::atomic<int> heard{0};
        std::expected<void, std::string> result;
        // A callback too big for std::function's own storage lives on the heap, where the
        // sanitizer sees any late call.
        std::thread listening([&] {
            result = listener.listen([&heard, name = std::string(64, 'k')](const InputEvent&) { heard += name.size() > 0; });
        });
        EXPECT_TRUE(test_support::eventually([&] { return heard > 0; }, std::chrono::seconds(20)));
        listener.stop();
        listening.join();
        EXPECT_TRUE(result) << result.error();
    }
    pressing = false;
    keys.join();
    XCloseDisplay(presser);
}

TEST(XRecordUnavailable, listening_without_a_display_fails_at_once_with_the_displays_name) {
    platform::x11::XRecordKeyboardListener listener(std::string(":4095"));
    const auto result = listener.listen([](const InputEvent&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cannot open the X display :4095");
}

}  // namespace
