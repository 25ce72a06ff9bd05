#pragma once
// The functions of PCRE2 (8-bit code units) the scrubber calls. PCRE2 is opened when the
// scrubber first compiles its rules, not when the program starts.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <expected>
#include <string>

namespace telemetry {

struct Pcre2Functions {
    decltype(&::pcre2_compile) compile = nullptr;
    decltype(&::pcre2_get_error_message) get_error_message = nullptr;
    decltype(&::pcre2_jit_compile) jit_compile = nullptr;
    decltype(&::pcre2_code_free) code_free = nullptr;
    decltype(&::pcre2_match_data_create) match_data_create = nullptr;
    decltype(&::pcre2_match_data_free) match_data_free = nullptr;
    decltype(&::pcre2_match) match = nullptr;
    decltype(&::pcre2_get_ovector_pointer) get_ovector_pointer = nullptr;
};

// Opens PCRE2 once, on the first call, and returns its functions; later calls return the
// same table or the same error ("cannot load <soname>: ..."). Safe from any thread.
[[nodiscard]] std::expected<const Pcre2Functions*, std::string> pcre2_functions();

}  // namespace telemetry
