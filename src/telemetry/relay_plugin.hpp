#pragma once
// The shell plugin "sentry", the error-report relay: the web user interface's reports
// reach the host's own client, pass the same scrubbing and go to the same project.
// Register it only while reporting is on.

#include <memory>
#include <string_view>

#include "shell/shell.hpp"
#include "telemetry/client.hpp"

namespace telemetry {

inline constexpr std::string_view relay_plugin_name = "sentry";

// The page-side script that the plugin runs at document start in every web view.
std::string_view relay_frame_script();

// The plugin with its commands, called as "plugin:sentry|<command>" from the
// application's own pages, on the main thread:
// - "envelope": argument "envelope", the envelope as text (or the body as raw bytes);
//   its events are scrubbed and queued (Client::capture_envelope). Replies null, or
//   rejects when the argument is missing, not text, or not an envelope.
// - "breadcrumb": argument "breadcrumb", an object; recorded with the client's
//   breadcrumbs after scrubbing. Replies null, or rejects when it is missing or not
//   an object.
shell::Plugin relay_plugin(std::shared_ptr<Client> client);

}  // namespace telemetry
