/*
 * Checks encoding and decoding against known pairs in both directions, and checks that decoding
 * refuses malformed text instead of repairing it.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Vector {
    const char* plain;
    const char* encoded;
};

// GoogleTest finds this by argument-dependent lookup and prints the plain text in place of raw
// bytes.
void PrintTo(const Vector& vector, std::ostream* out) { *out << '"' << vector.plain << '"'; }

class Base64Vectors : public testing::TestWithParam<Vector> {};

TEST_P(Base64Vectors, encodes_and_decodes_the_standard_vectors) {
    const std::string plain = GetParam().plain;
    EXPECT_EQ(base::base64_encode(plain), GetParam().encoded);
    auto decoded = base::base64_decode(GetParam().encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
}

// The test vectors of RFC 4648, section 10.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors,
                         testing::Values(Vector{"", ""}, Vector{"f", "Zg=="}, Vector{"fo", "Zm8="},
                                         Vector{"foo", "Zm9v"}, Vector{"foob", "Zm9vYg=="},
                                         Vector{"fooba", "Zm9vYmE="}, Vector{"foobar", "Zm9vYmFy"}));

TEST(Base64, uses_plus_and_slash_for_the_last_two_digits) {
    // The 24 bits split into 111110 111111 111110 111111, or 62, 63, 62, 63, which are the digits
    // + / + /.
    const std::uint8_t bytes[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base::base64_encode(bytes), "+/+/");
}

class Base64Refuses : public testing::TestWithParam<const char*> {};

TEST_P(Base64Refuses, text_that_is_not_canonical_padded_base64) {
    EXPECT_FALSE(base::base64_decode(GetParam()).has_value()) << GetParam();
}

// "Zh==" and "Zm9=" have correct padding but nonzero leftover bits: h is 33, or 100001, and its
// low four bits must be zero.
INSTANTIATE_TEST_SUITE_P(Cases, Base64Refuses,
                         testing::Values("Zg", "Zg=", "Zm9v\n", "Zm 9v", "Zm-_", "=Zm9", "Zg==Zm9v", "Zh==", "Zm9=",
                                         "===="));

}  // namespace
