#include "voice/coordinator/command.hpp"

namespace voice::coordinator {

VoiceMode voice_mode_from_text(std::string_view text) {
    return text == "push-to-talk" ? VoiceMode::PushToTalk : VoiceMode::Toggle;
}

std::string_view diagnostic_text(VoiceMode mode) {
    switch (mode) {
        case VoiceMode::Toggle:
            return "Toggle";
        case VoiceMode::PushToTalk:
            return "PushToTalk";
    }
    return "Toggle";
}

}  // namespace voice::coordinator
