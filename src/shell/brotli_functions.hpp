#pragma once
// The function of libbrotlidec that decodes the embedded assets. The library is opened
// when the first asset is decoded, not when the program starts.

#include <brotli/decode.h>

#include <expected>
#include <string>

namespace shell {

struct BrotliFunctions {
    decltype(&::BrotliDecoderDecompress) decompress = nullptr;
};

// Opens libbrotlidec once, on the first call, and returns its functions; later calls
// return the same table or the same error ("cannot load <soname>: ..."). Safe from any
// thread.
[[nodiscard]] std::expected<const BrotliFunctions*, std::string> brotli_functions();

}  // namespace shell
