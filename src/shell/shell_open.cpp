#include "shell/shell_open.hpp"

#include <array>

#include "base/text.hpp"
#include "base/unicode_word.hpp"

namespace shell {

// shell_open_pattern, matched by hand: one of the schemes, then one word character and
// at least one more character that is not a line feed. That is all the pattern asks:
// "\w+" may stop after its first character, and ".+" needs one character after it
// ("." matches anything but a line feed, and a word character is never one).
bool shell_open_allowed(const base::Json& shell_settings, std::string_view target) {
    const auto open = shell_settings.find("open");
    if (open == shell_settings.end() || !open->is_boolean() || !open->get<bool>()) return false;
    if (!base::is_valid_utf8(target)) return false;
    static constexpr std::array<std::string_view, 4> schemes{"mailto:", "tel:", "http://", "https://"};
    for (const auto scheme : schemes) {
        if (!target.starts_with(scheme)) continue;
        const auto rest = target.substr(scheme.size());
        const auto first = base::decode_utf8(rest);
        if (first.length == 0 || !base::is_word_char(first.code_point)) continue;
        const auto second = rest.substr(first.length);
        if (!second.empty() && second.front() != '\n') return true;
    }
    return false;
}

}  // namespace shell
