#pragma once
// The configuration compiled into the program, handed to the shell when it builds the application.

#include <optional>
#include <string>
#include <vector>

namespace app_config {

// One window definition: the keys of the shell's window definitions.
struct WindowConfig {
    std::string label;
    std::string url;  // a path inside the application's own pages, or an absolute URL
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    bool visible = true;
    bool create = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
};

}  // namespace app_config
