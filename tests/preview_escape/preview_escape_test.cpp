// The preview-escape plugin's script is assembled from the frame shortcut runtime's source
// and the relay, which the build compiles in. What the script does in a browser is tested
// by the tests in tests/frame_scripts.

#include "preview_escape/preview_escape.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(PreviewEscapePlugin, is_named_and_has_only_its_frame_script) {
    const shell::Plugin plugin = preview_escape::init();
    EXPECT_EQ(plugin.name, "preview-escape");
    EXPECT_EQ(plugin.frame_script, preview_escape::frame_script());
    EXPECT_FALSE(plugin.on_invoke);
    EXPECT_FALSE(plugin.setup);
    EXPECT_FALSE(plugin.on_navigation);
    EXPECT_FALSE(plugin.on_second_instance);
    EXPECT_FALSE(plugin.on_global_shortcut);
}

TEST(PreviewEscapePlugin, script_wraps_the_runtime_with_its_export_removed_followed_by_the_relay) {
    const std::string runtime = test_support::read_file(RUNTIME_SOURCE);
    const std::string relay = test_support::read_file(RELAY_SOURCE);
    ASSERT_EQ(runtime.find("export function"), runtime.rfind("export function")) << "one exported function";
    ASSERT_NE(runtime.find("export function createFrameShortcutRuntime("), std::string::npos);
    ASSERT_TRUE(relay.starts_with("//") && relay.find("\n(() => {\n") != std::string::npos &&
                relay.ends_with("\n})();\n"))
        << "the relay is an immediately invoked arrow function";

    EXPECT_EQ(preview_escape::frame_script(),
              "(() => {\n" + base::replace_all(runtime, "export function", "function") + "\n" + relay + "\n})();");
}

}  // namespace
