#pragma once
// The configuration compiled into the program, handed to the shell when it builds the application.
// Nothing here comes from a file, the environment or the network, and nothing changes it after start.

#include <expected>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace app_config {

// The application's identifier. The packaged desktop entry is named after it
// ("<identifier>.desktop"; src/CMakeLists.txt reads the name from this line), and so is
// the folder of the channel through which a second launch hands its deep links to the
// running host.
inline constexpr std::string_view identifier = "com.kelowyn.kelowyn.desktop";

// The embedded pages of web/, as the build generated them.
shell::EmbeddedAssetTable web_ui_assets();

// Builds the whole context around the embedded pages. Called once, on the thread that
// start-up gives it. Every value is a constant; an error means the program itself is
// broken, and start-up ends the process with code 101.
[[nodiscard]] std::expected<shell::AppContext, std::string> generate_context(shell::EmbeddedAssetTable assets);

}  // namespace app_config
