/*
 * Finds an embedded file by hashing its path to a single candidate entry, and decodes it on
 * request. lookup builds on find and unpacks the entry into a string of the recorded size, with
 * the decoder that brotli_functions supplies. Decoded content is not kept, so each lookup decodes
 * again.
 */
#include "shell/embedded_assets.hpp"

#include "base/log.hpp"
#include "shell/brotli_functions.hpp"

namespace shell {

namespace {
// Default-made tables point here, so m_parts is never null and no method has to test it.
const EmbeddedAssetParts no_parts{};
}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable() : m_parts(&no_parts) {}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view path) const {
    const auto& parts = *m_parts;
    // An empty table must leave here, as the modulo below would divide by zero.
    if (parts.slots.empty() || parts.displacements.empty()) return nullptr;
    const auto h = asset_index::hash(parts.hash_key, path);
    const auto pair = parts.displacements[h.bucket % parts.displacements.size()];
    const auto slot = asset_index::slot(h, pair, static_cast<std::uint32_t>(parts.slots.size()));
    const EmbeddedAsset& candidate = parts.assets[parts.slots[slot]];
    // Every path has a slot of its own, but a path outside the table lands on some slot
    // too: only an exact match counts.
    return candidate.path == path ? &candidate : nullptr;
}

std::optional<std::string> EmbeddedAssetTable::lookup(std::string_view path) const {
    const EmbeddedAsset* asset = find(path);
    if (asset == nullptr) return std::nullopt;
    const auto brotli = brotli_functions();
    if (!brotli) {
        base::log("cannot decode embedded asset " + std::string(path) + ": " + brotli.error());
        return std::nullopt;
    }
    std::string content(asset->size, '\0');
    // Passed in as the room in the buffer and set by the decoder to the bytes written, so a short
    // result shows up below.
    std::size_t decoded = content.size();
    const auto result =
        (*brotli)->decompress(asset->stored.size(), reinterpret_cast<const std::uint8_t*>(asset->stored.data()),
                              &decoded, reinterpret_cast<std::uint8_t*>(content.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size)
        base::internal_error("embedded asset " + std::string(path) + " does not decode");
    return content;
}

std::span<const std::string_view> EmbeddedAssetTable::script_hashes_for_page(std::string_view) const {
    return m_parts->script_hashes;
}

}  // namespace shell
