#include "shell/icu_functions.hpp"

#include "base/shared_library.hpp"

// ICU's headers rename every C function after the installed version; the expanded names
// follow whatever version the build found.

namespace shell {

std::expected<const IcuFunctions*, std::string> icu_functions() {
    static const auto loaded = base::open_library<IcuFunctions>(KELO_ICU_SONAME, [](auto& bind, IcuFunctions& f) {
        bind(f.open_uts46, KELO_EXPANDED_NAME(uidna_openUTS46));
        bind(f.name_to_ascii_utf8, KELO_EXPANDED_NAME(uidna_nameToASCII_UTF8));
        bind(f.str_from_utf8, KELO_EXPANDED_NAME(u_strFromUTF8));
        bind(f.str_to_lower, KELO_EXPANDED_NAME(u_strToLower));
        bind(f.str_to_utf8, KELO_EXPANDED_NAME(u_strToUTF8));
    });
    return base::table_of(loaded);
}

}  // namespace shell
