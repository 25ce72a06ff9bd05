// The desktop tests share one private desktop, made before GLib first reads the
// environment (it keeps the XDG folders it read then).

#include <gtest/gtest.h>

#include <cstdio>

#include "shell/gtk/desktop/private_desktop.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        const auto& desktop = shell::gtk::testing::PrivateDesktop::instance();
        if (!desktop.ready()) {
            std::fprintf(stderr, "no private desktop: %s\n", desktop.error().c_str());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
