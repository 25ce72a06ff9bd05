#pragma once
// What the reporting tests share: a home with a configuration file, a loopback
// receiver, and a reader of the events that reach it.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "loopback_receiver.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/envelope.hpp"
#include "telemetry/telemetry.hpp"

namespace telemetry_test {

inline constexpr std::chrono::seconds WAIT{10};

// The one event inside a received envelope, after checking the envelope's form.
inline base::Json event_of(const ReceivedRequest& request) {
    auto envelope = telemetry::Envelope::parse(request.body);
    EXPECT_TRUE(envelope) << envelope.error();
    if (!envelope || envelope->items.size() != 1) {
        ADD_FAILURE() << "expected one item in " << request.body;
        return {};
    }
    const telemetry::EnvelopeItem& item = envelope->items[0];
    EXPECT_EQ(item.header["type"], "event");
    EXPECT_EQ(item.header["length"], item.payload.size());
    auto event = base::parse_json_strict(item.payload);
    if (!event) {
        ADD_FAILURE() << event.error();
        return {};
    }
    EXPECT_EQ(envelope->header["event_id"], (*event)["event_id"]);
    return *event;
}

inline void write_config(const test_support::TempDir& home, std::string_view text) {
    test_support::write_file(home / ".kelo" / "config.json", text);
}

class Reporting : public ::testing::Test {
protected:
    std::optional<telemetry::ClientGuard> start(std::string_view config) {
        write_config(home, config);
        return telemetry::init({.home = home.path(), .dsn = receiver.dsn()});
    }

    test_support::TempDir home;
    LoopbackReceiver receiver;
};

}  // namespace telemetry_test
