#include "curl_library/curl_functions.hpp"

#include "base/shared_library.hpp"

namespace curl_library {

namespace {

std::expected<CurlFunctions, std::string> open_curl() {
    auto loaded = base::open_library<CurlFunctions>(KELO_CURL_SONAME, [](auto& bind, CurlFunctions& f) {
        bind(f.global_init, "curl_global_init");
        bind(f.easy_init, "curl_easy_init");
        bind(f.easy_cleanup, "curl_easy_cleanup");
        bind(f.easy_setopt, "curl_easy_setopt");
        bind(f.easy_getinfo, "curl_easy_getinfo");
        bind(f.easy_perform, "curl_easy_perform");
        bind(f.easy_strerror, "curl_easy_strerror");
        bind(f.slist_append, "curl_slist_append");
        bind(f.slist_free_all, "curl_slist_free_all");
        bind(f.url, "curl_url");
        bind(f.url_cleanup, "curl_url_cleanup");
        bind(f.url_set, "curl_url_set");
        bind(f.url_get, "curl_url_get");
        bind(f.url_strerror, "curl_url_strerror");
        bind(f.free, "curl_free");
    });
    // The global set-up is not safe alongside other libcurl calls on older versions; done
    // here, inside the one-time initialisation, it runs before any other call can start.
    // A failed set-up shows itself later as a transfer that cannot start.
    if (loaded) (void)loaded->global_init(CURL_GLOBAL_DEFAULT);
    return loaded;
}

}  // namespace

std::expected<const CurlFunctions*, std::string> curl_functions() {
    static const std::expected<CurlFunctions, std::string> loaded = open_curl();
    return base::table_of(loaded);
}

}  // namespace curl_library
