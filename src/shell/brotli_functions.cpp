/*
 * Binds the Brotli decoder at run time into a function-local static, so that simultaneous first
 * calls still load it once.
 */
#include "shell/brotli_functions.hpp"

#include "base/shared_library.hpp"

namespace shell {

std::expected<const BrotliFunctions*, std::string> brotli_functions() {
    static const auto loaded = base::open_library<BrotliFunctions>(
        KELO_BROTLIDEC_SONAME,
        [](auto& bind, BrotliFunctions& f) { bind(f.decompress, "BrotliDecoderDecompress"); });
    return base::table_of(loaded);
}

}  // namespace shell
