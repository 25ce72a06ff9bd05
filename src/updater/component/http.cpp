#include "updater/component/http.hpp"

#include <memory>
#include <string_view>

#include "curl_library/curl_functions.hpp"

namespace updater::component {

namespace {

constexpr long max_redirects = 10;
// Larger pieces than the transport's 16 KiB default keep a big download from spending its
// time in callbacks.
constexpr long receive_buffer_bytes = 512 * 1024;
// The most bytes of header lines one response may send. libcurl refuses a single line
// longer than this by itself, and then says no more than "Out of memory"; the header
// callback refuses a longer header made of many lines, so both read alike.
constexpr std::size_t max_header_bytes = CURL_MAX_HTTP_HEADER;

using curl_library::CurlFunctions;

struct EasyDeleter {
    const CurlFunctions* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};

struct HeaderListDeleter {
    const CurlFunctions* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

struct Transfer {
    const CurlFunctions* curl = nullptr;
    CURL* handle = nullptr;
    const HttpGet* request = nullptr;
    const BodyPiece* on_piece = nullptr;
    std::uint64_t received = 0;
    std::size_t header_bytes = 0;  // of the current response
    bool headers_seen = false;
    bool started = false;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> error;  // why the body callback stopped the transfer
};

std::string too_large(const HttpGet& request) {
    return std::string(request.what) + " is larger than " + std::to_string(request.max_body_bytes) + " bytes";
}

std::string header_too_large() {
    return "the response header is larger than " + std::to_string(max_header_bytes) + " bytes";
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Each response, after a redirect or an interim answer, begins with its status line.
    if (std::string_view(data, length).starts_with("HTTP/")) transfer.header_bytes = 0;
    transfer.headers_seen = true;
    if (length > max_header_bytes - transfer.header_bytes) {
        transfer.error = header_too_large();
        return 0;
    }
    transfer.header_bytes += length;
    return length;
}

// Whether libcurl gave up on a header line longer than it keeps: it reports that as
// running out of memory (newer versions as too large) while the header is being read.
bool header_line_too_large(CURLcode code, const Transfer& transfer) {
    if (!transfer.headers_seen || transfer.started) return false;
#if LIBCURL_VERSION_NUM >= 0x080600
    if (code == CURLE_TOO_LARGE) return true;
#endif
    return code == CURLE_OUT_OF_MEMORY;
}

std::optional<std::string> status_error(const CurlFunctions& curl, CURL* handle) {
    long status = 0;
    curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) return std::nullopt;
    return "the server answered with HTTP status " + std::to_string(status);
}

// The first piece of the body is where the final response's status and length are known;
// a failure there stops the transfer before anything is handed on.
std::optional<std::string> start_body(Transfer& transfer) {
    transfer.started = true;
    if (auto error = status_error(*transfer.curl, transfer.handle)) return error;
    curl_off_t length = -1;
    transfer.curl->easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) transfer.content_length = static_cast<std::uint64_t>(length);
    if (transfer.content_length && *transfer.content_length > transfer.request->max_body_bytes) {
        return too_large(*transfer.request);
    }
    return std::nullopt;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer.started) {
        if (auto error = start_body(transfer)) {
            transfer.error = std::move(error);
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (length > transfer.request->max_body_bytes - transfer.received) {
        transfer.error = too_large(*transfer.request);
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.received += length;
    (*transfer.on_piece)(std::span(reinterpret_cast<const std::uint8_t*>(data), length), transfer.content_length);
    return length;
}

}  // namespace

std::expected<void, std::string> http_get(const HttpGet& request, const BodyPiece& on_piece) {
    const auto loaded = curl_library::curl_functions();
    if (!loaded) return std::unexpected(loaded.error());
    const CurlFunctions& lib = **loaded;
    const std::unique_ptr<CURL, EasyDeleter> handle(lib.easy_init(), EasyDeleter{&lib});
    if (!handle) return std::unexpected(std::string("cannot start an HTTP transfer"));
    CURL* curl = handle.get();

    Transfer transfer;
    transfer.curl = &lib;
    transfer.handle = curl;
    transfer.request = &request;
    transfer.on_piece = &on_piece;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const char* schemes = request.transport == InsecureTransport::Allowed ? "http,https" : "https";
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(nullptr, HeaderListDeleter{&lib});
    if (!request.accept.empty()) {
        headers.reset(lib.slist_append(nullptr, ("Accept: " + std::string(request.accept)).c_str()));
    }

    lib.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, schemes);
    lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_USERAGENT, "kelowyn-updater");
    lib.easy_setopt(curl, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    lib.easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (headers) lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.timeout) lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));

    const CURLcode code = lib.easy_perform(curl);
    if (transfer.error) return std::unexpected(*transfer.error);
    if (header_line_too_large(code, transfer)) return std::unexpected(header_too_large());
    if (code != CURLE_OK) return std::unexpected(std::string(error_buffer[0] ? error_buffer : lib.easy_strerror(code)));
    // A response without a body never reached the body callback.
    if (auto error = status_error(lib, curl)) return std::unexpected(*error);
    return {};
}

}  // namespace updater::component
