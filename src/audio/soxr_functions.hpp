#pragma once
// The functions of libsoxr the frame resampler calls. libsoxr is opened when the first
// resampler is made, not when the program starts.

#include <soxr.h>

#include <expected>
#include <string>

namespace audio {

struct SoxrFunctions {
    decltype(&::soxr_io_spec) io_spec = nullptr;
    decltype(&::soxr_quality_spec) quality_spec = nullptr;
    decltype(&::soxr_runtime_spec) runtime_spec = nullptr;
    decltype(&::soxr_create) create = nullptr;
    decltype(&::soxr_process) process = nullptr;
    decltype(&::soxr_delay) delay = nullptr;
    decltype(&::soxr_clear) clear = nullptr;
    decltype(&::soxr_delete) delete_resampler = nullptr;
};

// Opens libsoxr once, on the first call, and returns its functions; later calls return
// the same table or the same error ("cannot load <soname>: ..."). Safe from any thread.
[[nodiscard]] std::expected<const SoxrFunctions*, std::string> soxr_functions();

}  // namespace audio
