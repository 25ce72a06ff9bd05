/*
 * Decides whether the shell plugin may open a target: the "open" setting must be the boolean true,
 * and the target must then match one fixed PCRE2 pattern. The pattern is compiled on first use and
 * kept for the life of the process, while each call makes its own match data, so simultaneous
 * calls share only the read-only code.
 */
#include "app_config/shell_open.hpp"

// Must precede pcre2.h, which uses it to map the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>

#include "base/log.hpp"

namespace app_config {

namespace {

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

const pcre2_code* compiled_pattern() {
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* compiled =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(shell_open_pattern.data()), shell_open_pattern.size(),
                          PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        if (compiled == nullptr) base::internal_error("the shell open pattern does not compile");
        return std::unique_ptr<pcre2_code, CodeDeleter>(compiled);
    }();
    return code.get();
}

}  // namespace

bool shell_open_allowed(const base::Json& shell_settings, std::string_view target) {
    const auto open = shell_settings.find("open");
    if (open == shell_settings.end() || !open->is_boolean() || !open->get<bool>()) return false;
    const pcre2_code* code = compiled_pattern();
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data) return false;
    // The UTF check stays on: invalid UTF-8 is an error, and an error is a refusal.
    const char* subject = target.empty() ? "" : target.data();
    const int rc =
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), target.size(), 0, 0, data.get(), nullptr);
    // A match gives at least 1; no match and errors give negative codes.
    return rc > 0;
}

}  // namespace app_config
