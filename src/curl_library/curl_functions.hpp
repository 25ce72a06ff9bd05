#pragma once
// The libcurl functions the program calls, gathered in one table that is filled the first
// time some work needs them (base/shared_library.hpp says why). Only the program's HTTP
// transfers and its reading of update addresses use libcurl; start-up never does.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace curl_library {

struct CurlFunctions {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_strerror) url_strerror = nullptr;
    decltype(&::curl_free) free = nullptr;
};

// Opens libcurl on the first call and runs its global set-up once, before any caller
// sees the table; later calls return the same table, or the same error ("cannot load
// libcurl.so.4: ..." or "libcurl.so.4: cannot find <name>: ..."), without trying again.
// Safe from any thread. The table lives until the process ends.
[[nodiscard]] std::expected<const CurlFunctions*, std::string> curl_functions();

}  // namespace curl_library
