#pragma once
// The Linux services behind the platform slots, for the executable: tests keep the
// headless stand-ins.

namespace platform {

// Puts the Linux services into the platform slots. A service whose system facility is
// missing (no sound server, no X display) is still put in: it fails the way its users
// expect a missing microphone or keyboard access to fail, and says so once in the log.
void install_linux_services();

}  // namespace platform
