// Global shortcuts of the GTK backend on a private X server: a registered key
// combination reaches the plugins whichever window has the focus; an unregistered one
// does not.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "shell/gtk/gtk_harness.hpp"
#include "support/command_output.hpp"
#include "support/virtual_display.hpp"

// Xlib's macros last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace shell::gtk::testing {
namespace {

struct Heard {
    std::mutex mutex;
    std::vector<std::pair<std::string, ShortcutState>> presses;
    std::size_t size() {
        std::lock_guard lock(mutex);
        return presses.size();
    }
};

// The application on the GTK backend with a plugin that notes every global shortcut it
// hears in `heard`.
std::unique_ptr<GtkHarness> listening_application(const std::shared_ptr<Heard>& heard) {
    Builder builder;
    Plugin listener = plugin_named("listener");
    listener.on_global_shortcut = [heard](App, const std::string& shortcut, ShortcutState state) {
        std::lock_guard lock(heard->mutex);
        heard->presses.emplace_back(shortcut, state);
    };
    builder.plugin(std::move(listener));
    AppContext context;
    context.local_origin = "kelo://localhost";
    return std::make_unique<GtkHarness>(std::move(builder), std::move(context));
}

// Presses and releases `keys` in order as if typed together, through the XTest extension.
void press(const std::vector<KeySym>& keys) {
    Display* display = gdk_x11_get_default_xdisplay();
    for (KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, CurrentTime);
    }
    XFlush(display);
}

TEST(GtkGlobalShortcuts, a_registered_combination_reaches_the_plugins_until_unregistered) {
    auto heard = std::make_shared<Heard>();
    const auto harness_owner = listening_application(heard);
    GtkHarness& harness = *harness_owner;
    ASSERT_TRUE(harness.ready());
    App app = harness.app();

    ASSERT_TRUE(app.register_shortcut("Control+Shift+K").has_value());
    EXPECT_TRUE(app.is_shortcut_registered("Control+Shift+K"));
    EXPECT_EQ(app.register_shortcut("Control+Shift+K").error(), "Control+Shift+K is already registered");
    EXPECT_FALSE(app.register_shortcut("Control+Nothing").has_value());

    // The combination without its modifiers is no shortcut.
    harness.on_main([] { press({XK_k}); });
    harness.on_main([] { press({XK_Control_L, XK_Shift_L, XK_k}); });
    ASSERT_TRUE(harness.wait_until([&] { return heard->size() >= 2; }));
    {
        std::lock_guard lock(heard->mutex);
        EXPECT_EQ(heard->presses, (std::vector<std::pair<std::string, ShortcutState>>{
                                      {"Control+Shift+K", ShortcutState::Pressed},
                                      {"Control+Shift+K", ShortcutState::Released}}));
    }

    ASSERT_TRUE(app.unregister_shortcut("Control+Shift+K").has_value());
    EXPECT_FALSE(app.is_shortcut_registered("Control+Shift+K"));
    // After the combination, which no longer counts, only the Escape key's press and
    // release arrive.
    ASSERT_TRUE(app.register_shortcut("Escape").has_value());
    harness.on_main([] { press({XK_Control_L, XK_Shift_L, XK_k}); });
    harness.on_main([] { press({XK_Escape}); });
    ASSERT_TRUE(harness.wait_until([&] { return heard->size() >= 4; }));
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->presses.size(), 4u);
    EXPECT_EQ(heard->presses.at(2).first, "Escape");
}

// Puts the test display on a keyboard layout while it lives, and back on the US layout
// after, for the tests that share the display. It stays connected meanwhile: the server
// goes back to its first keyboard when its last client leaves.
class Layout {
public:
    explicit Layout(const std::string& layout) : m_keeper(XOpenDisplay(test_display().c_str())) {
        const auto outcome = test_support::run_command("setxkbmap -display " + test_display() + " -layout " + layout + " 2>&1");
        m_set = m_keeper && outcome.status == 0;
        m_error = outcome.output;
    }
    ~Layout() {
        if (m_set) (void)test_support::run_command("setxkbmap -display " + test_display() + " -layout us 2>&1");
        if (m_keeper) XCloseDisplay(m_keeper);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    bool set() const { return m_set; }
    const std::string& error() const { return m_error; }

private:
    Display* m_keeper;
    bool m_set = false;
    std::string m_error;
};

// Presses and releases Control with the key that types `key` in `typist`'s keyboard map, and
// waits until the server has taken the events.
void type_control_chord(Display* typist, KeySym key) {
    const KeyCode control = XKeysymToKeycode(typist, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(typist, key);
    XTestFakeKeyEvent(typist, control, True, CurrentTime);
    XTestFakeKeyEvent(typist, code, True, CurrentTime);
    XTestFakeKeyEvent(typist, code, False, CurrentTime);
    XTestFakeKeyEvent(typist, control, False, CurrentTime);
    XSync(typist, False);
}

TEST(GtkGlobalShortcuts, letters_and_digits_are_the_keys_in_their_place_whatever_the_layout_types) {
    if (!test_support::find_program("setxkbmap")) GTEST_SKIP() << "setxkbmap is missing (scripts/install-deps)";
    // The server starts before the layout changes, and the application after it.
    ASSERT_FALSE(test_display().empty()) << "Xvfb did not start";
    Layout french("fr");
    ASSERT_TRUE(french.set()) << french.error();

    auto heard = std::make_shared<Heard>();
    const auto harness_owner = listening_application(heard);
    GtkHarness& harness = *harness_owner;
    ASSERT_TRUE(harness.ready());
    ASSERT_TRUE(harness.app().register_shortcut("Control+A").has_value());
    ASSERT_TRUE(harness.app().register_shortcut("Control+2").has_value());

    // A connection of its own, opened after the change, so that its map is the French one:
    // there the key in A's place types q, the key in Q's place types a, and the second
    // digit key types é.
    Display* typist = XOpenDisplay(test_display().c_str());
    ASSERT_TRUE(typist);
    // Shortcuts arrive in the order of their keys, so a grab of the key that types a would
    // show as a Control+A before the Control+2.
    type_control_chord(typist, XK_a);
    type_control_chord(typist, XK_eacute);
    type_control_chord(typist, XK_q);
    const bool arrived = harness.wait_until([&] { return heard->size() >= 4; });
    XCloseDisplay(typist);
    ASSERT_TRUE(arrived) << "awaited the presses and releases of Control+2 and Control+A; heard " << heard->size();
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->presses, (std::vector<std::pair<std::string, ShortcutState>>{
                                  {"Control+2", ShortcutState::Pressed},
                                  {"Control+2", ShortcutState::Released},
                                  {"Control+A", ShortcutState::Pressed},
                                  {"Control+A", ShortcutState::Released}}));
}

TEST(GtkGlobalShortcuts, a_combination_is_heard_while_the_keyboard_is_on_its_second_layout) {
    if (!test_support::find_program("setxkbmap")) GTEST_SKIP() << "setxkbmap is missing (scripts/install-deps)";
    ASSERT_FALSE(test_display().empty()) << "Xvfb did not start";
    Layout two("us,fr");
    ASSERT_TRUE(two.set()) << two.error();

    auto heard = std::make_shared<Heard>();
    const auto harness_owner = listening_application(heard);
    GtkHarness& harness = *harness_owner;
    ASSERT_TRUE(harness.ready());
    ASSERT_TRUE(harness.app().register_shortcut("Control+A").has_value());

    // The user switches to the second layout and presses the key in A's place (it types a
    // in the first layout's map).
    Display* typist = XOpenDisplay(test_display().c_str());
    ASSERT_TRUE(typist);
    ASSERT_TRUE(XkbLockGroup(typist, XkbUseCoreKbd, 1));
    type_control_chord(typist, XK_a);
    XkbLockGroup(typist, XkbUseCoreKbd, 0);
    XSync(typist, False);
    const bool arrived = harness.wait_until([&] { return heard->size() >= 2; });
    XCloseDisplay(typist);
    ASSERT_TRUE(arrived) << "awaited the press and release of Control+A; heard " << heard->size();
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->presses, (std::vector<std::pair<std::string, ShortcutState>>{
                                  {"Control+A", ShortcutState::Pressed}, {"Control+A", ShortcutState::Released}}));
}

}  // namespace
}  // namespace shell::gtk::testing
