/*
 * Checks that libcurl enters the process only with the first call of curl_functions(), and that a
 * second call returns the same table. The table is then used to take a URL apart, which shows that
 * its entries really work.
 */
#include "curl_library/curl_functions.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "support/loaded_libraries.hpp"

namespace {

// One test: whether the library is loaded before the first call depends on what ran
// before it in the same process.
TEST(CurlFunctions, libcurl_is_loaded_by_the_first_call_and_every_call_returns_the_same_working_table) {
    ASSERT_FALSE(test_support::library_is_loaded("libcurl.so")) << "the test program links libcurl itself";

    const auto first = curl_library::curl_functions();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(test_support::library_is_loaded("libcurl.so"));
    const auto again = curl_library::curl_functions();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*first, *again);

    const curl_library::CurlFunctions& curl = **first;
    // The table's own cleanup function is the deleter, so the handle is released even when an
    // assertion returns early.
    const std::unique_ptr<CURLU, decltype(curl.url_cleanup)> url(curl.url(), curl.url_cleanup);
    ASSERT_NE(url, nullptr);
    ASSERT_EQ(curl.url_set(url.get(), CURLUPART_URL, "HTTPS://Example.com:8443/a/../b?q", 0), CURLUE_OK);
    char* host = nullptr;
    ASSERT_EQ(curl.url_get(url.get(), CURLUPART_HOST, &host, 0), CURLUE_OK);
    // The host keeps the case it was given in. libcurl allocated the string, so libcurl's free
    // releases it.
    EXPECT_STREQ(host, "Example.com");
    curl.free(host);
    EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");
}

}  // namespace
