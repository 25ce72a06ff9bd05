// A process that turns on error reporting and then ends in the way its third
// argument names, so tests can see what reaches the receiver before it is gone.
// Usage: telemetry_child <home> <dsn> internal_error|terminate|exit

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "base/log.hpp"
#include "telemetry/telemetry.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    auto guard = telemetry::init({.home = argv[1], .dsn = argv[2]});
    if (!guard) return 3;
    const std::string_view mode = argv[3];
    if (mode == "internal_error") base::internal_error("state looked up before registration in /Users/alice/kelo");
    if (mode == "terminate") throw std::runtime_error("boom token=abcdefgh");
    if (mode == "exit") {
        telemetry::capture_event({{"message", "bye from /home/alice"}});
        std::exit(0);
    }
    return 4;
}
