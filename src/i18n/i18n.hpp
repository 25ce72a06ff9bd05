#pragma once
// The interface language of the host's own texts (tray items, start-up dialogs).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace i18n {

// True exactly when the tag, with A-Z lowered, begins with "zh".
bool is_chinese(std::string_view tag);

// The Chinese text when the interface language is Chinese, else the English one.
// The first use initialises the language from ~/.kelo/config.json "language", else the
// system's first preferred language, else "en-US". Safe from any thread.
std::string s(std::string_view chinese, std::string_view english);

// The language flag, initialising it on first use.
bool chinese();

// The tag the initialisation settles on, given the home directory (if any) and the
// system's preferred languages. Every failure falls through silently.
std::string initial_language_tag(const std::optional<std::filesystem::path>& home,
                                 const std::vector<std::string>& preferred);

// The two tray menu items whose texts follow the language: "show", then "quit".
struct TrayLabels {
    shell::MenuItem show;
    shell::MenuItem quit;
};

inline constexpr std::string_view show_zh = "显示窗口";
inline constexpr std::string_view show_en = "Show Window";
inline constexpr std::string_view quit_zh = "退出 Kelowyn";
inline constexpr std::string_view quit_en = "Quit Kelowyn";

// The dialog shown when the sidecar's port is taken (at start-up and at every sidecar start).
inline constexpr std::string_view conflict_zh = "请先退出正在运行的 Kelo";
inline constexpr std::string_view conflict_en = "Please quit the running Kelo instance first";

// Command: switches the language and the tray texts. The flag keeps its new value even
// when a tray item cannot be changed; that failure is the command's error.
[[nodiscard]] std::expected<void, std::string> set_native_language(shell::App app, const std::string& language);

}  // namespace i18n
