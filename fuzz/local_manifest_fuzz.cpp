// links: kelo_updater kelo_base
// The bytes of a local update folder's "local-update.json" through the loader, for this
// platform and for the target whose installer entry takes precedence. The folder holds a
// bundle, another file and a sub-folder, so that urls naming each of them are reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "base/semver.hpp"
#include "base/text.hpp"
#include "updater/component/version.hpp"
#include "updater/local/local.hpp"

namespace {

namespace fs = std::filesystem;

void require(bool holds) {
    if (!holds) std::abort();
}

const fs::path& folder() {
    static const fs::path made = [] {
        fs::path dir = fs::temp_directory_path() / ("kelo-local-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(dir / "sub");
        std::ofstream(dir / "bundle.tar.gz") << "bundle";
        std::ofstream(dir / "other.bin") << "other";
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder(), ignored);
        });
        return dir;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path manifest = folder() / "local-update.json";
    for (std::string_view target : {"linux-x86_64", "windows-x86_64"}) {
        for (const fs::path& from : {folder(), folder() / "bundle.tar.gz"}) {
            const auto update = updater::local::LocalUpdate::load_manifest(from.string(), manifest, bytes, target);
            if (!update) {
                require(update.error().starts_with("update_"));
                continue;
            }
            require(!update->signature.empty() && base::trim(update->signature) == update->signature);
            require(fs::is_regular_file(update->bundle));
            const auto version = updater::component::parse_release_version(update->version);
            require(version.has_value() && base::to_string(*version) == update->version);
        }
    }
    return 0;
}
