// Finding and opening the GTK module: what the program does before it loads any of the
// toolkit, with small modules of the tests' own in place of the real one.

#include "shell/gtk_module.hpp"

#include "platform/display.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/case_name.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// An absent value stands for a variable that is not set, an empty string for one that is set to
// nothing. Neither names a display.
struct DisplayCase {
    const char* name;
    std::optional<std::string> display;
    std::optional<std::string> wayland_display;
    bool present;
};

class DisplayPresent : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayPresent, a_display_is_present_when_either_variable_names_one) {
    const auto& c = GetParam();
    // Both overrides are named objects, so they last until the check below has run; a temporary
    // would be gone by the next line.
    test_support::ScopedEnv display("DISPLAY", c.display);
    test_support::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland_display);
    EXPECT_EQ(platform::display_named(), c.present);
}

// The last case matters most: a check that stopped at the first variable that is set would see the
// empty DISPLAY and miss the Wayland one. The name of each case becomes part of its test's name
// through case_name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayPresent,
    ::testing::Values(DisplayCase{"neither", std::nullopt, std::nullopt, false},
                      DisplayCase{"both_empty", "", "", false},
                      DisplayCase{"x11", ":0", std::nullopt, true},
                      DisplayCase{"wayland", std::nullopt, "wayland-0", true},
                      DisplayCase{"empty_x11_beside_wayland", "", "wayland-0", true}),
    test_support::case_name);

TEST(GtkModule, the_module_is_looked_for_beside_the_executable) {
    const auto path = shell::gtk::module_beside_executable();
    ASSERT_TRUE(path.has_value()) << path.error();
    // /proc/self/exe is a symbolic link, so canonical gives the real place of the test program,
    // and the expected directory does not depend on how it was started. Only the path is compared;
    // nothing is loaded here.
    EXPECT_EQ(*path, fs::canonical("/proc/self/exe").parent_path() / "kelo_gtk_backend.so");
}

TEST(GtkModule, loading_hands_over_the_record_of_the_modules_entry_point) {
    const auto entry = shell::gtk::load_module(KELO_TEST_MODULE_WITH_ENTRY);
    ASSERT_TRUE(entry.has_value()) << entry.error();
    // Checked before the call below, which would otherwise go through a null function pointer.
    ASSERT_NE((*entry)->open_display, nullptr);
    const auto opened = (*entry)->open_display();
    ASSERT_FALSE(opened.has_value());
    // The test module's function fails with a text of its own. Getting exactly that text back
    // shows that the record came from this module and that its function can be called.
    EXPECT_EQ(opened.error(), "opened through the test module");
}

TEST(GtkModule, a_missing_module_is_refused_with_the_loaders_reason) {
    // The directory is new and nothing is written to it, so the path names no file.
    test_support::TempDir dir;
    const fs::path path = dir / "kelo_gtk_backend.so";
    const auto entry = shell::gtk::load_module(path);
    ASSERT_FALSE(entry.has_value());
    // The whole text is pinned. The loader's own message begins with the path, which is why the
    // path stands in it only once.
    EXPECT_EQ(entry.error(), "cannot load the GTK module: " + path.string() +
                                 ": cannot open shared object file: No such file or directory");
}

TEST(GtkModule, a_file_that_is_no_module_is_refused) {
    test_support::TempDir dir;
    const fs::path path = dir / "kelo_gtk_backend.so";
    test_support::write_file(path, "not a shared object\n");
    const auto entry = shell::gtk::load_module(path);
    ASSERT_FALSE(entry.has_value());
    // Only the part up to the path is fixed; what the loader finds wrong with the contents is left
    // to its own wording.
    EXPECT_TRUE(entry.error().starts_with("cannot load the GTK module: " + path.string() + ": ")) << entry.error();
}

// Every symbol is resolved at the load: a module that does not fit the program is refused
// while the host can still run headless, rather than failing at its first call.
TEST(GtkModule, a_module_that_needs_a_symbol_no_one_defines_is_refused_at_the_load) {
    const auto entry = shell::gtk::load_module(KELO_TEST_MODULE_MISSING_SYMBOL);
    // With lazy binding a missing function would go unnoticed until its first call, and the load
    // could succeed here.
    ASSERT_FALSE(entry.has_value());
    EXPECT_TRUE(entry.error().starts_with("cannot load the GTK module: ")) << entry.error();
    EXPECT_NE(entry.error().find("undefined symbol: kelo_symbol_that_no_one_defines"), std::string::npos)
        << entry.error();
}

TEST(GtkModule, a_module_without_the_entry_point_is_refused) {
    const auto entry = shell::gtk::load_module(KELO_TEST_MODULE_WITHOUT_ENTRY);
    // This module loads, and only the lookup of the entry point by name fails. The error is
    // therefore the program's own sentence and carries no text from the loader.
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error(), std::string("the GTK module ") + KELO_TEST_MODULE_WITHOUT_ENTRY +
                                 " has no entry point kelo_gtk_backend_v1");
}

}  // namespace
