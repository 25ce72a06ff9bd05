// The updater component against the tools it stands beside, on the same 50 MB bundle:
// verifying the bundle's minisign signature against `minisign -V` on the same file (goal:
// at most 1.0x its time), and downloading the bundle from a loopback server, which
// includes the streamed verification, against `curl` writing it to /dev/null (goal: at
// least 0.8x its throughput). The tools run as child programs, so their start is in their
// time. The component verifies bytes already in memory, where a downloaded bundle is.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/support/temp_dir.hpp"
#include "../tests/updater/component/loopback_http.hpp"
#include "../tests/updater/component/run_program.hpp"
#include "base/base64.hpp"
#include "updater/component/minisign.hpp"
#include "updater/component/updater.hpp"

namespace {

namespace fs = std::filesystem;
using updater_test::run_program;

constexpr std::size_t BUNDLE_BYTES = 50 * 1024 * 1024;

// One bundle, key pair and signature for the whole run, made with the minisign tool, and a
// loopback server that serves the bundle.
struct Setup {
    Setup() {
        bundle.resize(BUNDLE_BYTES);
        std::mt19937_64 generator(26);
        for (std::size_t i = 0; i < bundle.size(); i += 8) {
            const std::uint64_t value = generator();
            std::memcpy(bundle.data() + i, &value, 8);
        }
        test_support::write_file(bundle_path, std::string(bundle.begin(), bundle.end()));
        if (run_program({"minisign", "-G", "-W", "-f", "-p", pub_path, "-s", dir / "bench.key"}) != 0 ||
            run_program({"minisign", "-S", "-s", dir / "bench.key", "-m", bundle_path, "-x", sig_path}) != 0) {
            throw std::runtime_error("minisign failed");
        }
        pubkey = base::base64_encode(test_support::read_file(pub_path));
        signature = base::base64_encode(test_support::read_file(sig_path));
        server.serve("/bundle", updater_test::HttpResponse::ok(std::string(bundle.begin(), bundle.end())));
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

void component_verify_50mb(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        if (!updater::component::verify_minisign(s.bundle, s.signature, s.pubkey)) state.SkipWithError("not verified");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BUNDLE_BYTES));
}
BENCHMARK(component_verify_50mb)->Unit(benchmark::kMillisecond)->UseRealTime();

void minisign_tool_verify_50mb(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        if (run_program({"minisign", "-V", "-q", "-p", s.pub_path, "-m", s.bundle_path, "-x", s.sig_path}) != 0) {
            state.SkipWithError("minisign -V failed");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BUNDLE_BYTES));
}
BENCHMARK(minisign_tool_verify_50mb)->Unit(benchmark::kMillisecond)->UseRealTime();

void component_download_50mb(benchmark::State& state) {
    auto& s = setup();
    updater::component::Release release;
    release.version = "1.5.0";
    release.download_url = s.server.url("/bundle");
    release.signature = s.signature;
    release.pubkey = s.pubkey;
    release.transport = updater::component::InsecureTransport::Allowed;
    release.timeout = std::chrono::seconds(600);
    for (auto _ : state) {
        const auto bytes = updater::component::download(release, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
        if (!bytes || bytes->size() != BUNDLE_BYTES) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BUNDLE_BYTES));
}
BENCHMARK(component_download_50mb)->Unit(benchmark::kMillisecond)->UseRealTime();

void curl_tool_download_50mb(benchmark::State& state) {
    auto& s = setup();
    const std::string url = s.server.url("/bundle");
    for (auto _ : state) {
        if (run_program({"curl", "-sf", "-o", "/dev/null", url}) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BUNDLE_BYTES));
}
BENCHMARK(curl_tool_download_50mb)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
