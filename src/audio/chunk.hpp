#pragma once
// The unit in which a dictation's audio travels from the recorder to the transcription
// worker.

#include <vector>

#include "base/channel.hpp"

namespace audio::recorder {

// Mono 32-bit float samples at 16000 Hz, in the range the device delivers (nominally
// -1.0 to 1.0). The recorder sends chunks of exactly 480 samples, except the last one of
// a recording, which holds the remaining 1 to 479 samples.
using AudioChunk = std::vector<float>;

// The sending end of a dictation session's chunk channel.
using ChunkSender = base::channel::Sender<AudioChunk>;

}  // namespace audio::recorder
