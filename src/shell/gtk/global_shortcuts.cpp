// Global shortcuts on X11: each is a passive grab of its key and modifiers on the root
// window, so the X server hands the presses to the host whichever window has the focus.
// Wayland has no such grab; there registering fails.

// Before any X header, whose KeyPress macro would rewrite the listener's names.
#include "platform/key_positions.hpp"

#include <gdk/gdkx.h>

#include "shell/gtk/gtk_runtime.hpp"
#include "shell/shortcut.hpp"

// Xlib's macros last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/xkb_key_names.hpp"

namespace shell::gtk {

namespace {

// The X key symbol of a key name of the shortcut syntax, or NoSymbol.
KeySym keysym_of(const std::string& key) {
    static const std::map<std::string, std::string> names = {
        {"Escape", "Escape"},       {"Space", "space"},          {"Enter", "Return"},
        {"Tab", "Tab"},             {"Backspace", "BackSpace"},  {"Delete", "Delete"},
        {"Insert", "Insert"},       {"Home", "Home"},            {"End", "End"},
        {"PageUp", "Prior"},        {"PageDown", "Next"},        {"Up", "Up"},
        {"Down", "Down"},           {"Left", "Left"},            {"Right", "Right"},
        {"CapsLock", "Caps_Lock"},  {"NumLock", "Num_Lock"},     {"ScrollLock", "Scroll_Lock"},
        {"PrintScreen", "Print"},   {"Pause", "Pause"},          {"Backquote", "grave"},
        {"Minus", "minus"},         {"Equal", "equal"},          {"BracketLeft", "bracketleft"},
        {"BracketRight", "bracketright"}, {"Backslash", "backslash"}, {"Semicolon", "semicolon"},
        {"Quote", "apostrophe"},    {"Comma", "comma"},          {"Period", "period"},
        {"Slash", "slash"},
    };
    std::string name = key;
    if (auto it = names.find(key); it != names.end()) {
        name = it->second;
    } else if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
        name = std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
    }
    return XStringToKeysym(name.c_str());
}

// The key of a letter, digit or backquote name of the shortcut syntax; such keys are
// grabbed by their place on the keyboard, as the keyboard listener names them, so that
// "A" is the same key on a French keyboard, where it types q, as on a US one.
std::optional<platform::Key> placed_key(const std::string& key) {
    if (key == "Backquote") return platform::Key::BackQuote;
    if (key.size() != 1) return std::nullopt;
    if (key[0] >= 'A' && key[0] <= 'Z') return static_cast<platform::Key>(static_cast<std::uint32_t>(platform::Key::KeyA) + (key[0] - 'A'));
    if (key[0] >= '0' && key[0] <= '9') return static_cast<platform::Key>(static_cast<std::uint32_t>(platform::Key::Num0) + (key[0] - '0'));
    return std::nullopt;
}

// The key code to grab for a key name of the shortcut syntax, or 0 when the keyboard has
// no such key. Letters, digits and the backquote go by place where the server has XKB;
// every other key, and those too without XKB, by the symbol it types.
KeyCode keycode_of(Display* display, const std::string& key) {
    if (const auto placed = placed_key(key)) {
        if (const auto names = platform::x11::xkb_key_names({&XkbGetMap, &XkbGetNames, &XkbFreeKeyboard}, display)) {
            const std::string_view place = *platform::position_of_key(*placed);
            for (std::size_t code = 0; code < names->size(); ++code) {
                if ((*names)[code] == place) return static_cast<KeyCode>(code);
            }
            return 0;
        }
    }
    const KeySym symbol = keysym_of(key);
    return symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
}

unsigned modifier_mask(std::uint8_t modifiers) {
    unsigned mask = 0;
    if (modifiers & Shortcut::Shift) mask |= ShiftMask;
    if (modifiers & Shortcut::Control) mask |= ControlMask;
    if (modifiers & Shortcut::Alt) mask |= Mod1Mask;
    if (modifiers & Shortcut::Super) mask |= Mod4Mask;
    return mask;
}

// The lock keys change a key event's state without changing what the user means: each
// grab is made once for every combination of them.
constexpr unsigned lock_variants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

std::expected<void, std::string> GtkRuntime::register_shortcut(const std::string& shortcut) {
    if (m_shortcuts.contains(shortcut)) return std::unexpected(shortcut + " is already registered");
    const auto parsed = parse_shortcut(shortcut);
    if (!parsed) return std::unexpected(parsed.error());
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(gdk_display)) return std::unexpected(std::string("global shortcuts need an X11 display"));
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    const KeyCode keycode = keycode_of(display, parsed->key);
    if (keycode == 0) return std::unexpected("no key for " + shortcut + " on this keyboard");
    const Grab grab{keycode, modifier_mask(parsed->modifiers)};
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned locks : lock_variants) {
        XGrabKey(display, keycode, grab.modifiers | locks, DefaultRootWindow(display), False, GrabModeAsync,
                 GrabModeAsync);
    }
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
        gdk_x11_display_error_trap_push(gdk_display);
        for (unsigned locks : lock_variants) {
            XUngrabKey(display, keycode, grab.modifiers | locks, DefaultRootWindow(display));
        }
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        return std::unexpected(shortcut + " is taken by another program");
    }
    if (!m_filtering_keys) {
        // A filter on no window sees every event, those of the root window among them.
        gdk_window_add_filter(nullptr, on_root_event, this);
        m_filtering_keys = true;
    }
    m_shortcuts.emplace(shortcut, grab);
    return {};
}

std::expected<void, std::string> GtkRuntime::unregister_shortcut(const std::string& shortcut) {
    auto it = m_shortcuts.find(shortcut);
    if (it == m_shortcuts.end()) return {};
    GdkDisplay* gdk_display = gdk_display_get_default();
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned locks : lock_variants) {
        XUngrabKey(display, it->second.keycode, it->second.modifiers | locks, DefaultRootWindow(display));
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    m_shortcuts.erase(it);
    return {};
}

bool GtkRuntime::is_shortcut_registered(const std::string& shortcut) const { return m_shortcuts.contains(shortcut); }

GdkFilterReturn GtkRuntime::on_root_event(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* runtime = static_cast<GtkRuntime*>(data);
    const auto* event = static_cast<XEvent*>(raw);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const unsigned state = event->xkey.state & ~(LockMask | Mod2Mask);
    for (const auto& [shortcut, grab] : runtime->m_shortcuts) {
        if (grab.keycode != event->xkey.keycode || grab.modifiers != state) continue;
        const ShortcutState pressed = event->type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released;
        (void)runtime->post([runtime, name = shortcut, pressed] { runtime->deliver_shortcut(name, pressed); });
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace shell::gtk
