/*
 * Computes BLAKE2b-512 through one of two libraries, chosen in the constructor and kept for the
 * whole hash. A non-null m_context means libcrypto does the work; otherwise m_sodium holds the
 * state, and update() and finish() branch on that alone. The libcrypto functions come from a table
 * shared by all hashes and loaded on first need.
 */
#include "updater/component/blake2b.hpp"

#include <openssl/evp.h>

#include <expected>
#include <string>

#include "base/shared_library.hpp"

namespace updater::component {

namespace {

struct CryptoFunctions {
    decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&::EVP_blake2b512) blake2b512 = nullptr;
    decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
    decltype(&::EVP_DigestUpdate) digest_update = nullptr;
    decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
};

// libcrypto's table, or nothing when it cannot be opened; tried once.
const CryptoFunctions* crypto_functions() {
    static const std::expected<CryptoFunctions, std::string> loaded =
        base::open_library<CryptoFunctions>(KELO_CRYPTO_SONAME, [](auto& bind, CryptoFunctions& f) {
            bind(f.md_ctx_new, "EVP_MD_CTX_new");
            bind(f.md_ctx_free, "EVP_MD_CTX_free");
            bind(f.blake2b512, "EVP_blake2b512");
            bind(f.digest_init, "EVP_DigestInit_ex");
            bind(f.digest_update, "EVP_DigestUpdate");
            bind(f.digest_final, "EVP_DigestFinal_ex");
        });
    // Points into the static above, so it stays valid after the call and needs no freeing.
    return loaded ? &*loaded : nullptr;
}

// The header keeps the context as a plain void pointer and so does not need OpenSSL's types.
EVP_MD_CTX* as_context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

void Blake2b512::ContextDeleter::operator()(void* context) const {
    // A context exists only once the table was loaded.
    crypto_functions()->md_ctx_free(as_context(context));
}

Blake2b512::Blake2b512(Implementation implementation) {
    if (implementation == Implementation::Fastest) {
        if (const auto* crypto = crypto_functions()) {
            m_context.reset(crypto->md_ctx_new());
            // A library built without the hash, or a FIPS-only configuration, refuses it here.
            const EVP_MD* md = m_context ? crypto->blake2b512() : nullptr;
            // Dropping the context here frees it and selects libsodium below; no input has been
            // hashed yet, so nothing is lost by switching.
            if (md == nullptr || crypto->digest_init(as_context(m_context.get()), md, nullptr) != 1) m_context.reset();
        }
    }
    if (!m_context) {
        // Only fails for a digest length out of range.
        (void)crypto_generichash_init(&m_sodium, nullptr, 0, DIGEST_BYTES);
    }
}

void Blake2b512::update(std::span<const std::uint8_t> piece) {
    if (m_context) {
        if (crypto_functions()->digest_update(as_context(m_context.get()), piece.data(), piece.size()) != 1) {
            // The failure is only remembered, since update() returns nothing; finish() then
            // withholds the digest, even if later pieces succeed.
            m_failed = true;
        }
    } else {
        (void)crypto_generichash_update(&m_sodium, piece.data(), piece.size());
    }
}

std::optional<Blake2b512::Digest> Blake2b512::finish() {
    Digest digest{};
    if (m_context) {
        unsigned int length = 0;
        // The length written must be the full 64 bytes, as a shorter result would leave zeros at
        // the end of the digest.
        if (crypto_functions()->digest_final(as_context(m_context.get()), digest.data(), &length) != 1 ||
            length != digest.size()) {
            m_failed = true;
        }
    } else if (crypto_generichash_final(&m_sodium, digest.data(), digest.size()) != 0) {
        m_failed = true;
    }
    if (m_failed) return std::nullopt;
    return digest;
}

}  // namespace updater::component
