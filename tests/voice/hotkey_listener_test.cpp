// The hotkey listener, driven key by key through the headless keyboard listener.

#include "voice/hotkey/listener.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/keyboard_listener.hpp"
#include "support/process_fixtures.hpp"

namespace {

using platform::Key;
using voice::coordinator::Command;
namespace command = voice::coordinator::command;
using voice::hotkey::HotkeyListener;

// What the coordinator would have received: "press", "release" or "cancel".
using Edges = std::vector<std::string>;

// Checks which commands a stream of key events produces, by feeding keys to a headless keyboard
// and reading the commands off a channel. The fixture installs that keyboard before it creates the
// listener, and a test's activate call then gives the listener the sender and a hotkey. From there
// a key goes through the keyboard to the listener's callback, and its command is read back with
// edges(), which empties the channel, so a later check sees just what came after the previous one.
// Tests also set the listener's shared flags directly, in the place of the coordinator. The two
// tests at the end work without the fixture, because they are about how listening ends.
class HotkeyListenerTest : public testing::Test {
protected:
    HotkeyListenerTest() {
        // Must come before create, which starts listening on the keyboard that is set at that
        // time.
        platform::set_keyboard_listener(keyboard);
        listener.emplace(HotkeyListener::create(escape));
        // Listening starts on another thread, so keys pressed before this wait is over could find
        // no callback.
        EXPECT_TRUE(keyboard->wait_for_installs(1));
        auto [tx, rx] = base::channel::unbounded<Command>();
        sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
    }

    ~HotkeyListenerTest() override {
        // Ends the listen call and waits for its return while the members still exist, since they
        // are destroyed after this body.
        keyboard->end_listening();
        EXPECT_TRUE(keyboard->wait_for_returns(1));
        platform::set_keyboard_listener(nullptr);
    }

    void activate(voice::hotkey::Hotkey hotkey) { listener->activate(*sender, std::move(hotkey)); }

    // Everything sent since the last call. The stand-in hands each key to the callback on
    // this thread, so every edge is in the channel when a press or release returns.
    Edges edges() {
        Edges out;
        // An empty channel ends the loop, so no edges gives an empty list instead of blocking.
        while (auto received = receiver->try_receive()) {
            if (const auto* hotkey = std::get_if<command::Hotkey>(&*received)) {
                out.push_back(hotkey->pressed ? "press" : "release");
            } else if (std::holds_alternative<command::Cancel>(*received)) {
                out.push_back("cancel");
            } else {
                // Keeps an unexpected command visible, so that a comparison with the expected
                // edges fails.
                out.push_back("other");
            }
        }
        return out;
    }

    // Keys go down in list order and stay held until a release, also across calls. The order
    // matters in the Escape tests.
    void press(std::initializer_list<Key> keys) {
        for (const Key key : keys) keyboard->press(key);
    }
    void release(std::initializer_list<Key> keys) {
        for (const Key key : keys) keyboard->release(key);
    }

    std::shared_ptr<platform::HeadlessKeyboardListener> keyboard =
        std::make_shared<platform::HeadlessKeyboardListener>();
    std::shared_ptr<escape_priority::EscapePriority> escape = std::make_shared<escape_priority::EscapePriority>();
    // Optional because the listener can only be created in the constructor body, after the
    // keyboard is set; member initializers run before that.
    std::optional<HotkeyListener> listener;
    std::optional<voice::coordinator::CommandSender> sender;
    std::optional<voice::coordinator::CommandReceiver> receiver;
};

const voice::hotkey::Hotkey ctrl_shift_k{Key::ControlLeft, Key::ShiftLeft, Key::KeyK};

TEST_F(HotkeyListenerTest, a_new_listener_is_paused_without_hotkey_and_reports_nothing) {
    EXPECT_TRUE(listener->paused()->load());
    EXPECT_TRUE(listener->alive()->load());
    EXPECT_FALSE(listener->voice_active()->load());
    press({Key::ControlLeft, Key::ShiftLeft, Key::KeyK});
    EXPECT_TRUE(edges().empty());
}

TEST_F(HotkeyListenerTest, listens_on_a_thread_named_hotkey_listener) {
    bool found = false;
    // On Linux each thread has a directory here whose comm file holds its name. The kernel keeps
    // at most 15 characters, exactly the length of "hotkey-listener", so a longer name would not
    // match.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        found = found || name == "hotkey-listener";
    }
    EXPECT_TRUE(found);
}

TEST_F(HotkeyListenerTest, the_combination_becoming_held_sends_one_press_and_extra_keys_do_not_prevent_it) {
    activate(ctrl_shift_k);
    press({Key::MetaLeft, Key::ControlLeft, Key::ShiftLeft});
    EXPECT_TRUE(edges().empty());
    // Completes the combination: Meta, Control and Shift were held, and K was the one key of the
    // hotkey still missing.
    press({Key::KeyK});
    EXPECT_EQ(edges(), Edges{"press"});
    // Repeats of a held key and other keys pressed meanwhile send nothing.
    press({Key::KeyK, Key::KeyK, Key::KeyA});
    EXPECT_TRUE(edges().empty());
}

TEST_F(HotkeyListenerTest, releasing_any_key_of_the_hotkey_sends_one_release_and_the_others_nothing) {
    activate(ctrl_shift_k);
    press({Key::ControlLeft, Key::ShiftLeft, Key::KeyK});
    // Shift alone breaks the combination and gives the release; K and Control then go up with
    // nothing left to end.
    release({Key::ShiftLeft});
    release({Key::KeyK, Key::ControlLeft});
    EXPECT_EQ(edges(), (Edges{"press", "release"}));
}

TEST_F(HotkeyListenerTest, escape_held_down_cancels_once_while_a_dictation_is_active) {
    activate(ctrl_shift_k);
    listener->voice_active()->store(true);
    press({Key::Escape, Key::Escape, Key::Escape});
    EXPECT_EQ(edges(), Edges{"cancel"});
    // Without this release the next Escape would count as another repeat and send no second
    // cancel.
    release({Key::Escape});
    press({Key::Escape});
    EXPECT_EQ(edges(), Edges{"cancel"});
}

TEST_F(HotkeyListenerTest, escape_does_not_cancel_when_the_main_window_has_the_focus_and_has_claimed_it) {
    activate(ctrl_shift_k);
    listener->voice_active()->store(true);
    escape->main_focused = true;
    escape->blocked = true;
    keyboard->tap(Key::Escape);
    EXPECT_TRUE(edges().empty());
    // A claim by a main window that does not have the focus does not hold.
    escape->main_focused = false;
    keyboard->tap(Key::Escape);
    EXPECT_EQ(edges(), Edges{"cancel"});
}

TEST_F(HotkeyListenerTest, escape_without_an_active_dictation_sends_nothing) {
    // Escape is the whole hotkey here, yet its own press does not trigger it, and with no
    // dictation active there is nothing to cancel.
    activate({Key::Escape});
    keyboard->tap(Key::Escape);
    EXPECT_TRUE(edges().empty());
}

TEST_F(HotkeyListenerTest, a_hotkey_with_escape_becomes_held_only_when_escape_is_not_the_last_key_down) {
    activate({Key::ControlLeft, Key::Escape});
    press({Key::ControlLeft, Key::Escape});
    EXPECT_TRUE(edges().empty());
    // Escape stays held, so pressing Control again completes the pair with a key other than Escape
    // and sends the press.
    release({Key::ControlLeft});
    press({Key::ControlLeft});
    EXPECT_EQ(edges(), Edges{"press"});
}

TEST_F(HotkeyListenerTest, a_reset_forgets_held_keys_until_they_are_reported_pressed_again) {
    activate({Key::ControlLeft, Key::KeyK});
    press({Key::ControlLeft, Key::KeyK});
    release({Key::KeyK});
    EXPECT_EQ(edges(), (Edges{"press", "release"}));
    // The coordinator ends a dictation; Control is still physically held.
    listener->reset_keys()->store(true);
    // The reset is applied at this event, before the key is recorded: the held keys are emptied,
    // then K is added. Control is missing, so nothing is sent until it is reported again.
    press({Key::KeyK});
    EXPECT_TRUE(edges().empty());
    EXPECT_FALSE(listener->reset_keys()->load());
    press({Key::ControlLeft});
    EXPECT_EQ(edges(), Edges{"press"});
}

TEST_F(HotkeyListenerTest, while_text_is_typed_every_event_is_ignored_and_a_pending_reset_waits) {
    activate({Key::ControlLeft, Key::KeyK});
    press({Key::ControlLeft});
    listener->injecting()->store(true);
    listener->reset_keys()->store(true);
    press({Key::KeyK});
    EXPECT_TRUE(edges().empty());
    EXPECT_TRUE(listener->reset_keys()->load());
    listener->injecting()->store(false);
    // The K pressed during typing was not recorded. This one first applies the waiting reset,
    // leaving K alone held; had Control been kept, the pair would be complete and send a press.
    press({Key::KeyK});
    EXPECT_TRUE(edges().empty()) << "the reset forgot Control";
}

TEST_F(HotkeyListenerTest, other_input_events_change_nothing) {
    activate({Key::KeyK});
    keyboard->other_event();
    press({Key::KeyK});
    keyboard->other_event();
    EXPECT_EQ(edges(), Edges{"press"});
}

TEST_F(HotkeyListenerTest, changing_the_hotkey_while_held_releases_when_the_new_one_is_no_longer_held) {
    activate({Key::ControlLeft, Key::KeyK});
    press({Key::ControlLeft, Key::KeyK});
    listener->set_hotkey({Key::ControlLeft});
    // Control alone satisfies the new hotkey, so it still counts as held: no release, and no
    // second press either.
    release({Key::KeyK});
    EXPECT_EQ(edges(), Edges{"press"});
    release({Key::ControlLeft});
    EXPECT_EQ(edges(), Edges{"release"});
}

TEST_F(HotkeyListenerTest, deactivate_pauses_and_forgets_hotkey_sender_and_flags) {
    activate({Key::KeyK});
    listener->voice_active()->store(true);
    listener->injecting()->store(true);
    listener->deactivate();
    EXPECT_TRUE(listener->paused()->load());
    EXPECT_FALSE(listener->voice_active()->load());
    EXPECT_FALSE(listener->reset_keys()->load());
    EXPECT_FALSE(listener->injecting()->load());
    keyboard->tap(Key::KeyK);
    EXPECT_TRUE(edges().empty());
    // Activated again, it starts from no held keys.
    press({Key::ControlLeft});
    activate({Key::ControlLeft, Key::KeyK});
    press({Key::KeyK});
    EXPECT_TRUE(edges().empty());
}

TEST_F(HotkeyListenerTest, a_coordinator_that_has_ended_is_no_error) {
    activate({Key::KeyK});
    // Drops the receiving end, so the press and release below have nowhere to go; the listener
    // must carry on regardless.
    receiver.reset();
    press({Key::KeyK});
    release({Key::KeyK});
    EXPECT_TRUE(listener->alive()->load());
}

TEST(HotkeyListenerEnd, a_listener_that_cannot_listen_logs_the_layers_error_and_is_no_longer_alive) {
    auto keyboard = std::make_shared<platform::HeadlessKeyboardListener>();
    // Set before create, because the refusal has to meet the listener's first attempt to listen.
    keyboard->refuse_listening("MissingPermission");
    platform::set_keyboard_listener(keyboard);
    testing::internal::CaptureStderr();
    const auto listener = HotkeyListener::create(std::make_shared<escape_priority::EscapePriority>());
    ASSERT_TRUE(keyboard->wait_for_returns(1));
    // The listen call has returned, but the listener's thread clears the flag afterwards, so the
    // test has to wait for it.
    test_support::eventually([&] { return !listener.alive()->load(); });
    const std::string log = testing::internal::GetCapturedStderr();
    platform::set_keyboard_listener(nullptr);
    EXPECT_FALSE(listener.alive()->load());
    EXPECT_EQ(log, "headless keyboard listen error: MissingPermission\n");
}

TEST(HotkeyListenerEnd, a_listen_call_that_returns_without_error_also_ends_the_listener) {
    auto keyboard = std::make_shared<platform::HeadlessKeyboardListener>();
    platform::set_keyboard_listener(keyboard);
    const auto listener = HotkeyListener::create(std::make_shared<escape_priority::EscapePriority>());
    ASSERT_TRUE(keyboard->wait_for_installs(1));
    // Captures from after the install, so the empty text below shows that an ordinary return logs
    // nothing.
    testing::internal::CaptureStderr();
    keyboard->end_listening();
    ASSERT_TRUE(keyboard->wait_for_returns(1));
    test_support::eventually([&] { return !listener.alive()->load(); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    platform::set_keyboard_listener(nullptr);
    EXPECT_FALSE(listener.alive()->load());
}

}  // namespace
