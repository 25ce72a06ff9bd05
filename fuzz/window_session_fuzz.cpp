// links: kelo_workbench kelo_window_targets kelo_shell kelo_file_mode kelo_base
// The window session file's reader on arbitrary bytes: it refuses or gives windows that
// write back to a text it reads again to the same windows; key parsing never fails in
// another way than by naming no window, and a named window's key gives it back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workbench/session.hpp"
#include "window_targets/target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using workbench::target::Target;
    for (auto parsed : {Target::from_key(text), Target::from_label(text)}) {
        if (parsed && (Target::from_key(parsed->key()) != parsed || Target::from_label(parsed->label()) != parsed)) {
            std::abort();
        }
    }
    const auto windows = workbench::session::parse(text);
    if (!windows) return 0;
    const auto again = workbench::session::parse(workbench::session::serialize(*windows));
    if (!again || *again != *windows) std::abort();
    return 0;
}
