#pragma once
// Identities and held downloads for the updater's tests, and an application on the
// headless shell whose only managed state is an UpdateState on a hand-driven clock.

#include <gtest/gtest.h>

#include <chrono>
#include <concepts>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "shell/harness.hpp"
#include "updater/case_print.hpp"
#include "updater/state.hpp"

namespace updater_test {

using namespace std::chrono_literals;

template <class Identity>
Identity identity_of(std::string request_id, std::string channel, std::string version) {
    Identity identity;
    identity.request_id = std::move(request_id);
    identity.channel = std::move(channel);
    identity.version = std::move(version);
    return identity;
}

inline updater::InstallIdentity install_id(std::string request_id, std::string channel = "stable",
                                           std::string version = "1.5.0") {
    return identity_of<updater::InstallIdentity>(std::move(request_id), std::move(channel), std::move(version));
}

inline updater::DownloadIdentity download_id(std::string request_id, std::string channel = "stable",
                                             std::string version = "1.5.0") {
    return identity_of<updater::DownloadIdentity>(std::move(request_id), std::move(channel), std::move(version));
}

inline updater::HeldArtifact artifact(std::string version, std::vector<std::uint8_t> bytes = {1, 2, 3}) {
    updater::HeldArtifact held;
    held.release.version = std::move(version);
    held.bytes = std::move(bytes);
    return held;
}

// 2024-06-10T06:13:20.123Z
inline const std::chrono::system_clock::time_point kStart{std::chrono::milliseconds(1718000000123)};
// kStart as the host writes timestamps.
inline constexpr const char* start_text = "2024-06-10T06:13:20.123Z";

// Holds a finished download of `identity` with `bytes`, as a completed download run leaves it.
inline void hold_download(updater::UpdateState& state, const updater::DownloadIdentity& identity,
                          std::vector<std::uint8_t> bytes = {1, 2, 3}) {
    ASSERT_TRUE(state.begin_download(identity).has_value());
    ASSERT_TRUE(state.finish_download(identity, artifact(identity.version, std::move(bytes))).has_value());
}

// The request id a slot holds, if any.
template <class Identity>
std::optional<std::string> request_id_of(const std::optional<Identity>& slot) {
    return slot ? std::optional<std::string>(slot->request_id) : std::nullopt;
}

inline updater::UpdateStateInner slots_of(const updater::UpdateState& state) {
    return state.with_slots([](const updater::UpdateStateInner& slots) { return slots; });
}

inline shell::Builder managing(std::shared_ptr<updater::UpdateState> state) {
    shell::Builder builder;
    builder.manage(std::move(state));
    return builder;
}

class UpdateAppFixture : public ::testing::Test {
protected:
    base::ManualClock clock{kStart};
    std::shared_ptr<updater::UpdateState> state = std::make_shared<updater::UpdateState>(clock);
    shell::headless::Harness harness{managing(state)};

    shell::App app() const { return harness.app(); }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& emitted : harness.emits()) names.push_back(emitted.event);
        return names;
    }

    // Every event as "<name> <compact payload>", after checking that it went to every window.
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        for (const auto& emitted : harness.emits()) {
            EXPECT_FALSE(emitted.target.has_value()) << emitted.event << " named a window";
            lines.push_back(emitted.event + " " + base::to_json_compact(emitted.payload));
        }
        return lines;
    }
};

}  // namespace updater_test
