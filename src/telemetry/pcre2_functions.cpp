#include "telemetry/pcre2_functions.hpp"

#include "base/shared_library.hpp"

// PCRE2's headers name every function after the code unit width (8 bits here).

namespace telemetry {

std::expected<const Pcre2Functions*, std::string> pcre2_functions() {
    static const auto loaded = base::open_library<Pcre2Functions>(KELO_PCRE2_SONAME, [](auto& bind, Pcre2Functions& f) {
        bind(f.compile, KELO_EXPANDED_NAME(pcre2_compile));
        bind(f.get_error_message, KELO_EXPANDED_NAME(pcre2_get_error_message));
        bind(f.jit_compile, KELO_EXPANDED_NAME(pcre2_jit_compile));
        bind(f.code_free, KELO_EXPANDED_NAME(pcre2_code_free));
        bind(f.match_data_create, KELO_EXPANDED_NAME(pcre2_match_data_create));
        bind(f.match_data_free, KELO_EXPANDED_NAME(pcre2_match_data_free));
        bind(f.match, KELO_EXPANDED_NAME(pcre2_match));
        bind(f.get_ovector_pointer, KELO_EXPANDED_NAME(pcre2_get_ovector_pointer));
    });
    return base::table_of(loaded);
}

}  // namespace telemetry
