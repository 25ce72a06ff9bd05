#pragma once
// BLAKE2b-512, the hash a prehashed minisign signature signs. A downloaded bundle is
// verified no faster than it is hashed, so the hash comes from the fastest implementation
// at hand: OpenSSL's libcrypto, about twice libsodium's speed on the same machine, opened
// the first time a hash starts (a download has loaded it already, as libcurl depends on
// it). libsodium's implementation serves when libcrypto cannot be opened or does not offer
// the hash. Both give the same digest.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <sodium.h>

namespace updater::component {

class Blake2b512 final {
public:
    static constexpr std::size_t DIGEST_BYTES = 64;
    using Digest = std::array<std::uint8_t, DIGEST_BYTES>;

    enum class Implementation { Fastest, Libsodium };

    explicit Blake2b512(Implementation implementation = Implementation::Fastest);
    Blake2b512(Blake2b512&&) noexcept = default;
    Blake2b512& operator=(Blake2b512&&) noexcept = default;
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;

    void update(std::span<const std::uint8_t> piece);

    // The digest of every piece given so far; nothing when libcrypto reported a failure.
    // Call once.
    [[nodiscard]] std::optional<Digest> finish();

    // Whether libcrypto does the hashing.
    [[nodiscard]] bool uses_libcrypto() const { return m_context != nullptr; }

private:
    struct ContextDeleter {
        void operator()(void* context) const;
    };

    std::unique_ptr<void, ContextDeleter> m_context;  // libcrypto's digest context, when it serves
    crypto_generichash_state m_sodium{};
    bool m_failed = false;
};

}  // namespace updater::component
