// The built host and the GTK module: headless it loads none of the toolkit, and with a
// display but a module that is missing or does not load it says so once and runs
// headless.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/host_binary_fixture.hpp"

namespace {

using namespace core_test;

// The libraries a host without a display must not load.
const std::vector<std::string> kToolkitLibraries = {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libgdk-3",
                                                    "libpango", "libcairo", "kelo_gtk_backend"};

class HostToolkit : public HostBinaryProcess {
protected:
    void SetUp() override {
        HostBinaryProcess::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fake_sidecar("exec sleep 300");
    }

    // The module of this build, when it has one.
    static std::optional<fs::path> built_module() {
        const fs::path module = fs::path(std::getenv("KELO_BUILD_DIR")) / "kelo_gtk_backend.so";
        if (!fs::exists(module)) return std::nullopt;
        return module;
    }
};

TEST_F(HostToolkit, headless_the_host_maps_no_toolkit_library_even_with_the_module_beside_it) {
    if (const auto module = built_module()) fs::copy_file(*module, dir / "kelo_gtk_backend.so");
    start();
    ASSERT_TRUE(eventually([&] { return set_up_done() || wait_for_exit(0ms).has_value(); })) << log();
    ASSERT_TRUE(set_up_done()) << log();
    const std::string maps = read_file("/proc/" + std::to_string(m_pid) + "/maps");
    for (const auto& library : kToolkitLibraries) {
        EXPECT_EQ(maps.find("/" + library), std::string::npos) << library << " is loaded:\n" << maps;
    }
    if (built_module()) {
        EXPECT_EQ(occurrences("GTK: no display; the clipboard is kept within the host\n"), 1u) << log();
    }
}

// Libraries that only later work needs (an update, an install, a recording, an
// international address, a page's asset, a report): none is loaded to start.
TEST_F(HostToolkit, headless_start_up_loads_none_of_the_libraries_that_later_work_opens) {
    const std::vector<std::string> late = {"/libcurl.so", "/libarchive.so", "/libicuuc.so", "/libsoxr.so",
                                           "/libbrotlidec.so", "/libpcre2-8.so"};
    start();
    ASSERT_TRUE(eventually([&] { return set_up_done() || wait_for_exit(0ms).has_value(); })) << log();
    ASSERT_TRUE(set_up_done()) << log();
    const std::string maps = read_file("/proc/" + std::to_string(m_pid) + "/maps");
    for (const auto& library : late) EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded:\n" << maps;
}

struct UnloadableCase {
    std::string name;
    std::optional<std::string> module;  // what lies beside the host as the module, or nothing
    std::string reason;                 // the loader's reason after the module's path
};

class UnloadableModule : public HostToolkit, public ::testing::WithParamInterface<UnloadableCase> {};

// Any display name serves: the host needs the module before GTK talks to the display.
TEST_P(UnloadableModule, with_a_display_the_host_says_once_that_it_runs_headless) {
    if (!built_module()) GTEST_SKIP() << "this build has no GTK module";
    const fs::path module = dir / "kelo_gtk_backend.so";
    if (GetParam().module) test_support::write_file(module, *GetParam().module);
    launch(dir / "kelowyn", {"DISPLAY=:4999"}, Network::Own);
    ASSERT_TRUE(eventually([&] { return set_up_done() || wait_for_exit(0ms).has_value(); })) << log();
    EXPECT_TRUE(set_up_done()) << log();
    EXPECT_FALSE(wait_for_exit(0ms).has_value()) << log();
    EXPECT_EQ(occurrences("GTK: cannot load the GTK module: " + module.string() + ": " + GetParam().reason +
                          "; running headless\n"),
              1u)
        << log();
    EXPECT_EQ(occurrences("running headless"), 1u) << log();
    const std::string maps = read_file("/proc/" + std::to_string(m_pid) + "/maps");
    EXPECT_EQ(maps.find("/libgtk-3"), std::string::npos) << maps;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, UnloadableModule,
    ::testing::Values(UnloadableCase{"missing", std::nullopt, "cannot open shared object file: No such file or directory"},
                      UnloadableCase{"not_a_shared_object", std::string(4096, 'x'), "invalid ELF header"}),
    [](const auto& c) { return c.param.name; });

}  // namespace
