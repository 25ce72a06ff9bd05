// The space-browser plugin's script is assembled from the runtime's source file, which the
// build compiles in. What the script does in a browser is tested by the tests in
// tests/frame_scripts.

#include "space_browser/space_browser.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(SpaceBrowserPlugin, is_named_and_has_only_its_frame_script) {
    const shell::Plugin plugin = space_browser::init();
    EXPECT_EQ(plugin.name, "space-browser");
    EXPECT_EQ(plugin.frame_script, space_browser::frame_script());
    EXPECT_FALSE(plugin.on_invoke);
    EXPECT_FALSE(plugin.setup);
    EXPECT_FALSE(plugin.on_navigation);
    EXPECT_FALSE(plugin.on_second_instance);
    EXPECT_FALSE(plugin.on_global_shortcut);
}

TEST(SpaceBrowserPlugin, script_wraps_the_runtime_source_with_its_export_removed_and_installs_it) {
    const std::string source = test_support::read_file(RUNTIME_SOURCE);
    ASSERT_EQ(source.find("export function"), source.rfind("export function")) << "one exported function";
    ASSERT_NE(source.find("export function createSpaceBrowserRuntime("), std::string::npos);

    EXPECT_EQ(space_browser::frame_script(),
              "(() => {\n" + base::replace_all(source, "export function", "function") +
                  "\ncreateSpaceBrowserRuntime().install(window);\n})();");
}

}  // namespace
