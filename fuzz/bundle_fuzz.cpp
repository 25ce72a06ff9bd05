// links: kelo_updater_component kelo_base
//
// Feeds arbitrary bytes to the installer as a bundle, over an application folder in a
// temporary folder. Nothing may crash, and whatever the bytes hold, the installer may
// change nothing but the application folder: after every call the temporary folder holds
// that folder and nothing else, and an install that succeeded left a runnable program in it
// and no more bytes than the limit allows (sparse files counted at their full size).
//
// The installer reads gzip-compressed and plain tar alike, and the seeds come in both
// forms. A mutation of compressed bytes seldom survives the decompression, so the plain
// seeds are what reach the entries; and since a mutated tar header would nearly always
// fail its checksum and be refused before the installer looks at it, the checksum of
// every header block of a plain input is mended first, so that mutated names, kinds,
// link targets and sizes reach the installer's own checks.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>
#include <span>
#include <vector>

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

constexpr std::size_t tar_block = 512;
constexpr std::size_t checksum_at = 148;
constexpr std::size_t checksum_length = 8;
constexpr std::size_t magic_at = 257;

bool is_gzip(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b; }

// Gives each block that carries the ustar magic the checksum of its bytes, as tar
// computes it: the checksum field itself counted as spaces, written as six octal digits,
// a NUL and a space.
std::vector<std::uint8_t> with_mended_checksums(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> mended(bytes.begin(), bytes.end());
    for (std::size_t at = 0; at + tar_block <= mended.size(); at += tar_block) {
        std::uint8_t* block = mended.data() + at;
        if (std::memcmp(block + magic_at, "ustar", 5) != 0) continue;
        std::memset(block + checksum_at, ' ', checksum_length);
        unsigned sum = 0;
        for (std::size_t i = 0; i < tar_block; ++i) sum += block[i];
        char digits[checksum_length + 1];
        std::snprintf(digits, sizeof digits, "%06o", sum & 0777777u);
        std::memcpy(block + checksum_at, digits, 6);
        block[checksum_at + 6] = '\0';
        block[checksum_at + 7] = ' ';
    }
    return mended;
}

// The bytes of the regular files below `folder`, each file once however many links it has.
std::uint64_t tree_bytes(const fs::path& folder) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (seen.emplace(status.st_dev, status.st_ino).second) bytes += static_cast<std::uint64_t>(status.st_size);
    }
    return bytes;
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
    const std::span<const std::uint8_t> input(data, size);
    const std::vector<std::uint8_t> bundle = is_gzip(input) ? std::vector<std::uint8_t>(input.begin(), input.end())
                                                            : with_mended_checksums(input);
    const auto installed = updater::component::install_bundle(bundle, target, limits);

    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path() != app) std::abort();
        ++entries;
    }
    if (entries != 1 || !fs::is_directory(fs::symlink_status(app))) std::abort();
    if (installed && !is_program(app / "kelowyn")) std::abort();
    if (installed && tree_bytes(app) > limits.max_unpacked_bytes) std::abort();
    return 0;
}
