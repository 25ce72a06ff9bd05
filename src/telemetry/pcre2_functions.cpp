#include "telemetry/pcre2_functions.hpp"

#include "base/shared_library.hpp"

// PCRE2's headers name every function after the code unit width (pcre2_compile is
// pcre2_compile_8 here). Stringifying the macro-expanded name gives the name the library
// exports.
#define KELO_PCRE2_NAME_TEXT(name) #name
#define KELO_PCRE2_NAME(name) KELO_PCRE2_NAME_TEXT(name)

namespace telemetry {

std::expected<const Pcre2Functions*, std::string> pcre2_functions() {
    static const auto loaded = base::open_library<Pcre2Functions>(KELO_PCRE2_SONAME, [](auto& bind, Pcre2Functions& f) {
        bind(f.compile, KELO_PCRE2_NAME(pcre2_compile));
        bind(f.get_error_message, KELO_PCRE2_NAME(pcre2_get_error_message));
        bind(f.jit_compile, KELO_PCRE2_NAME(pcre2_jit_compile));
        bind(f.code_free, KELO_PCRE2_NAME(pcre2_code_free));
        bind(f.match_data_create, KELO_PCRE2_NAME(pcre2_match_data_create));
        bind(f.match_data_free, KELO_PCRE2_NAME(pcre2_match_data_free));
        bind(f.match, KELO_PCRE2_NAME(pcre2_match));
        bind(f.get_ovector_pointer, KELO_PCRE2_NAME(pcre2_get_ovector_pointer));
    });
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

}  // namespace telemetry
