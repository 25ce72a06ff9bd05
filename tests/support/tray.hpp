#pragma once
// The tray icon "main" as the set-up creates it, for tests that build their own application.

#include <gtest/gtest.h>

#include "shell/harness.hpp"

namespace test_support {

// Creates the tray icon "main" with the idle tooltip "Kelowyn".
inline void create_main_tray(shell::headless::Harness& harness) {
    harness.on_main([&] {
        shell::TrayConfig tray;
        tray.id = "main";
        tray.tooltip = "Kelowyn";
        ASSERT_TRUE(harness.app().create_tray(std::move(tray)).has_value());
    });
}

}  // namespace test_support
