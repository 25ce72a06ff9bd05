#pragma once
// Which targets the shell plugin's `open` command may hand to the system.

#include <string_view>

#include "base/json.hpp"

namespace shell {

// The pattern that "open": true stands for: a mail, telephone or web address with at
// least one word character after its scheme and at least one more character after it.
inline constexpr std::string_view shell_open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// True when the "shell" settings enable `open` and `target` matches shell_open_pattern
// from its first character, case-sensitively, with Unicode word characters. Text that is
// not valid UTF-8 never matches. Safe from any thread.
bool shell_open_allowed(const base::Json& shell_settings, std::string_view target);

}  // namespace shell
