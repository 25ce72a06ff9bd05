// The bundle hash against the coreutils b2sum tool (BLAKE2b-512) over the same bytes, for
// both implementations and for bytes given in pieces that cut the hash's blocks anywhere.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string_view>
#include <vector>

#include "support/command_output.hpp"
#include "support/temp_dir.hpp"
#include "updater/component/blake2b.hpp"

namespace updater_test {
namespace {

using updater::component::Blake2b512;

std::string hex(const Blake2b512::Digest& digest) {
    std::array<char, Blake2b512::DIGEST_BYTES * 2 + 1> text{};
    sodium_bin2hex(text.data(), text.size(), digest.data(), digest.size());
    return text.data();
}

// What b2sum prints for `bytes`: the digest in lower-case hexadecimal.
std::string b2sum_of(const std::vector<std::uint8_t>& bytes) {
    test_support::TempDir dir;
    const auto file = dir / "bytes";
    test_support::write_file(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto outcome = test_support::run_command("b2sum '" + file.string() + "'");
    EXPECT_EQ(outcome.status, 0) << "b2sum failed";
    return outcome.output.substr(0, outcome.output.find(' '));
}

std::string hash_in_pieces(Blake2b512::Implementation implementation, const std::vector<std::uint8_t>& bytes,
                           std::size_t piece) {
    Blake2b512 hash(implementation);
    const std::span<const std::uint8_t> whole(bytes);
    for (std::size_t at = 0; at < whole.size(); at += piece) {
        hash.update(whole.subspan(at, std::min(piece, whole.size() - at)));
    }
    // A hash moved part-way keeps what it was given.
    Blake2b512 moved(std::move(hash));
    const auto digest = moved.finish();
    EXPECT_TRUE(digest.has_value());
    return digest ? hex(*digest) : std::string();
}

TEST(Blake2b512, gives_the_digest_b2sum_gives_whatever_the_pieces) {
    std::mt19937 random(7);
    // Around the hash's 128-byte block, and a long message.
    for (const std::size_t size : {0UL, 1UL, 127UL, 128UL, 129UL, 256UL, (1UL << 20) + 3}) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        const auto expected = b2sum_of(bytes);
        ASSERT_EQ(expected.size(), 128U) << "b2sum printed no digest";
        for (const auto implementation : {Blake2b512::Implementation::Fastest, Blake2b512::Implementation::Libsodium}) {
            for (const std::size_t piece : {1UL, 128UL, 7'001UL, size + 1}) {
                if (piece == 1 && size > 4096) continue;
                EXPECT_EQ(hash_in_pieces(implementation, bytes, piece), expected)
                    << size << " bytes in pieces of " << piece << ", libsodium: "
                    << (implementation == Blake2b512::Implementation::Libsodium);
            }
        }
    }
}

// libcrypto is installed wherever the program builds: a binding that failed would fall
// back to the slower hash without a word.
TEST(Blake2b512, the_fastest_hash_is_libcryptos_where_it_is_installed) {
    EXPECT_TRUE(Blake2b512().uses_libcrypto());
    EXPECT_FALSE(Blake2b512(Blake2b512::Implementation::Libsodium).uses_libcrypto());
}

}  // namespace
}  // namespace updater_test
