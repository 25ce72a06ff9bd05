#pragma once
// Deep links from the command line: the one thing the host reads of its arguments. The
// desktop starts the program with a "kelo-pair" URL when the user opens one (the packaged
// desktop entry says so); when a host already runs, that launch hands the URL over to it
// and ends, and otherwise it becomes the host and opens the URL itself.

#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace lib {

// Called first thing by the process entry, before the start-up checks. A host of the same
// user that already runs takes over every launch, plain or with deep-link URLs: it brings
// its main window forward and opens the URLs, and this process ends here with code 0, as
// opening a running application re-opens it. A host that is still starting takes the
// launch once its application is built; the launch waits for it, up to a bound that a
// start on a slow machine stays well within. Otherwise this launch takes the
// single-instance lock, which it keeps until the process ends, and begins listening for
// later launches at once, holding them until take_deep_links; the URLs are kept for
// launch_deep_links. A host that holds the lock but does not listen within a few
// seconds, or listens but does not answer within the bound, is reported by
// another_host_runs, and the start-up shows the conflict dialog rather than becoming a
// second host. A host that ends while it holds the launch lets it go unanswered: the
// launch then waits afresh, as a new one would, for whoever holds the lock next (another
// launch that became the host) or takes the lock itself, a few times at most. Without a
// usable runtime folder nothing is offered or locked, and a launch with URLs says so in
// the log.
void offer_launch_to_running_host(int argc, char** argv);

// Whether offer_launch_to_running_host found a host of this user that runs but did not
// take the launch.
bool another_host_runs();

// The deep-link URLs of this launch that no running host took; empty without any.
const std::vector<std::string>& launch_deep_links();

// Once the application is built, before its event loop runs, after
// offer_launch_to_running_host: opens the application with this launch's own deep links,
// which reach the deep-link component after Ready, then hands the later launches held so
// far (those whose launchers still wait), and all that come until the process ends, to
// `app`, after its own links; when this launch could not listen, it logs why and the host
// runs on without.
void take_deep_links(shell::App app);

}  // namespace lib
