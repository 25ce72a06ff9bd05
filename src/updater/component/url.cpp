#include "updater/component/url.hpp"

#include <memory>

#include "curl_library/curl_functions.hpp"

namespace updater::component {

namespace {

using curl_library::CurlFunctions;

struct UrlHandleDeleter {
    const CurlFunctions* curl;
    void operator()(CURLU* handle) const { curl->url_cleanup(handle); }
};

struct CurlStringDeleter {
    const CurlFunctions* curl;
    void operator()(char* text) const { curl->free(text); }
};

using CurlString = std::unique_ptr<char, CurlStringDeleter>;

CurlString part(const CurlFunctions& curl, CURLU* handle, CURLUPart which) {
    char* text = nullptr;
    if (curl.url_get(handle, which, &text, 0) != CURLUE_OK) return CurlString(nullptr, CurlStringDeleter{&curl});
    return CurlString(text, CurlStringDeleter{&curl});
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
    // The parser reads a C string; an embedded NUL would cut the address short unseen.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("the address holds a NUL byte"));
    const auto loaded = curl_library::curl_functions();
    if (!loaded) return std::unexpected(loaded.error());
    const CurlFunctions& curl = **loaded;
    const std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl.url(), UrlHandleDeleter{&curl});
    if (!handle) return std::unexpected(std::string("out of memory"));
    const std::string owned(text);
    if (const CURLUcode code = curl.url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0); code != CURLUE_OK) {
        return std::unexpected(std::string(curl.url_strerror(code)));
    }
    const CurlString scheme = part(curl, handle.get(), CURLUPART_SCHEME);
    const CurlString normal = part(curl, handle.get(), CURLUPART_URL);
    if (!scheme || !normal) return std::unexpected(std::string("out of memory"));
    Url url{normal.get(), scheme.get()};
    if (url.scheme != "https" && url.scheme != "http") {
        return std::unexpected("the scheme \"" + url.scheme + "\" is neither https nor http");
    }
    return url;
}

std::expected<void, std::string> check_transport(const Url& url, InsecureTransport transport, std::string_view what) {
    if (url.scheme == "https" || transport == InsecureTransport::Allowed) return {};
    return std::unexpected(std::string(what) + " " + url.text +
                           " uses plain HTTP, which the updater settings do not allow");
}

}  // namespace updater::component
