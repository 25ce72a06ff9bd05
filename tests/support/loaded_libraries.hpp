#pragma once
// Whether this process has a shared library loaded, for tests of work that opens its
// libraries only when it needs them.

#include <link.h>

#include <string>
#include <string_view>

namespace test_support {

// True when a loaded object's file name begins with `prefix` ("libcurl.so"), whether the
// program was linked against it or opened it later.
inline bool library_is_loaded(std::string_view prefix) {
    struct Search {
        std::string_view prefix;
        bool found = false;
    } search{prefix};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& wanted = *static_cast<Search*>(data);
            const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::string_view name = path.substr(path.find_last_of('/') + 1);
            if (name.starts_with(wanted.prefix)) wanted.found = true;
            return wanted.found ? 1 : 0;
        },
        &search);
    return search.found;
}

}  // namespace test_support
