#include "i18n/i18n.hpp"

#include <atomic>
#include <mutex>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "platform/locale.hpp"

namespace i18n {

namespace {

std::atomic<bool> g_chinese{false};
std::once_flag g_initialised;

void ensure_initialised() {
    std::call_once(g_initialised, [] {
        g_chinese.store(is_chinese(initial_language_tag(base::home_dir(), platform::preferred_languages())),
                        std::memory_order_relaxed);
    });
}

std::optional<std::string> configured_language(const std::filesystem::path& home) {
    auto text = base::read_text_file(home / ".kelo" / "config.json");
    if (!text) return std::nullopt;
    auto value = base::parse_json_strict(*text);
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find("language");
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

bool is_chinese(std::string_view tag) { return tag.size() >= 2 && base::ascii_lower(tag.substr(0, 2)) == "zh"; }

std::string initial_language_tag(const std::optional<std::filesystem::path>& home,
                                 const std::vector<std::string>& preferred) {
    if (home) {
        if (auto configured = configured_language(*home)) return *configured;
    }
    if (!preferred.empty() && !preferred.front().empty()) return preferred.front();
    return "en-US";
}

bool chinese() {
    ensure_initialised();
    return g_chinese.load(std::memory_order_relaxed);
}

std::string s(std::string_view chinese_text, std::string_view english_text) {
    return std::string(chinese() ? chinese_text : english_text);
}

std::expected<void, std::string> set_native_language(shell::App app, const std::string& language) {
    ensure_initialised();
    g_chinese.store(is_chinese(language), std::memory_order_relaxed);
    auto labels = app.try_state<TrayLabels>();
    if (!labels) return {};
    if (auto done = labels->show.set_text(s(show_zh, show_en)); !done) return done;
    return labels->quit.set_text(s(quit_zh, quit_en));
}

}  // namespace i18n
