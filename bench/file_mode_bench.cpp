// Cost of the secure atomic write against the bare minimum of an atomic replacement
// (open, write, fsync, rename) for a 4 KiB state file. The secure write adds the mode
// changes and checks and the directory sync that makes the rename durable.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "figure.hpp"
#include "file_mode/file_mode.hpp"

namespace {

namespace fs = std::filesystem;

const std::string content(4096, 'k');

class BenchDir {
public:
    BenchDir() {
        std::string pattern = (fs::temp_directory_path() / "kelo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~BenchDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

bool bare_write(const fs::path& target, const fs::path& temp) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    return ok && ::rename(temp.c_str(), target.c_str()) == 0;
}

// The bare write plus the directory sync without which the rename may not survive a power
// loss: the least a durable replacement costs.
bool bare_durable_write(const fs::path& target, const fs::path& temp) {
    if (!bare_write(target, temp)) return false;
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool ok = ::fsync(dir) == 0;
    ::close(dir);
    return ok;
}

bool secure_write(const fs::path& target) { return file_mode::write_secure_atomic(target, content).has_value(); }

void write_secure_atomic_4k(benchmark::State& state) {
    BenchDir dir;
    const fs::path target = dir.path() / "data" / "state.json";
    for (auto _ : state) {
        if (!secure_write(target)) state.SkipWithError("write_secure_atomic failed");
    }
}
BENCHMARK(write_secure_atomic_4k);

void bare_atomic_write_4k(benchmark::State& state) {
    BenchDir dir;
    fs::create_directories(dir.path() / "data");
    const fs::path target = dir.path() / "data" / "state.json";
    const fs::path temp = dir.path() / "data" / ".state.json.tmp";
    for (auto _ : state) {
        if (!bare_write(target, temp)) state.SkipWithError("bare write failed");
    }
}
BENCHMARK(bare_atomic_write_4k);

// The writes in turn, so that disk noise hits them alike. "ratio" is secure / bare;
// "ratio_to_durable" is secure / (bare + directory sync).
void secure_to_bare_ratio_4k(benchmark::State& state) {
    BenchDir dir;
    const fs::path secure_target = dir.path() / "secure" / "state.json";
    fs::create_directories(dir.path() / "bare");
    const fs::path bare_target = dir.path() / "bare" / "state.json";
    const fs::path bare_temp = dir.path() / "bare" / ".state.json.tmp";
    using Clock = std::chrono::steady_clock;
    Clock::duration secure_time{0};
    Clock::duration bare_time{0};
    Clock::duration durable_time{0};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!secure_write(secure_target)) state.SkipWithError("write_secure_atomic failed");
        const auto t1 = Clock::now();
        if (!bare_write(bare_target, bare_temp)) state.SkipWithError("bare write failed");
        const auto t2 = Clock::now();
        if (!bare_durable_write(bare_target, bare_temp)) state.SkipWithError("durable bare write failed");
        const auto t3 = Clock::now();
        secure_time += t1 - t0;
        bare_time += t2 - t1;
        durable_time += t3 - t2;
    }
    const auto secure = static_cast<double>(secure_time.count());
    if (bare_time.count() > 0) state.counters["ratio"] = secure / static_cast<double>(bare_time.count());
    if (durable_time.count() > 0) state.counters["ratio_to_durable"] = secure / static_cast<double>(durable_time.count());
    const auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    kelo_bench::Figure("secure atomic write of 4 KiB, against a bare atomic write")
        .ours(ms(secure_time), "ms")
        .baseline(ms(bare_time))
        .at_most(1.2)
        .report();
    kelo_bench::Figure("secure atomic write of 4 KiB, against a bare durable write")
        .ours(ms(secure_time), "ms")
        .baseline(ms(durable_time))
        .report();
}
BENCHMARK(secure_to_bare_ratio_4k);

}  // namespace

KELO_BENCH_MAIN()
