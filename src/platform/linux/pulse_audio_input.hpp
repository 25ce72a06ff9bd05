#pragma once
// Audio capture through PulseAudio (which PipeWire also serves): the server's default
// source as the default input device.

#include <atomic>
#include <memory>

#include "platform/audio_input.hpp"

namespace platform::pulse {

// Every lookup asks the server again, so a changed default source or a server started
// later is found at the next lookup. A stream holds its own connection to the server.
//
// The device's default configuration is the source's rate and channel count, with I16
// samples when the source itself is 16-bit and F32 otherwise (the server converts).
// Streams deliver F32, I16, U16 (converted from signed 16-bit here), I32 or U8 samples.
// A stream stays on its source: when the source goes away (or the server does), the
// stream's error callback hears it once and no buffer follows.
class PulseAudioInput final : public AudioInput {
public:
    // The first lookup opens libpulse. A lookup that cannot open it ("PulseAudio: cannot
    // load libpulse.so.0: ...") or cannot reach the server finds no device; the first such
    // failure is logged, later ones are not.
    std::shared_ptr<InputDevice> default_input_device() override;

private:
    std::atomic<bool> m_failure_logged{false};
};

}  // namespace platform::pulse
