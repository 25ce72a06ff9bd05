/*
 * Loads the C library at run time through open_library, whose callback ties each function pointer
 * of a table to a symbol name. The result is either a usable table or an error text that names
 * what was missing.
 */
#include "base/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

struct LibcFunctions {
    // Taking the type from the header keeps the pointer in step with the real signature; a symbol
    // found by name carries no type to check.
    decltype(&::strlen) length = nullptr;
    decltype(&::getpid) process_id = nullptr;
};

TEST(SharedLibrary, binds_the_functions_of_a_library_and_calls_them) {
    const auto libc = base::open_library<LibcFunctions>("libc.so.6", [](base::SymbolBinder& bind, LibcFunctions& f) {
        bind(f.length, "strlen");
        bind(f.process_id, "getpid");
    });
    ASSERT_TRUE(libc.has_value()) << libc.error();
    EXPECT_EQ(libc->length("kelowyn"), 7u);
    EXPECT_EQ(libc->process_id(), ::getpid());
}

TEST(SharedLibrary, a_library_the_loader_cannot_find_is_named_in_the_error) {
    const auto missing = base::open_library<LibcFunctions>(
        "libkelo-no-such-library.so.1", [](base::SymbolBinder& bind, LibcFunctions& f) { bind(f.length, "strlen"); });
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("cannot load libkelo-no-such-library.so.1: "), std::string::npos) << missing.error();
}

TEST(SharedLibrary, a_function_the_library_lacks_fails_the_whole_table_and_is_named) {
    const auto partial = base::open_library<LibcFunctions>("libc.so.6", [](base::SymbolBinder& bind, LibcFunctions& f) {
        // Only the first bind fails. The second names a real function, yet the caller must get an
        // error and not a half-filled table.
        bind(f.length, "kelo_no_such_function");
        bind(f.process_id, "getpid");
    });
    ASSERT_FALSE(partial.has_value());
    EXPECT_NE(partial.error().find("libc.so.6: cannot find kelo_no_such_function"), std::string::npos) << partial.error();
}

}  // namespace
