#pragma once
// The Linux services behind the platform slots, for the executable: tests keep the
// headless stand-ins.

namespace platform {

// Puts the Linux services into the platform slots. A service whose system facility is
// missing (no sound server, no X display, a library that cannot be opened) is still put
// in: it fails the way its users expect a missing microphone or keyboard access to fail,
// and says so once in the log. The libraries behind the services are opened when they
// are first needed: the X libraries here only when DISPLAY is set, PulseAudio's when
// audio input is first used.
void install_linux_services();

}  // namespace platform
