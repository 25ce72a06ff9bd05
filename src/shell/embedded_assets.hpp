#pragma once
// The web user interface, embedded in the program as Brotli-compressed files.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset_index.hpp"

namespace shell {

// One embedded file.
struct EmbeddedAsset {
    std::string_view path;    // absolute within the pages, beginning with "/"
    std::string_view stored;  // the file's content, Brotli-compressed
    std::size_t size;         // length of the decoded content
};

// The static data of a table, as the build-time generator writes it.
struct EmbeddedAssetParts {
    std::uint64_t hash_key;
    std::span<const asset_index::Displacement> displacements;  // one per bucket
    std::span<const std::uint32_t> slots;                      // slot -> index into `assets`
    std::span<const EmbeddedAsset> assets;                     // in byte order of their paths
    // "'sha256-<base64 digest>'" of every script, in the order of `assets`.
    std::span<const std::string_view> script_hashes;
};

// A cheap handle to static table data; copy it freely. Safe from any thread.
class EmbeddedAssetTable final {
public:
    // An empty table.
    EmbeddedAssetTable();
    explicit EmbeddedAssetTable(const EmbeddedAssetParts& parts) : m_parts(&parts) {}

    // The decoded content of the file at exactly `path` (leading "/" included), or nothing.
    // Finding the entry neither searches nor allocates; only the decoded copy is allocated.
    // Stored bytes that do not decode are a broken build and end the process. Decoding
    // needs libbrotlidec: where it cannot be loaded, the file is not served (nothing) and
    // a line says why.
    std::optional<std::string> lookup(std::string_view path) const;

    // The entry at exactly `path`, still compressed, or null.
    const EmbeddedAsset* find(std::string_view path) const;

    // Every entry, in byte order of the paths.
    std::span<const EmbeddedAsset> entries() const { return m_parts->assets; }

    // The script hashes for a content-security policy of `page`: no page has hashes of
    // its own, so every page gets those of all scripts.
    std::span<const std::string_view> script_hashes_for_page(std::string_view page) const;

private:
    const EmbeddedAssetParts* m_parts;
};

}  // namespace shell
