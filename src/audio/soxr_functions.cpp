/*
 * Binds libsoxr's symbols to the typed slots of one table that the resampler calls through.
 */
#include "audio/soxr_functions.hpp"

#include "base/shared_library.hpp"

namespace audio {

std::expected<const SoxrFunctions*, std::string> soxr_functions() {
    // The initializer of a static local runs once even when threads race here, and a failed load
    // is kept too.
    static const auto loaded = base::open_library<SoxrFunctions>(KELO_SOXR_SONAME, [](auto& bind, SoxrFunctions& f) {
        bind(f.io_spec, "soxr_io_spec");
        bind(f.quality_spec, "soxr_quality_spec");
        bind(f.runtime_spec, "soxr_runtime_spec");
        bind(f.create, "soxr_create");
        bind(f.process, "soxr_process");
        bind(f.delay, "soxr_delay");
        bind(f.clear, "soxr_clear");
        bind(f.delete_resampler, "soxr_delete");
    });
    return base::table_of(loaded);
}

}  // namespace audio
