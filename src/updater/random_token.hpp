#pragma once
// Secrets the updater hands out: the update-control token and the local server's path.

#include <cstddef>
#include <expected>
#include <string>

namespace updater {

// `bytes` bytes from the system's cryptographic random source as lowercase hexadecimal,
// two digits per byte. Fails with "libsodium could not start". Any thread.
[[nodiscard]] std::expected<std::string, std::string> random_hex_token(std::size_t bytes);

}  // namespace updater
