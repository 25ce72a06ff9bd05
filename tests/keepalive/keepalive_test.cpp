#include "keepalive/keepalive.hpp"

#include <gtest/gtest.h>

namespace {

class KeepAlive : public testing::Test {
protected:
    KeepAlive() { platform::set_process_activities(activities); }
    ~KeepAlive() override { platform::set_process_activities(nullptr); }

    std::shared_ptr<platform::HeadlessProcessActivities> activities =
        std::make_shared<platform::HeadlessProcessActivities>();
    keepalive::KeepAliveState state;
};

TEST_F(KeepAlive, a_second_begin_keeps_the_first_activity_and_logs_nothing) {
    testing::internal::CaptureStderr();
    keepalive::begin(state);
    keepalive::begin(state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[keepalive] macOS App Nap suppressed (options=0xffffff)\n");
    EXPECT_EQ(activities->begun(), 1);
    EXPECT_EQ(activities->held(), 1);
}

TEST_F(KeepAlive, end_without_begin_is_silent) {
    testing::internal::CaptureStderr();
    keepalive::end(state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(activities->held(), 0);
}

TEST_F(KeepAlive, begin_end_begin_holds_a_fresh_activity) {
    testing::internal::CaptureStderr();
    keepalive::begin(state);
    keepalive::end(state);
    keepalive::begin(state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[keepalive] macOS App Nap suppressed (options=0xffffff)\n"
              "[keepalive] macOS App Nap suppression released\n"
              "[keepalive] macOS App Nap suppressed (options=0xffffff)\n");
    EXPECT_EQ(activities->begun(), 2);
    EXPECT_EQ(activities->held(), 1);
}

}  // namespace
