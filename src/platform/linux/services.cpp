#include "platform/linux/services.hpp"

#include <memory>

#include "platform/audio_input.hpp"
#include "platform/linux/pulse_audio_input.hpp"

namespace platform {

void install_linux_services() { set_audio_input(std::make_shared<pulse::PulseAudioInput>()); }

}  // namespace platform
