#include "telemetry/process_info.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#else
#include <sys/syscall.h>
#endif

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/text.hpp"

namespace telemetry {

namespace {

constexpr int max_frames = 128;

std::string hex_address(const void* address) {
    std::array<char, 2 + 16 + 1> text{};
    std::snprintf(text.data(), text.size(), "0x%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return text.data();
}

std::string file_name(const char* path) {
    std::string_view text(path);
    if (const auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
    return base::to_utf8_lossy(text);
}

std::uint64_t thread_id() {
#if defined(__APPLE__)
    std::uint64_t id = 0;
    pthread_threadid_np(nullptr, &id);
    return id;
#else
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
#endif
}

#if defined(__APPLE__)
std::string sysctl_text(const char* name) {
    std::array<char, 256> value{};
    std::size_t size = value.size();
    if (sysctlbyname(name, value.data(), &size, nullptr, 0) != 0) return {};
    return std::string(value.data());
}
#endif

std::int64_t memory_size() {
#if defined(__APPLE__)
    std::int64_t bytes = 0;
    std::size_t size = sizeof(bytes);
    if (sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) != 0) return 0;
    return bytes;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    return pages > 0 && page_size > 0 ? static_cast<std::int64_t>(pages) * page_size : 0;
#endif
}

}  // namespace

base::Json current_stacktrace(std::size_t skip) {
    std::array<void*, max_frames> addresses{};
    const int count = ::backtrace(addresses.data(), max_frames);
    base::Json frames = base::Json::array();
    // This function's own frame is skipped as well.
    for (int i = count - 1; i >= static_cast<int>(skip) + 1; --i) {
        base::Json frame = base::Json::object();
        frame["instruction_addr"] = hex_address(addresses[static_cast<std::size_t>(i)]);
        Dl_info info{};
        if (::dladdr(addresses[static_cast<std::size_t>(i)], &info) != 0) {
            if (info.dli_sname != nullptr) frame["function"] = demangle(info.dli_sname);
            if (info.dli_fname != nullptr) frame["package"] = file_name(info.dli_fname);
        }
        frames.push_back(std::move(frame));
    }
    return base::Json{{"frames", std::move(frames)}};
}

base::Json current_thread(std::size_t skip) {
    base::Json thread = {{"id", thread_id()}, {"current", true}, {"crashed", false}};
    std::array<char, 64> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) == 0 && name[0] != '\0') {
        thread["name"] = base::to_utf8_lossy(name.data());
    }
    thread["stacktrace"] = current_stacktrace(skip + 1);
    return thread;
}

base::Json default_contexts() {
    base::Json contexts = base::Json::object();
    utsname system{};
    const bool have_uname = ::uname(&system) == 0;

    base::Json device = {{"type", "device"}};
    if (have_uname) device["arch"] = base::to_utf8_lossy(system.machine);
    if (const auto bytes = memory_size(); bytes > 0) device["memory_size"] = bytes;
    if (const long cpus = sysconf(_SC_NPROCESSORS_ONLN); cpus > 0) device["processor_count"] = cpus;
    contexts["device"] = std::move(device);

    base::Json os = {{"type", "os"}};
#if defined(__APPLE__)
    os["name"] = "macOS";
    if (auto version = sysctl_text("kern.osproductversion"); !version.empty()) os["version"] = version;
    if (auto build = sysctl_text("kern.osversion"); !build.empty()) os["build"] = build;
#else
    if (have_uname) os["name"] = base::to_utf8_lossy(system.sysname);
#endif
    if (have_uname) os["kernel_version"] = base::to_utf8_lossy(system.release);
    contexts["os"] = std::move(os);

#if defined(__clang__)
    contexts["runtime"] = {{"type", "runtime"}, {"name", "clang"}, {"version", __clang_version__}};
#else
    contexts["runtime"] = {{"type", "runtime"}, {"name", "g++"}, {"version", __VERSION__}};
#endif
    return contexts;
}

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return base::to_utf8_lossy(status == 0 && plain ? plain.get() : name);
}

std::string host_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return base::to_utf8_lossy(name.data());
}

}  // namespace telemetry
