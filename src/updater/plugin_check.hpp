#pragma once
// The updater component as the application configures it, and the updater plugin's own
// check command on it.

#include <expected>
#include <string>

#include "shell/shell.hpp"
#include "updater/component/updater.hpp"

namespace updater {

// A builder for the component's checker from the "updater" entry of the shell plugin
// settings and the package version. The error is the component's text for an entry it
// cannot read. Any thread.
[[nodiscard]] std::expected<component::UpdaterBuilder, std::string> configured_updater(const shell::App& app);

// The updater plugin's check (installed into the shell's plugin at start-up): checks the
// configured endpoints with the component's own version rule and time-out, whatever
// options the page sent, on the task pool. Replies null when there is no newer release,
// otherwise {"version", "currentVersion", "date", "body"} with the date as the candidate
// shows it and null for a missing date or notes; a failure rejects with the component's
// text.
void plugin_check(shell::App app, shell::Resolver resolver);

}  // namespace updater
