#include "platform/linux/x11_keyboard_listener.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform_linux/servers.hpp"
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

    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(fake, XKeysymToKeycode(fake, keysym), down ? True : False, CurrentTime);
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
