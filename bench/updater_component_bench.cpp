// The updater component against the tools it stands beside, each in the same run:
//  - verifying a bundle's minisign signature, against `minisign -V` on the same file
//    (goal: at most 1.0x its time); the component verifies bytes already in memory,
//    where a downloaded bundle is;
//  - downloading a 200 MB bundle from a loopback server, which includes the streamed
//    verification, against `curl` writing it to /dev/null from the same server (goal: at
//    least 0.7x its throughput), the same download against the signature's hash over the
//    bundle alone (no goal: it shows how near the download comes to what verifying it
//    costs), and the download's peak memory against the bundle's size (goal: at most 1.2x);
//  - installing a bundle of 100,000 small files over an application of one program,
//    against `tar -xzf` of the same archive followed by `sync -f` (goal: at most 2x the
//    time), and the same install over an application of the same files, against the tools
//    removing the old tree too (no goal: it shows what removing the old application adds).
// The tools run as child programs, so their start is in their time.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/support/temp_dir.hpp"
#include "../tests/updater/component/loopback_http.hpp"
#include "../tests/updater/component/run_program.hpp"
#include "base/base64.hpp"
#include "base/unique_fd.hpp"
#include "figure.hpp"
#include "updater/component/blake2b.hpp"
#include "updater/component/install.hpp"
#include "updater/component/minisign.hpp"
#include "updater/component/updater.hpp"

namespace {

namespace fs = std::filesystem;
using updater_test::run_program;
using Clock = std::chrono::steady_clock;

const std::size_t bundle_bytes = kelo_bench::sized<std::size_t>(200, 8) * 1000 * 1000;
const int install_files = kelo_bench::sized(100000, 2000);

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// One bundle, key pair and signature for the whole run, made with the minisign tool, and a
// loopback server that serves the bundle.
struct Setup {
    Setup() {
        bundle.resize(bundle_bytes);
        std::mt19937_64 generator(26);
        for (std::size_t i = 0; i + 8 <= bundle.size(); i += 8) {
            const std::uint64_t value = generator();
            std::memcpy(bundle.data() + i, &value, 8);
        }
        std::string body(bundle.begin(), bundle.end());
        test_support::write_file(bundle_path, body);
        if (run_program({"minisign", "-G", "-W", "-f", "-p", pub_path, "-s", dir / "bench.key"}) != 0 ||
            run_program({"minisign", "-S", "-s", dir / "bench.key", "-m", bundle_path, "-x", sig_path}) != 0) {
            throw std::runtime_error("minisign failed");
        }
        pubkey = base::base64_encode(test_support::read_file(pub_path));
        signature = base::base64_encode(test_support::read_file(sig_path));
        server.serve("/bundle", updater_test::HttpResponse::ok(std::move(body)));
    }

    test_support::TempDir dir;
    fs::path bundle_path = dir / "bundle.tar.gz";
    fs::path pub_path = dir / "bench.pub";
    fs::path sig_path = dir / "bundle.tar.gz.minisig";
    std::vector<std::uint8_t> bundle;
    std::string pubkey;
    std::string signature;
    updater_test::LoopbackHttp server;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void verification_against_minisign(benchmark::State& state) {
    auto& s = setup();
    Clock::duration ours{0};
    Clock::duration tool{0};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!updater::component::verify_minisign(s.bundle, s.signature, s.pubkey)) state.SkipWithError("not verified");
        const auto t1 = Clock::now();
        if (run_program({"minisign", "-V", "-q", "-p", s.pub_path, "-m", s.bundle_path, "-x", s.sig_path}) != 0) {
            state.SkipWithError("minisign -V failed");
        }
        const auto t2 = Clock::now();
        ours += t1 - t0;
        tool += t2 - t1;
    }
    const double iterations = static_cast<double>(state.iterations());
    kelo_bench::Figure("minisign verification of a " + std::to_string(bundle_bytes / 1000000) + " MB bundle")
        .ours(seconds(ours) * 1000 / iterations, "ms")
        .baseline(seconds(tool) * 1000 / iterations)
        .at_most(1.0)
        .report();
}
BENCHMARK(verification_against_minisign)->Unit(benchmark::kMillisecond)->UseRealTime();

// A line of /proc/self/status ("VmRSS", "VmHWM") in bytes.
std::uint64_t memory_status(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stoull(line.substr(field.size() + 1)) * 1024;
        }
    }
    return 0;
}

// Starts the process's peak resident memory (VmHWM) again from what it holds now.
bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

void download_against_curl(benchmark::State& state) {
    auto& s = setup();
    updater::component::Release release;
    release.version = "1.5.0";
    release.download_url = s.server.url("/bundle");
    release.signature = s.signature;
    release.pubkey = s.pubkey;
    release.transport = updater::component::InsecureTransport::Allowed;
    release.timeout = std::chrono::seconds(600);
    const std::string url = s.server.url("/bundle");
    Clock::duration ours{0};
    Clock::duration tool{0};
    // The signature's hash over the whole bundle, alone, by the implementation the download
    // uses: no download can verify faster.
    Clock::duration hash{0};
    std::uint64_t peak_growth = 0;
    bool peak_known = true;
    for (auto _ : state) {
        peak_known = reset_peak_memory() && peak_known;
        const std::uint64_t before = memory_status("VmRSS");
        const auto t0 = Clock::now();
        {
            const auto bytes =
                updater::component::download(release, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
            if (!bytes || bytes->size() != bundle_bytes) state.SkipWithError("download failed");
            const std::uint64_t peak = memory_status("VmHWM");
            peak_growth = std::max(peak_growth, peak > before ? peak - before : 0);
        }
        const auto t1 = Clock::now();
        if (run_program({"curl", "-sf", "-o", "/dev/null", url}) != 0) state.SkipWithError("curl failed");
        const auto t2 = Clock::now();
        updater::component::Blake2b512 hasher;
        hasher.update(s.bundle);
        const auto digest = hasher.finish();
        benchmark::DoNotOptimize(digest);
        const auto t3 = Clock::now();
        ours += t1 - t0;
        tool += t2 - t1;
        hash += t3 - t2;
    }
    const double megabytes = static_cast<double>(bundle_bytes) / 1e6 * static_cast<double>(state.iterations());
    const std::string size = std::to_string(bundle_bytes / 1000000) + " MB";
    kelo_bench::Figure("download of a " + size + " bundle on loopback")
        .ours(megabytes / seconds(ours), "MB/s")
        .baseline(megabytes / seconds(tool))
        .at_least(0.7)
        .report();
    kelo_bench::Figure("download of a " + size + " bundle, against hashing it alone (the verification's floor)")
        .ours(megabytes / seconds(ours), "MB/s")
        .baseline(megabytes / seconds(hash))
        .report();
    if (peak_known) {
        kelo_bench::Figure("peak memory of the " + size + " download, against the bundle")
            .ours(static_cast<double>(peak_growth) / (1024 * 1024), "MiB")
            .baseline(static_cast<double>(bundle_bytes) / (1024 * 1024))
            .at_most(1.2)
            .report();
    }
}
// Several downloads, their throughputs taken over all of them: filling the bundle's fresh
// memory costs anywhere from a third to all of a download's time. Each download gets its
// huge pages; what varies is the first write to them: on the virtual machine this was
// measured on, about 0.5 GB/s into memory the system had not handed out lately, against
// 11 GB/s into memory just given back by the download before. A single run shows mostly that.
BENCHMARK(download_against_curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kelo_bench::sized(6, 1));

// Writes everything the file system holds dirty, so that each timed run starts clean.
void sync_file_system(const fs::path& path) {
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::syncfs(fd.get());
}

// An application folder of many small files in folders of a thousand, packed with tar.
struct InstallSetup {
    InstallSetup() {
        const fs::path app = dir / "source" / "Kelowyn.app";
        fs::create_directories(app);
        test_support::write_file(app / "kelowyn", "#!/bin/sh\n", 0755);
        for (int i = 1; i < install_files; ++i) {
            const fs::path folder = app / "resources" / ("part" + std::to_string(i / 1000));
            if (i % 1000 == 1 || i == 1) fs::create_directories(folder);
            std::ofstream(folder / ("file" + std::to_string(i) + ".js")) << "// file " << i << "\n";
        }
        if (run_program({"tar", "-czf", archive, "-C", dir / "source", "Kelowyn.app"}) != 0) {
            throw std::runtime_error("tar failed");
        }
        const std::string packed = test_support::read_file(archive);
        bundle.assign(packed.begin(), packed.end());
        fs::remove_all(dir / "source");
    }

    // Puts an application of one program where the install goes, moving what an earlier
    // run installed aside, to be removed with the rest at the end and outside any timing.
    void install_small_application() {
        if (fs::exists(installed)) fs::rename(installed, dir / ("replaced-" + std::to_string(replaced++)));
        test_support::write_file(installed / "kelowyn", "#!/bin/sh\n", 0755);
    }

    // Unpacks the bundle with tar into a new folder of `dir`; false when tar fails.
    bool unpack_with_tar(const fs::path& folder) const {
        fs::create_directories(folder);
        return run_program({"tar", "-xzf", archive, "-C", folder}) == 0;
    }

    // One timed run of each side: the install of the bundle, then tar -xzf into a new
    // folder, sync -f of it and `tools_after` (timed with the tools). Adds the times to
    // `ours` and `tools`; gives the tools' new folder.
    fs::path time_one_run(benchmark::State& state, Clock::duration& ours, Clock::duration& tools,
                          const std::function<bool()>& tools_after = [] { return true; }) {
        sync_file_system(dir.path());
        const auto t0 = Clock::now();
        if (auto done = install(); !done) {
            state.SkipWithError(done.error().c_str());
        }
        const auto t1 = Clock::now();
        sync_file_system(dir.path());
        const fs::path unpacked = dir / ("tar-" + std::to_string(runs++));
        fs::create_directories(unpacked);
        const auto t2 = Clock::now();
        if (run_program({"tar", "-xzf", archive, "-C", unpacked}) != 0 ||
            run_program({"sync", "-f", unpacked}) != 0 || !tools_after()) {
            state.SkipWithError("a tool failed");
        }
        const auto t3 = Clock::now();
        ours += t1 - t0;
        tools += t3 - t2;
        return unpacked;
    }

    // Installs the bundle over the application in `installed`.
    std::expected<void, std::string> install() const {
        // The folders count as entries too.
        const updater::component::InstallLimits limits{.max_unpacked_bytes = 1ull << 32,
                                                       .max_entries = static_cast<std::uint64_t>(install_files) * 2};
        return updater::component::install_bundle(bundle, {installed, "kelowyn"}, limits);
    }

    test_support::TempDir dir;
    fs::path archive = dir / "bundle.tar.gz";
    fs::path installed = dir / "installed" / "Kelowyn.app";
    std::vector<std::uint8_t> bundle;
    int replaced = 0;
    int runs = 0;
};

// The install over an application of one program, so that what is timed is what the tools
// do too: unpacking the bundle and making it durable (the exchange and the removal of the
// one old file add next to nothing).
void install_against_tar_and_sync(benchmark::State& state) {
    InstallSetup s;
    Clock::duration ours{0};
    Clock::duration tool{0};
    for (auto _ : state) {
        s.install_small_application();
        s.time_one_run(state, ours, tool);
    }
    const double iterations = static_cast<double>(state.iterations());
    kelo_bench::Figure("install of a bundle of " + std::to_string(install_files) + " files")
        .ours(seconds(ours) / iterations, "s")
        .baseline(seconds(tool) / iterations)
        .at_most(2.0)
        .report();
}
BENCHMARK(install_against_tar_and_sync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kelo_bench::sized(3, 1));

// An update as it comes: the install over an application of the same files, which it
// removes once the new one is in place, against the tools doing the same (tar -xzf,
// sync -f, then rm -rf of the tree tar unpacked the run before). No goal: it shows what
// removing the old application adds, on both sides.
void install_over_same_size_against_tar_sync_and_rm(benchmark::State& state) {
    InstallSetup s;
    s.install_small_application();
    if (auto first = s.install(); !first) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    fs::path previous = s.dir / "tar-first";
    if (!s.unpack_with_tar(previous)) {
        state.SkipWithError("tar failed");
        return;
    }
    Clock::duration ours{0};
    Clock::duration tool{0};
    for (auto _ : state) {
        previous = s.time_one_run(state, ours, tool, [&] { return run_program({"rm", "-rf", previous}) == 0; });
    }
    const double iterations = static_cast<double>(state.iterations());
    kelo_bench::Figure("install of a bundle of " + std::to_string(install_files) +
                       " files over an application of the same files, against the tools removing the old tree too")
        .ours(seconds(ours) / iterations, "s")
        .baseline(seconds(tool) / iterations)
        .report();
}
BENCHMARK(install_over_same_size_against_tar_sync_and_rm)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kelo_bench::sized(3, 1));

}  // namespace

KELO_BENCH_MAIN()
