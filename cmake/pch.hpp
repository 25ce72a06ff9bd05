// Precompiled once per build and put in front of every translation unit of the host's
// libraries and programs: the headers that nearly every file includes and that cost the
// most to parse again and again. Each file still includes what it uses; a build with
// -DKELO_PCH=OFF shows a missing include.
//
// Everything here must compile identically in every target that reuses this header, so
// nothing that depends on a target's own definitions belongs here.

// The standard library, as far as most of our files use it.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// JSON, which every module reads and writes through base/json.hpp; the largest header
// we include.
#include <nlohmann/json.hpp>

// Boost.Asio and Boost.Beast belong here once modules use them: they are the slowest
// headers to parse after JSON, and BOOST_ASIO_NO_DEPRECATED is already set for the
// whole build, so every target sees them the same way.
