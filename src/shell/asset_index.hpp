#pragma once
// The perfect hash that indexes the embedded web assets. The build-time generator
// chooses a key and one displacement pair per bucket so that every path lands in a
// slot of its own; the run-time lookup repeats the same arithmetic. Both sides include
// this header, so they cannot drift apart.

#include <cstdint>
#include <string_view>

namespace shell::asset_index {

// Paths per bucket on average: the generator makes ceil(entries / 5) buckets.
inline constexpr std::uint32_t paths_per_bucket = 5;

struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

struct Hashes {
    std::uint32_t bucket;  // picks the displacement pair
    std::uint32_t f1;
    std::uint32_t f2;
};

// The finaliser of splitmix64: every output bit depends on every input bit.
constexpr std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    return h;
}

// FNV-1a over the path, seeded with the key, then mixed.
constexpr Hashes hash(std::uint64_t key, std::string_view path) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ key;
    for (char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    const std::uint64_t a = mix(h);
    const std::uint64_t b = mix(a + 0x9e3779b97f4a7c15ull);
    return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

// The slot of a path, given its bucket's displacement pair. Arithmetic wraps at 32 bits.
constexpr std::uint32_t slot(const Hashes& h, Displacement d, std::uint32_t slot_count) {
    return (d.d2 + h.f1 * d.d1 + h.f2) % slot_count;
}

}  // namespace shell::asset_index
