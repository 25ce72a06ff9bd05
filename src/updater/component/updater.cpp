#include "updater/component/updater.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "base/thread.hpp"
#include "updater/component/http.hpp"
#include "updater/component/manifest.hpp"
#include "updater/component/minisign.hpp"
#include "updater/component/version.hpp"

namespace updater::component {

namespace {

constexpr std::string_view insecure_key = "dangerousInsecureTransportProtocol";
constexpr std::size_t huge_page_bytes = 2 * 1024 * 1024;

std::expected<std::vector<Url>, std::string> read_endpoints(const base::Json& entry, InsecureTransport transport) {
    std::vector<Url> endpoints;
    const auto found = entry.find("endpoints");
    if (found == entry.end()) return endpoints;
    if (!found->is_array()) return std::unexpected(std::string("the updater setting \"endpoints\" is not a list"));
    for (const auto& value : *found) {
        if (!value.is_string()) {
            return std::unexpected(std::string("the updater setting \"endpoints\" holds a value that is not a string"));
        }
        auto url = parse_url(value.get<std::string>());
        if (!url) return std::unexpected("the updater endpoint " + value.get<std::string>() + " is not an address: " + url.error());
        if (auto allowed = check_transport(*url, transport, "the updater endpoint"); !allowed) {
            return std::unexpected(allowed.error());
        }
        endpoints.push_back(std::move(*url));
    }
    return endpoints;
}

// Asks the kernel to back `bytes` with huge pages when it faults them in. A 50 MB bundle
// otherwise costs some 12,800 page faults each time it is written to fresh memory, which
// takes longer than receiving it over the loopback interface.
void prefer_huge_pages(void* bytes, std::size_t size) {
#ifdef MADV_HUGEPAGE
    const auto begin = (reinterpret_cast<std::uintptr_t>(bytes) + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + size) & ~(huge_page_bytes - 1);
    // Only a hint: without huge pages the memory works the same, only slower to fill.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)bytes;
    (void)size;
#endif
}

// The bundle as it arrives. It is kept in blocks of a fixed size, so that nothing already
// received is copied again while the bundle grows, and each full block is hashed on a
// thread of its own while the next one arrives: hashing a prehashed signature's message
// takes about as long as receiving it, and this way the two overlap.
class BundleBuffer final {
public:
    explicit BundleBuffer(MinisignVerifier& verifier)
        : m_verifier(verifier), m_hasher(base::start_thread("bundle-hash", [this] { hash_blocks(); })) {}
    ~BundleBuffer() { stop(); }

    BundleBuffer(const BundleBuffer&) = delete;
    BundleBuffer& operator=(const BundleBuffer&) = delete;

    void append(std::span<const std::uint8_t> piece) {
        while (!piece.empty()) {
            if (m_blocks.empty() || m_blocks.back().size == block_bytes) {
                if (!m_blocks.empty()) hand_over(m_blocks.back());
                m_blocks.push_back(Block::make());
            }
            Block& block = m_blocks.back();
            const std::size_t taken = std::min(piece.size(), block_bytes - block.size);
            std::memcpy(block.data.get() + block.size, piece.data(), taken);
            block.size += taken;
            piece = piece.subspan(taken);
            m_size += taken;
        }
    }

    // Gives the whole bundle as one list once every block is hashed.
    std::vector<std::uint8_t> finish() {
        if (!m_blocks.empty()) hand_over(m_blocks.back());
        std::vector<std::uint8_t> bytes;
        bytes.reserve(m_size);
        prefer_huge_pages(bytes.data(), m_size);
        for (const auto& block : m_blocks) bytes.insert(bytes.end(), block.data.get(), block.data.get() + block.size);
        stop();
        return bytes;
    }

private:
    static constexpr std::size_t block_bytes = 2 * huge_page_bytes;

    struct FreeBytes {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };

    struct Block {
        std::unique_ptr<std::uint8_t[], FreeBytes> data;
        std::size_t size = 0;

        static Block make() {
            auto* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(huge_page_bytes, block_bytes));
            if (bytes == nullptr) throw std::bad_alloc();
            prefer_huge_pages(bytes, block_bytes);
            return Block{std::unique_ptr<std::uint8_t[], FreeBytes>(bytes), 0};
        }
    };

    // A handed-over block never changes again, and its bytes stay where they are even when
    // the list of blocks grows, so the hashing thread reads them without a lock.
    void hand_over(const Block& block) {
        std::lock_guard lock(m_mutex);
        m_ready.emplace_back(block.data.get(), block.size);
        m_changed.notify_one();
    }

    void stop() {
        if (!m_hasher.joinable()) return;
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_one();
        m_hasher.join();
    }

    void hash_blocks() {
        while (true) {
            std::span<const std::uint8_t> block;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_ready.empty() || m_done; });
                if (m_ready.empty()) return;
                block = m_ready.front();
                m_ready.pop_front();
            }
            m_verifier.update(block);
        }
    }

    MinisignVerifier& m_verifier;  // used by the hashing thread until it is joined
    std::vector<Block> m_blocks;
    std::size_t m_size = 0;

    std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_changed;
    std::deque<std::span<const std::uint8_t>> m_ready;
    bool m_done = false;

    std::thread m_hasher;  // last, so that it starts after everything it uses
};

}  // namespace

std::optional<std::string> current_target() {
#if defined(__linux__)
    constexpr std::string_view system = "linux";
#elif defined(__APPLE__)
    constexpr std::string_view system = "darwin";
#elif defined(_WIN32)
    constexpr std::string_view system = "windows";
#else
    return std::nullopt;
#endif
#if defined(__x86_64__)
    constexpr std::string_view processor = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view processor = "aarch64";
#elif defined(__i386__)
    constexpr std::string_view processor = "i686";
#elif defined(__arm__)
    constexpr std::string_view processor = "armv7";
#else
    return std::nullopt;
#endif
    return std::string(system) + "-" + std::string(processor);
}

std::expected<UpdaterSettings, std::string> read_updater_settings(const base::Json& entry) {
    if (!entry.is_object()) return std::unexpected(std::string("the updater settings are not an object"));
    UpdaterSettings settings;
    if (const auto insecure = entry.find(insecure_key); insecure != entry.end()) {
        if (!insecure->is_boolean()) {
            return std::unexpected("the updater setting \"" + std::string(insecure_key) + "\" is not a boolean");
        }
        settings.transport = insecure->get<bool>() ? InsecureTransport::Allowed : InsecureTransport::Refused;
    }
    const auto pubkey = entry.find("pubkey");
    if (pubkey == entry.end()) return std::unexpected(std::string("the updater setting \"pubkey\" is missing"));
    if (!pubkey->is_string()) return std::unexpected(std::string("the updater setting \"pubkey\" is not a string"));
    settings.pubkey = pubkey->get<std::string>();
    auto endpoints = read_endpoints(entry, settings.transport);
    if (!endpoints) return std::unexpected(endpoints.error());
    settings.endpoints = std::move(*endpoints);
    return settings;
}

bool is_newer_release(const base::SemVer& current, const Release& release) {
    const auto version = parse_release_version(release.version);
    return version && compare_precedence(*version, current) > 0;
}

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings, base::SemVer current_version)
    : m_settings(std::move(settings)), m_current(std::move(current_version)) {}

UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::milliseconds timeout) {
    m_timeout = timeout;
    return *this;
}

UpdaterBuilder& UpdaterBuilder::version_comparator(VersionComparator comparator) {
    m_comparator = std::move(comparator);
    return *this;
}

std::expected<void, std::string> UpdaterBuilder::endpoints(std::vector<Url> endpoints) {
    if (endpoints.empty()) return std::unexpected(std::string("the endpoint list is empty"));
    for (const auto& url : endpoints) {
        if (auto allowed = check_transport(url, m_settings.transport, "the updater endpoint"); !allowed) return allowed;
    }
    m_settings.endpoints = std::move(endpoints);
    return {};
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
    if (m_settings.endpoints.empty()) return std::unexpected(std::string("no updater endpoints are set"));
    if (auto key = parse_minisign_key(m_settings.pubkey); !key) {
        return std::unexpected("the updater's public key is not usable: " + key.error());
    }
    auto target = current_target();
    if (!target) return std::unexpected(std::string("this build has no platform target"));
    Updater updater;
    updater.m_settings = m_settings;
    updater.m_current = m_current;
    updater.m_timeout = m_timeout;
    updater.m_comparator = m_comparator ? m_comparator : VersionComparator(is_newer_release);
    updater.m_target = std::move(*target);
    return updater;
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
    std::string last_error;
    for (const auto& endpoint : m_settings.endpoints) {
        std::string body;
        const HttpGet request{.url = endpoint.text,
                              .transport = m_settings.transport,
                              .timeout = m_timeout,
                              .max_body_bytes = MAX_MANIFEST_BYTES,
                              .what = "the manifest",
                              .accept = "application/json"};
        auto fetched = http_get(request, [&](std::span<const std::uint8_t> piece, std::optional<std::uint64_t>) {
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        });
        if (!fetched) {
            last_error = endpoint.text + ": " + fetched.error();
            continue;
        }
        auto release = parse_release_manifest_text(body, m_target);
        if (!release) {
            last_error = endpoint.text + ": " + release.error();
            continue;
        }
        release->pubkey = m_settings.pubkey;
        release->transport = m_settings.transport;
        if (!m_comparator(m_current, *release)) return std::nullopt;
        return std::move(*release);
    }
    return std::unexpected(last_error);
}

std::expected<std::vector<std::uint8_t>, std::string> download(const Release& release, const OnChunk& on_chunk,
                                                               const OnFinish& on_finish, DownloadLimits limits) {
    const auto url = parse_url(release.download_url);
    if (!url) return std::unexpected("the download address " + release.download_url + " is not usable: " + url.error());
    if (auto allowed = check_transport(*url, release.transport, "the download address"); !allowed) {
        return std::unexpected(allowed.error());
    }
    auto key = parse_minisign_key(release.pubkey);
    if (!key) return std::unexpected("the updater's public key is not usable: " + key.error());
    auto signature = parse_minisign_signature(release.signature);
    if (!signature) return std::unexpected("the release's signature is not usable: " + signature.error());
    auto verifier = MinisignVerifier::begin(std::move(*signature), *key);
    if (!verifier) return std::unexpected(verifier.error());

    BundleBuffer buffer(*verifier);
    const HttpGet request{.url = url->text,
                          .transport = release.transport,
                          .timeout = release.timeout,
                          .max_body_bytes = limits.max_bytes,
                          .what = "the bundle",
                          .accept = {}};
    auto fetched = http_get(request, [&](std::span<const std::uint8_t> piece, std::optional<std::uint64_t> total) {
        if (on_chunk) on_chunk(piece.size(), total);
        buffer.append(piece);
    });
    if (!fetched) return std::unexpected(fetched.error());
    if (on_finish) on_finish();
    std::vector<std::uint8_t> bytes = buffer.finish();
    if (auto verified = verifier->finish(bytes); !verified) return std::unexpected(verified.error());
    return bytes;
}

}  // namespace updater::component
