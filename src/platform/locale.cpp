#include "platform/locale.hpp"

#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

std::string strip_encoding(std::string_view tag) {
    const auto cut = tag.find_first_of(".@");
    return std::string(tag.substr(0, cut));
}

bool names_a_language(std::string_view tag) { return !tag.empty() && tag != "C" && tag != "POSIX"; }

}  // namespace

std::vector<std::string> preferred_languages() {
    std::vector<std::string> out;
    if (const char* language = std::getenv("LANGUAGE"); language != nullptr) {
        std::string_view rest(language);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            auto tag = strip_encoding(rest.substr(0, colon));
            if (names_a_language(tag)) out.push_back(tag);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        if (!out.empty()) return out;
    }
    for (const char* name : {"LC_ALL", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        auto tag = strip_encoding(value);
        if (names_a_language(tag)) out.push_back(tag);
        break;
    }
    return out;
}

}  // namespace platform
