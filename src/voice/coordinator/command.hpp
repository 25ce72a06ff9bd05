#pragma once
// The messages of the voice coordinator's one channel, and the dictation mode that one
// of them carries. The coordinator is the channel's only receiver; the hotkey listener,
// the transcription worker, the voice commands and the coordinator itself send on
// clones of its sender. Every sender ignores a failed send: it only means the
// coordinator has ended.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.hpp"

namespace voice::coordinator {

enum class VoiceMode {
    Toggle,      // the first press starts a dictation, the next press stops it
    PushToTalk,  // the press starts it, the release stops it
};

// The mode a configured text selects: exactly "push-to-talk" (no trimming, no case
// folding) selects push-to-talk; every other text selects toggle.
[[nodiscard]] VoiceMode voice_mode_from_text(std::string_view text);

// "Toggle" or "PushToTalk", as the diagnostics name the mode.
std::string_view diagnostic_text(VoiceMode mode);

namespace command {

// A hotkey edge from the hotkey listener.
struct Hotkey {
    bool pressed = false;  // true: the hotkey became held; false: it was released
};

// Escape from the hotkey listener.
struct Cancel {};

// The transcription worker's result, once per dictation: the final text, or an error text.
struct Transcribed {
    std::expected<std::string, std::string> result;
    std::uint64_t session = 0;
};

// Partial text of a dictation.
struct Partial {
    std::string text;
    std::uint64_t session = 0;
};

// The transcription worker is about to replay the dictation's recording.
struct Recovering {
    std::uint64_t session = 0;
};

// The configured dictation mode.
struct SetMode {
    VoiceMode mode = VoiceMode::Toggle;
};

struct Shutdown {};

}  // namespace command

using Command = std::variant<command::Hotkey, command::Cancel, command::Transcribed, command::Partial,
                             command::Recovering, command::SetMode, command::Shutdown>;

// Unbounded, many senders, one receiver; sends never block.
using CommandSender = base::channel::Sender<Command>;
using CommandReceiver = base::channel::Receiver<Command>;

}  // namespace voice::coordinator
