// Checks frame-voice proofs with the host's verifier, one after the other on one verifier,
// as the command verify_frame_voice_key would on successive calls.
// Usage: kelo_check_frame_voice_proofs <key as 64 hex digits> <now in ms since the epoch>
// Standard input: a JSON array of {"payload", "signature", "challenge"}. Standard output:
// a JSON array with, for each, {"record": the verified record} or {"error": the refusal}.
// The verifier's clock stands at the given time, so that the test decides when the host
// looks at the proof.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "frame_voice/verifier.hpp"

int main(int argc, char** argv) {
    const auto key = argc == 3 ? frame_voice::bytes_from_hex(argv[1]) : std::nullopt;
    if (!key) {
        std::fputs("usage: kelo_check_frame_voice_proofs <key as 64 hex digits> <now in ms>\n", stderr);
        return 2;
    }
    const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoull(argv[2])));
    auto verifier = std::make_shared<frame_voice::FrameVoiceVerifier>(*key, std::make_shared<base::ManualClock>(now));

    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const auto proofs = base::parse_json_strict(input);
    if (!proofs || !proofs->is_array()) {
        std::fputs("standard input must be a JSON array of proofs\n", stderr);
        return 2;
    }
    base::Json results = base::Json::array();
    for (const auto& proof : *proofs) {
        auto reply = frame_voice::verify_frame_voice_key(verifier, proof.value("payload", ""),
                                                         proof.value("signature", ""), proof.value("challenge", ""));
        results.push_back(reply ? base::Json{{"record", *reply}} : base::Json{{"error", reply.error()}});
    }
    std::fputs(base::to_json_compact(results).c_str(), stdout);
    return 0;
}
