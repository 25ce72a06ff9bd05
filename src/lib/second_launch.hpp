#pragma once
// Deep links from the command line: the one thing the host reads of its arguments. The
// desktop starts the program with a "kelo-pair" URL when the user opens one (the packaged
// desktop entry says so); when a host already runs, that launch hands the URL over to it
// and ends, and otherwise it becomes the host and opens the URL itself.

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace lib {

// Called first thing by the process entry. A launch whose arguments hold no deep-link URL
// returns at once and goes on as it always did (to the port test and its dialog when a
// host runs). One that holds some offers them to the running host; when the host takes
// them the process ends here with code 0. Otherwise the URLs are kept for
// launch_deep_links, the launch goes on, and a failed offer is logged.
void offer_launch_to_running_host(int argc, char** argv);

// The deep-link URLs of this launch that no running host took; empty without any.
const std::vector<std::string>& launch_deep_links();

// Once the application is built, before its event loop runs: listens for later launches
// with deep links until the process ends (a failure to listen is logged, and the host
// runs on without), and opens the application with this launch's own deep links, which
// reach the deep-link component after Ready.
void take_deep_links(shell::App app);

// Starts the listener through which later launches hand their deep links to `app`.
// Fails, and the host runs without it, when the user's runtime folder is unusable or
// another host listens already.
[[nodiscard]] std::expected<std::unique_ptr<shell::SingleInstanceListener>, std::string> listen_for_second_launches(
    shell::App app);

}  // namespace lib
