#pragma once
// The desktop master secret that the page hands over to keep between runs: 64 lowercase
// hex characters in "desktop-master-secret" in the data directory, owner-only.
//
// The secret is never logged and never appears in an error text. No lock, no event.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace desktop_master_secret {

// The data directory joined with "desktop-master-secret"; nothing without a home
// directory.
std::optional<std::filesystem::path> master_secret_path();

// Trims Unicode white space, lowercases A-Z and checks the form. Errors:
// "desktop master secret must be 64 hex characters" (length in bytes) and
// "desktop master secret must be hex encoded".
[[nodiscard]] std::expected<std::string, std::string> normalize_master_secret_hex(std::string_view text);

// Command `read_desktop_master_secret`: the stored secret in normal form, nothing when
// no file exists. The file itself is not rewritten.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_desktop_master_secret();

// Command `write_desktop_master_secret`: stores `hex` in normal form, replacing any
// earlier secret atomically. "no home dir" is checked before the value.
[[nodiscard]] std::expected<void, std::string> write_desktop_master_secret(std::string_view hex);

}  // namespace desktop_master_secret
