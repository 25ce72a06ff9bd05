#include "updater/component/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace updater::component {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

using CurlString = std::unique_ptr<char, CurlStringDeleter>;

CurlString part(CURLU* handle, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, 0) != CURLUE_OK) return nullptr;
    return CurlString(text);
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
    // The parser reads a C string; an embedded NUL would cut the address short unseen.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("the address holds a NUL byte"));
    const std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle) return std::unexpected(std::string("out of memory"));
    const std::string owned(text);
    if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0); code != CURLUE_OK) {
        return std::unexpected(std::string(curl_url_strerror(code)));
    }
    const CurlString scheme = part(handle.get(), CURLUPART_SCHEME);
    const CurlString normal = part(handle.get(), CURLUPART_URL);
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
