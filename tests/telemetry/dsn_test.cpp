#include "telemetry/dsn.hpp"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

TEST(Dsn, envelope_endpoint_and_auth_header_come_from_the_dsn) {
    auto dsn = Dsn::parse("https://0123456789abcdef0123456789abcdef@errors.example.org/1");
    ASSERT_TRUE(dsn) << dsn.error();
    EXPECT_EQ(dsn->envelope_url(), "https://errors.example.org/api/1/envelope/");
    EXPECT_EQ(dsn->auth_header("kelo.telemetry/1.4.0"),
              "Sentry sentry_version=7, sentry_client=kelo.telemetry/1.4.0, "
              "sentry_key=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(dsn->to_string(), "https://0123456789abcdef0123456789abcdef@errors.example.org/1");
}

TEST(Dsn, port_and_path_prefix_are_kept) {
    auto dsn = Dsn::parse("http://key:secret@127.0.0.1:8080/prefix/7/");
    ASSERT_TRUE(dsn) << dsn.error();
    EXPECT_EQ(dsn->public_key, "key");
    EXPECT_EQ(dsn->envelope_url(), "http://127.0.0.1:8080/prefix/api/7/envelope/");
    EXPECT_EQ(dsn->to_string(), "http://key@127.0.0.1:8080/prefix/7");
}

class BadDsn : public testing::TestWithParam<const char*> {};

TEST_P(BadDsn, is_refused) { EXPECT_FALSE(Dsn::parse(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Dsn, BadDsn,
                         testing::Values("", "errors.example.org/1", "ftp://k@h/1", "https://h/1", "https://@h/1",
                                         "https://k@h", "https://k@h/", "https://k@h/abc", "https://k@/1"));

}  // namespace
}  // namespace telemetry
