// The stand-in sidecar script on the real Bun runtime, on a port of its own: the host's
// speech-stream client gets its texts, and it ends with its standard input.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "process/process.hpp"
#include "support/process_fixtures.hpp"
#include "voice/bridge/sidecar_bridge.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::eventually;

bool accepts_connections(std::uint16_t port) {
    base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return socket && ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A live source that has all of its chunks already and has ended, as after a recording.
voice::bridge::AudioSource recorded_source(std::initializer_list<std::size_t> sizes) {
    auto [sender, receiver] = base::channel::unbounded<voice::bridge::AudioChunk>();
    for (std::size_t size : sizes) {
        if (!sender.send(voice::bridge::AudioChunk(size, 0.25f))) std::abort();
    }
    return voice::bridge::AudioSource::live(std::move(receiver));
}

class StandInSidecar : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef KELO_BUN_RUNTIME
        GTEST_SKIP() << "built without the Bun runtime (-DKELO_BUN_RUNTIME=OFF)";
#endif
    }

    // A stand-in ends once its handle, and with it the pipe, is gone; one that does not
    // (its test failed) goes with its group.
    void TearDown() override {
        for (pid_t group : m_groups) {
            if (!process::wait_for_group_exit(group, 5s)) ::kill(-group, SIGKILL);
        }
    }

    // Runs the script as the host would, with standard input from `input`.
    process::Child run(process::Input input) {
        process::SpawnOptions options;
#ifdef KELO_BUN_RUNTIME
        options.program = KELO_BUN_RUNTIME;
#endif
        options.args = {"run", KELO_STAND_IN_SIDECAR};
        options.env = {{"KELO_WS_PORT", std::to_string(port)}};
        options.stdin_from = input;
        auto child = process::Child::spawn(options);
        if (!child) std::abort();
        m_groups.push_back(child->pid());
        return std::move(*child);
    }

    const std::uint16_t port = test_support::free_port();

private:
    std::vector<pid_t> m_groups;
};

TEST_F(StandInSidecar, answers_a_dictation_with_partials_and_a_final_text_of_its_sample_count) {
    process::Child sidecar = run(process::Input::HeldPipe);
    ASSERT_TRUE(eventually([&] { return accepts_connections(port); }, 60s)) << "the stand-in never listened";

    auto source = recorded_source({480, 480, 100});
    std::vector<std::string> partials;
    const voice::bridge::SidecarBridge bridge(voice::bridge::SidecarBridge::speech_stream_url(port));
    const auto text = bridge.transcribe_attempt(source, std::make_shared<std::atomic<bool>>(false),
                                                [&](const std::string& partial) { partials.push_back(partial); });

    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "heard 1060 samples");
    EXPECT_EQ(partials, (std::vector<std::string>{"heard 480 samples", "heard 960 samples", "heard 1060 samples"}));
}

TEST_F(StandInSidecar, ends_with_code_0_when_its_standard_input_closes) {
    process::Child sidecar = run(process::Input::Null);
    std::optional<int> status;
    ASSERT_TRUE(eventually(
        [&] {
            auto ended = sidecar.try_wait();
            if (ended && *ended) status = **ended;
            return status.has_value();
        },
        60s))
        << "the stand-in did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

}  // namespace
