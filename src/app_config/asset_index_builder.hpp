#pragma once
// Build-time half of the perfect hash in asset_index.hpp: finds a key and displacement
// pairs that give each path a slot of its own. Used by the asset generator and its tests.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/asset_index.hpp"

namespace shell::asset_index {

struct BuiltIndex {
    std::uint64_t key = 0;
    std::vector<Displacement> displacements;  // one per bucket, at least one bucket
    std::vector<std::uint32_t> slots;         // slot -> position of the path in the input
};

// Places every bucket, largest first, with the first displacement pair whose slots are
// all free; nothing when some bucket fits nowhere under this key.
inline std::optional<BuiltIndex> place_with_key(std::span<const std::string_view> paths, std::uint64_t key) {
    const auto n = static_cast<std::uint32_t>(paths.size());
    const std::uint32_t bucket_count = std::max<std::uint32_t>(1, (n + paths_per_bucket - 1) / paths_per_bucket);
    std::vector<Hashes> hashes;
    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < n; ++i) {
        hashes.push_back(hash(key, paths[i]));
        buckets[hashes.back().bucket % bucket_count].push_back(i);
    }
    std::vector<std::uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    BuiltIndex index{key, std::vector<Displacement>(bucket_count, {0, 0}), std::vector<std::uint32_t>(n, 0)};
    std::vector<bool> taken(n, false);
    std::vector<std::uint64_t> tried(n, 0);  // the attempt in which the pair under test claimed a slot
    std::uint64_t attempt = 0;
    std::vector<std::uint32_t> claimed;
    for (std::uint32_t b : order) {
        if (buckets[b].empty()) continue;
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                ++attempt;
                claimed.clear();
                bool fits = true;
                for (std::uint32_t i : buckets[b]) {
                    const std::uint32_t s = slot(hashes[i], {d1, d2}, n);
                    if (taken[s] || tried[s] == attempt) {
                        fits = false;
                        break;
                    }
                    tried[s] = attempt;
                    claimed.push_back(s);
                }
                if (!fits) continue;
                for (std::size_t k = 0; k < claimed.size(); ++k) {
                    taken[claimed[k]] = true;
                    index.slots[claimed[k]] = buckets[b][k];
                }
                index.displacements[b] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) return std::nullopt;
    }
    return index;
}

// Tries a fixed sequence of keys, so the same paths always give the same index. Nothing
// only when no key works, which needs two paths with the same 64-bit hash under every key
// tried: in practice, the same path twice.
inline std::optional<BuiltIndex> build_index(std::span<const std::string_view> paths) {
    std::uint64_t seed = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        seed += 0x9e3779b97f4a7c15ull;
        if (auto index = place_with_key(paths, mix(seed))) return index;
    }
    return std::nullopt;
}

}  // namespace shell::asset_index
