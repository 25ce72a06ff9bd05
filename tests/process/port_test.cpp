#include "process/port.hpp"

#include <gtest/gtest.h>

#include "support/process_fixtures.hpp"

namespace {

TEST(PortTest, a_port_someone_listens_on_is_in_use_with_the_bind_error) {
    test_support::PortHolder holder;
    EXPECT_TRUE(process::is_port_in_use(holder.port()));
    const auto bound = process::try_bind_port(holder.port());
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error().message, "Address already in use (os error 98)");
}

TEST(PortTest, a_free_port_is_not_in_use_and_stays_free_after_the_test) {
    const std::uint16_t port = test_support::free_port();
    EXPECT_FALSE(process::is_port_in_use(port));
    EXPECT_FALSE(process::is_port_in_use(port));
    test_support::PortHolder holder(port);
    EXPECT_EQ(holder.port(), port);
}

}  // namespace
