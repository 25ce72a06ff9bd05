/*
 * Stores one secret in a file and brings it to a single normal form on the way in and on the way
 * out. Reading and writing both pass through normalize_master_secret_hex, so callers and the file
 * see the same 64 lowercase characters.
 */
#include "lib/desktop_master_secret/desktop_master_secret.hpp"

#include "base/paths.hpp"
#include "base/text.hpp"
#include "file_mode/file_mode.hpp"

namespace desktop_master_secret {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t secret_length = 64;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::optional<fs::path> master_secret_path() {
    auto dir = base::data_dir();
    if (!dir) return std::nullopt;
    return *dir / "desktop-master-secret";
}

// Length is judged after trimming: 64 digits plus a newline pass, 63 digits fail. A 64-byte text
// containing "g" gets past the length test and fails the hex test.
std::expected<std::string, std::string> normalize_master_secret_hex(std::string_view text) {
    // Only ASCII letters change case; other bytes, including UTF-8 sequences, stay.
    std::string secret = base::ascii_lower(base::trim(text));
    if (secret.size() != secret_length) {
        return std::unexpected(std::string("desktop master secret must be 64 hex characters"));
    }
    for (char c : secret) {
        if (!is_lower_hex(c)) return std::unexpected(std::string("desktop master secret must be hex encoded"));
    }
    return secret;
}

std::expected<std::optional<std::string>, std::string> read_desktop_master_secret() {
    auto path = master_secret_path();
    if (!path) return std::unexpected(std::string("no home dir"));
    auto content = file_mode::read_to_string_secure(*path);
    if (!content) {
        if (content.error().kind == base::ErrorKind::NotFound) return std::nullopt;
        return std::unexpected("failed to read " + base::display(*path) + ": " + content.error().message);
    }
    // The file's text is checked again, so uppercase digits or a trailing newline are accepted,
    // while damaged content is reported as an error and not as a missing secret.
    auto secret = normalize_master_secret_hex(*content);
    if (!secret) return std::unexpected(secret.error());
    return std::optional<std::string>(std::move(*secret));
}

std::expected<void, std::string> write_desktop_master_secret(std::string_view hex) {
    auto path = master_secret_path();
    if (!path) return std::unexpected(std::string("no home dir"));
    // Checking before writing means a rejected value leaves the stored secret as it was.
    auto secret = normalize_master_secret_hex(hex);
    if (!secret) return std::unexpected(secret.error());
    auto written = file_mode::write_secure_atomic(*path, *secret);
    if (!written) return std::unexpected("failed to write " + base::display(*path) + ": " + written.error().message);
    return {};
}

}  // namespace desktop_master_secret
