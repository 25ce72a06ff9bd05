// The built host with the Linux services: the X libraries and PulseAudio's are opened only
// when a service needs them, so a host without a display maps none of them, and one whose
// X library cannot be opened says so once and runs on.

#include <string>
#include <vector>

#include "core/host_binary_fixture.hpp"

namespace {

using namespace core_test;

// The libraries of the services, as the process's memory map names their files.
const std::vector<std::string> kServiceLibraryFiles = {"/libX11.so", "/libXtst.so", "/libpulse.so"};

class HostServices : public HostBinaryProcess {
protected:
    void SetUp() override {
        HostBinaryProcess::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fake_sidecar("exec sleep 300");
    }
};

TEST_F(HostServices, headless_the_host_maps_neither_the_x_libraries_nor_pulseaudio_and_says_there_is_no_display) {
    start();
    ASSERT_TRUE(eventually([&] { return set_up_done() || wait_for_exit(0ms).has_value(); })) << log();
    ASSERT_TRUE(set_up_done()) << log();
    const std::string maps = read_file("/proc/" + std::to_string(m_pid) + "/maps");
    for (const auto& library : kServiceLibraryFiles) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded:\n" << maps;
    }
    EXPECT_EQ(occurrences("X11: cannot open the X display: DISPLAY is not set; keyboard listening and typing are "
                          "unavailable\n"),
              1u)
        << log();
}

// A file that is no library stands first on the search path under the X library's name.
TEST_F(HostServices, with_a_display_whose_x_library_cannot_be_opened_the_host_says_why_once_and_runs_on) {
    const fs::path broken = dir / "broken-libraries";
    test_support::write_file(broken / "libX11.so.6", std::string(4096, 'x'));
    launch(dir / "kelowyn", {"DISPLAY=:4999", "LD_LIBRARY_PATH=" + broken.string()}, Network::Own);
    ASSERT_TRUE(eventually([&] { return set_up_done() || wait_for_exit(0ms).has_value(); })) << log();
    EXPECT_TRUE(set_up_done()) << log();
    EXPECT_FALSE(wait_for_exit(0ms).has_value()) << log();
    EXPECT_EQ(occurrences("X11: cannot load libX11.so.6: " + (broken / "libX11.so.6").string() +
                          ": invalid ELF header; keyboard listening and typing are unavailable\n"),
              1u)
        << log();
}

}  // namespace
