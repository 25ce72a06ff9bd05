#include "platform/linux/x11_keystrokes.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/text.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_functions.hpp"
#include "platform/linux/xtst_functions.hpp"

namespace platform::x11 {

namespace {

// The keysym that stands for one character: Latin-1 characters are their own keysyms,
// every other character has the Unicode keysym form.
KeySym keysym_of(char32_t code_point) {
    if (code_point == U'\n') return XK_Return;
    if (code_point == U'\t') return XK_Tab;
    if ((code_point >= 0x20 && code_point <= 0x7e) || (code_point >= 0xa0 && code_point <= 0xff)) return code_point;
    return 0x01000000 | code_point;
}

// Where a keysym is found on the keyboard.
struct KeyPlace {
    KeyCode code = 0;
    bool shifted = false;
};

// Key codes this process has mapped to characters, oldest first. They stay mapped after
// the typing: a client looks a key's meaning up when it reads the key event, which may
// be well after the event was sent, so a code mapped away again too soon would be read
// with its new meaning. A code is mapped anew only when no free code is left, and then
// the one used longest ago.
struct Borrowed {
    std::mutex mutex;
    std::deque<KeyCode> codes;  // guarded by mutex
};

Borrowed& borrowed() {
    static Borrowed instance;
    return instance;
}

class XTestTyper final : public KeystrokeTyper {
public:
    XTestTyper(XLibraries libraries, Display* display)
        : m_x11(*libraries.x11), m_xtst(*libraries.xtst), m_display(display) {}
    ~XTestTyper() override { m_x11.close_display(m_display); }
    XTestTyper(const XTestTyper&) = delete;
    XTestTyper& operator=(const XTestTyper&) = delete;

    std::expected<void, std::string> type_text(const std::string& text) override {
        std::vector<KeySym> keysyms;
        const std::string valid = base::to_utf8_lossy(text);
        for (std::string_view rest = valid; !rest.empty();) {
            const base::DecodedChar decoded = base::decode_utf8(rest);
            rest.remove_prefix(decoded.length);
            const char32_t c = decoded.code_point;
            if ((c < 0x20 && c != U'\n' && c != U'\t') || c == 0x7f) continue;
            keysyms.push_back(keysym_of(c));
        }
        std::lock_guard lock(borrowed().mutex);
        load_map();
        for (KeySym keysym : keysyms) {
            if (auto placed = place(keysym); !placed) return placed;
        }
        m_x11.sync(m_display, False);
        for (KeySym keysym : keysyms) press(m_places.at(keysym));
        m_x11.sync(m_display, False);
        return {};
    }

private:
    void load_map() {
        int min_code = 0, max_code = 0, per_code = 0;
        m_x11.display_keycodes(m_display, &min_code, &max_code);
        KeySym* map = m_x11.get_keyboard_mapping(m_display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
        m_places.clear();
        m_free.clear();
        std::set<KeyCode> mapped;
        for (int code = min_code; code <= max_code; ++code) {
            const KeySym* syms = map + (code - min_code) * per_code;
            bool empty = true;
            for (int i = 0; i < per_code; ++i) empty = empty && syms[i] == NoSymbol;
            if (empty) {
                m_free.push_back(static_cast<KeyCode>(code));
                continue;
            }
            mapped.insert(static_cast<KeyCode>(code));
            for (int level = 0; level < std::min(per_code, 2); ++level) {
                if (syms[level] != NoSymbol && !m_places.contains(syms[level]))
                    m_places[syms[level]] = KeyPlace{static_cast<KeyCode>(code), level == 1};
            }
        }
        m_x11.free(map);
        // A borrowed code that something else has cleared since is free again.
        std::erase_if(borrowed().codes, [&](KeyCode code) { return !mapped.contains(code); });
        m_shift = m_x11.keysym_to_keycode(m_display, XK_Shift_L);
        m_in_use.clear();
    }

    // Makes sure some key types `keysym`, mapping a free or borrowed code when none does.
    std::expected<void, std::string> place(KeySym keysym) {
        if (auto found = m_places.find(keysym); found != m_places.end()) {
            m_in_use.insert(found->second.code);
            return {};
        }
        std::optional<KeyCode> code;
        if (!m_free.empty()) {
            code = m_free.front();
            m_free.erase(m_free.begin());
        } else {
            auto& codes = borrowed().codes;
            const auto oldest = std::find_if(codes.begin(), codes.end(), [&](KeyCode c) { return !m_in_use.contains(c); });
            if (oldest == codes.end()) return std::unexpected(std::string("no spare key code to type a character with"));
            code = *oldest;
            codes.erase(oldest);
        }
        std::erase_if(m_places, [&](const auto& entry) { return entry.second.code == *code; });
        KeySym both[2] = {keysym, keysym};
        m_x11.change_keyboard_mapping(m_display, *code, 2, both, 1);
        borrowed().codes.push_back(*code);
        m_places[keysym] = KeyPlace{*code, false};
        m_in_use.insert(*code);
        return {};
    }

    void press(const KeyPlace& key) {
        if (key.shifted && m_shift) m_xtst.test_fake_key_event(m_display, m_shift, True, CurrentTime);
        m_xtst.test_fake_key_event(m_display, key.code, True, CurrentTime);
        m_xtst.test_fake_key_event(m_display, key.code, False, CurrentTime);
        if (key.shifted && m_shift) m_xtst.test_fake_key_event(m_display, m_shift, False, CurrentTime);
    }

    const X11Functions& m_x11;
    const XtstFunctions& m_xtst;
    Display* m_display;
    KeyCode m_shift = 0;
    std::map<KeySym, KeyPlace> m_places;
    std::vector<KeyCode> m_free;
    std::set<KeyCode> m_in_use;  // codes the text being typed needs
};

}  // namespace

std::expected<std::unique_ptr<KeystrokeTyper>, std::string> XTestKeystrokes::connect() {
    const auto libraries = libraries_for_display(m_display);
    if (!libraries) return std::unexpected(libraries.error());
    const X11Functions& x11 = *libraries->x11;
    Display* display = x11.open_display(m_display ? m_display->c_str() : nullptr);
    if (!display) return std::unexpected(display_unavailable(m_display));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!libraries->xtst->test_query_extension(display, &event_base, &error_base, &major, &minor)) {
        x11.close_display(display);
        return std::unexpected(std::string("the X display has no XTEST extension"));
    }
    return std::make_unique<XTestTyper>(*libraries, display);
}

}  // namespace platform::x11
