// The notch's floating panel on a private X server: above the other windows, never
// focused, undecorated, and letting clicks through.

#include <gtest/gtest.h>

#include "app_config/app_context.hpp"
#include "shell/floating_panel.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/gtk_harness.hpp"

// Xlib's macros (None, Status, True) last, after every header that might use those names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace shell::gtk::testing {
namespace {

::Window xid_of(GtkRuntime& runtime, const std::string& label) {
    // The id is 0 when the runtime has no window of that label or its widget has no GdkWindow,
    // which GTK creates only on realizing it; callers check for 0 before handing the id to Xlib.
    NativeWindow* window = runtime.native(label);
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window->window)) : nullptr;
    return gdk ? gdk_x11_window_get_xid(gdk) : 0;
}

// The top-level X windows from the bottom of the stack to the top.
std::vector<::Window> stacking_order(Display* display) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    // Starting from zero and null keeps the vector below empty if the query fails.
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    std::vector<::Window> order(children, children + count);
    if (children) XFree(children);
    return order;
}

// Answers whether the window's _NET_WM_STATE list holds the named atom. A window without that
// property gives a count of 0, so the loop never touches the data and the answer is false.
bool has_state(Display* display, ::Window window, const char* state) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so at most the first 64 atoms are read; False leaves
    // the property in place.
    XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                       &format, &count, &after, &data);
    const Atom wanted = XInternAtom(display, state, False);
    bool found = false;
    // Xlib hands out 32-bit format properties as an array of longs, the size of Atom, so the cast
    // is right where long has 64 bits too.
    for (unsigned long i = 0; i < count; ++i) found = found || reinterpret_cast<Atom*>(data)[i] == wanted;
    if (data) XFree(data);
    return found;
}

// Builds the panel hidden beside a focused main window, brings it to the front, then asks the X
// server itself about stacking, focus hint, state and input shape. This test starts no window
// manager, so the application's own windows are the root's children and can be found there by id.
TEST(FloatingPanels, the_notch_panel_is_above_the_main_window_and_takes_no_focus) {
    auto context = app_config::generate_context(app_config::web_ui_assets());
    ASSERT_TRUE(context.has_value());
    // Only the main window stays, so index 0 below is that window and the label notch is free for
    // the panel.
    std::erase_if(context->windows, [](const WindowConfig& window) { return window.label != "main"; });
    context->windows.at(0).visible = true;
    context->windows.at(0).x = 0;
    context->windows.at(0).y = 0;
    context->windows.at(0).center = false;
    Builder builder;
    builder.plugin(floating_panel_plugin());
    // Every command a page sends gets an empty object, so no page is left waiting for an answer.
    builder.invoke_handler([](App, InvokeRequest& request) {
        request.resolver.resolve(Json::object());
        return true;
    });
    GtkHarness harness(std::move(builder), std::move(*context));
    ASSERT_TRUE(harness.ready());
    App app = harness.app();
    // The main window takes the focus before the panel exists; the last two checks then show that
    // the panel did not take it away.
    ASSERT_TRUE(app.get_window("main")->set_focus().has_value());

    PanelOptions options;
    options.window.label = "notch";
    options.window.url = "index.html?window=notch";
    options.window.width = 200;
    options.window.height = 40;
    options.window.visible = false;
    options.ignores_mouse_events = true;
    options.transparent = true;
    // A failed ASSERT in here leaves only the lambda; the id checks further down end the test if
    // there is no panel.
    harness.on_main([&] {
        auto panels = app.try_state<FloatingPanels>();
        ASSERT_NE(panels, nullptr);
        auto panel = panels->build(app, options);
        ASSERT_TRUE(panel.has_value()) << panel.error();
        ASSERT_TRUE(panels->set_frame(*panel, PanelFrame{100, 700, 200, 40}).has_value());
        ASSERT_TRUE(panels->order_front_regardless(*panel).has_value());
    });
    Display* display = nullptr;
    ::Window main = 0, notch = 0;
    harness.on_main([&] {
        display = gdk_x11_get_default_xdisplay();
        main = xid_of(harness.runtime(), "main");
        notch = xid_of(harness.runtime(), "notch");
    });
    ASSERT_NE(main, 0u);
    ASSERT_NE(notch, 0u);
    // Mapping is asynchronous, so the stack and the properties are read only once the server
    // reports the panel viewable.
    ASSERT_TRUE(harness.wait_until([&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, notch, &attributes) && attributes.map_state == IsViewable;
    }));

    harness.on_main([&] {
        XSync(display, False);
        const auto order = stacking_order(display);
        const auto main_at = std::find(order.begin(), order.end(), main);
        const auto notch_at = std::find(order.begin(), order.end(), notch);
        ASSERT_NE(main_at, order.end());
        ASSERT_NE(notch_at, order.end());
        // Both iterators point into one bottom-to-top list, so the greater one is the higher
        // window.
        EXPECT_GT(notch_at, main_at) << "the panel is below the main window";

        ::Window focused = 0;
        int revert = 0;
        XGetInputFocus(display, &focused, &revert);
        EXPECT_NE(focused, notch);
        XWMHints* hints = XGetWMHints(display, notch);
        ASSERT_NE(hints, nullptr);
        // The input field means something only when this flag is set.
        EXPECT_TRUE(hints->flags & InputHint);
        EXPECT_FALSE(hints->input) << "the panel accepts the keyboard focus";
        XFree(hints);
        // A window manager keeps it on top from here on.
        EXPECT_TRUE(has_state(display, notch, "_NET_WM_STATE_ABOVE"));
        EXPECT_TRUE(has_state(display, notch, "_NET_WM_STATE_SKIP_TASKBAR"));
        EXPECT_FALSE(gtk_window_get_decorated(harness.runtime().native("notch")->window));

        // Click-through: the panel's input shape holds no rectangle.
        int count = -1, ordering = 0;
        // The count starts at -1, so a 0 must come from the server. A window with no input shape
        // of its own would report one rectangle covering it.
        XRectangle* rectangles = XShapeGetRectangles(display, notch, ShapeInput, &count, &ordering);
        EXPECT_EQ(count, 0);
        if (rectangles) XFree(rectangles);

        const auto frame = app.try_state<FloatingPanels>()->frame(*app.get_window("notch"));
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->x, 100);
        EXPECT_EQ(frame->y, 700);
    });
    // Each fallback is the failing answer, so an error from is_focused cannot pass for success.
    EXPECT_FALSE(app.get_window("notch")->is_focused().value_or(true));
    EXPECT_TRUE(app.get_window("main")->is_focused().value_or(false));
}

}  // namespace
}  // namespace shell::gtk::testing
