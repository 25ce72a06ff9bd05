#include "updater/random_token.hpp"

#include <sodium.h>

#include <vector>

namespace updater {

std::expected<std::string, std::string> random_hex_token(std::size_t bytes) {
    if (::sodium_init() < 0) return std::unexpected(std::string("libsodium could not start"));
    std::vector<unsigned char> random(bytes);
    ::randombytes_buf(random.data(), random.size());
    std::string hex(bytes * 2 + 1, '\0');
    ::sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    ::sodium_memzero(random.data(), random.size());
    hex.pop_back();
    return hex;
}

}  // namespace updater
