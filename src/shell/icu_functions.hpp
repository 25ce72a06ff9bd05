#pragma once
// The functions of ICU's common library the program calls: the mapping of international
// domain names and full Unicode case mapping. ICU and its large data library are opened
// the first time one of them is needed, not when the program starts.

#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include <expected>
#include <string>

namespace shell {

struct IcuFunctions {
    decltype(&::uidna_openUTS46) open_uts46 = nullptr;
    decltype(&::uidna_nameToASCII_UTF8) name_to_ascii_utf8 = nullptr;
    decltype(&::u_strFromUTF8) str_from_utf8 = nullptr;
    decltype(&::u_strToLower) str_to_lower = nullptr;
    decltype(&::u_strToUTF8) str_to_utf8 = nullptr;
};

// Opens ICU once, on the first call, and returns its functions; later calls return the
// same table or the same error ("cannot load <soname>: ..."). Safe from any thread.
[[nodiscard]] std::expected<const IcuFunctions*, std::string> icu_functions();

}  // namespace shell
