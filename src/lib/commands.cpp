#include "lib/commands.hpp"

#include "lib/i18n/i18n.hpp"
#include "lib/system_commands.hpp"

namespace kelo {

using command_table::app;
using command_table::key;
using command_table::Runs;
using command_table::state;
using command_table::window;

namespace {

command_table::CommandTable build_table() {
    command_table::CommandTable table;
    table.add("cpu_supports_avx2", Runs::Within, cpu_supports_avx2);
    table.add("check_accessibility_permission", Runs::Within, check_accessibility_permission);
    table.add("request_accessibility_permission", Runs::Within, request_accessibility_permission);
    table.add("set_native_language", Runs::Within, i18n::set_native_language, app(), key<std::string>("language"));
    return table;
}

}  // namespace

const command_table::CommandTable& commands() {
    static const command_table::CommandTable table = build_table();
    return table;
}

bool invoke_handler(shell::App app, shell::InvokeRequest& request) { return commands().dispatch(app, request); }

}  // namespace kelo
