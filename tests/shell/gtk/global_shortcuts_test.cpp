// Global shortcuts of the GTK backend on a private X server: a registered key
// combination reaches the plugins whichever window has the focus; an unregistered one
// does not.

#include <gtest/gtest.h>

#include <mutex>

#include "shell/gtk/gtk_harness.hpp"

// Xlib's macros last.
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
    Builder builder;
    Plugin listener = plugin_named("listener");
    listener.on_global_shortcut = [heard](App, const std::string& shortcut, ShortcutState state) {
        std::lock_guard lock(heard->mutex);
        heard->presses.emplace_back(shortcut, state);
    };
    builder.plugin(std::move(listener));
    AppContext context;
    context.local_origin = "kelo://localhost";
    GtkHarness harness(std::move(builder), std::move(context));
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

}  // namespace
}  // namespace shell::gtk::testing
