// links: kelo_updater_component kelo_base
//
// Feeds arbitrary bytes to the installer as a bundle, over an application folder in a
// temporary folder. Nothing may crash, and whatever the bytes hold, the installer may
// change nothing but the application folder: after every call the temporary folder holds
// that folder and nothing else, and an install that succeeded left a runnable program in it.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "updater/component/install.hpp"

namespace {

namespace fs = std::filesystem;

fs::path make_root() {
    std::string pattern = (fs::temp_directory_path() / "kelo-bundle-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void write_app(const fs::path& app) {
    fs::create_directories(app);
    std::ofstream(app / "kelowyn") << "#!/bin/sh\n";
    fs::permissions(app / "kelowyn", fs::perms::owner_all);
}

bool is_program(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0100) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path root = make_root();
    const fs::path app = root / "Kelowyn.app";
    if (!fs::exists(app)) write_app(app);

    const updater::component::InstallTarget target{app, "kelowyn"};
    const updater::component::InstallLimits limits{.max_unpacked_bytes = 4 * 1024 * 1024, .max_entries = 1000};
    const auto installed = updater::component::install_bundle(std::span(data, size), target, limits);

    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path() != app) std::abort();
        ++entries;
    }
    if (entries != 1 || !fs::is_directory(fs::symlink_status(app))) std::abort();
    if (installed && !is_program(app / "kelowyn")) std::abort();
    return 0;
}
