#include "base/shared_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace base {

namespace {

// dlerror() keeps one message per thread, and another opening on this thread could
// replace it before it is read; opening and reading are kept together.
std::mutex loader_mutex;

std::string loader_text(const char* fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

void* SymbolBinder::find(const char* name) {
    std::lock_guard lock(loader_mutex);
    (void)::dlerror();
    void* address = ::dlsym(m_handle, name);
    if (address == nullptr && m_failure.empty()) {
        m_failure = "cannot find " + std::string(name) + ": " + loader_text("no such symbol");
    }
    return address;
}

std::expected<void*, std::string> open_shared_library(const char* soname) {
    std::lock_guard lock(loader_mutex);
    // Every symbol is bound now, so that a library that does not match its headers fails
    // here, once, and not in the middle of some later call.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected("cannot load " + std::string(soname) + ": " + loader_text("unknown error"));
    return handle;
}

}  // namespace base
