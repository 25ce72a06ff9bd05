#include "platform/linux/gtk_clipboard.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/clipboard_commands.hpp"
#include "support/case_name.hpp"
#include "support/command_output.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

extern char** environ;

namespace {

using platform::gtk::GtkSelectionClipboard;
using testing::HasSubstr;

// One Xvfb for the test program. GTK connects to it once, on the program's main thread,
// which is therefore GTK's thread in every test.
bool gtk_on_private_display() {
    static const bool ready = [] {
        static test_support::VirtualDisplay server;
        if (!server.running()) return false;
        ::setenv("DISPLAY", server.name().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        return gtk_init_check(nullptr, nullptr) == TRUE;
    }();
    return ready;
}

// Runs `body` on another thread while this one, GTK's, runs the main loop, and gives its
// result. GTK answers other clients' requests for the clipboard only while its loop runs.
template <typename Body>
auto while_the_loop_runs(Body body) -> decltype(body()) {
    std::optional<decltype(body())> result;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        result = body();
        done = true;
        g_main_context_wakeup(nullptr);
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    return std::move(*result);
}

// The thread a test calls the clipboard from.
enum class Caller { GtkThread, Worker };

template <typename Call>
auto call_from(Caller caller, Call call) -> decltype(call()) {
    return caller == Caller::GtkThread ? call() : while_the_loop_runs(call);
}

// What another X client gets when it pastes `target`; nothing when nobody hands it over.
std::optional<std::string> paste_elsewhere(const std::string& target) {
    const auto outcome = test_support::run_command("'" CLIPBOARD_PEER "' read '" + target + "'");
    if (outcome.status != 0) return std::nullopt;
    return outcome.output;
}

// The file URL of `path`, every byte outside the unreserved ones percent-encoded, as
// file managers write them.
std::string file_url(const std::filesystem::path& path) {
    std::string url = "file://";
    for (const unsigned char c : path.native()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return url;
}

// Another X client that owns the clipboard while it lives, offering each target with its
// bytes, as a file manager does after a copy.
class OfferingPeer {
public:
    explicit OfferingPeer(const std::vector<std::pair<std::string, std::string>>& offers) {
        std::vector<std::string> argv = {CLIPBOARD_PEER, "offer"};
        for (std::size_t i = 0; i < offers.size(); ++i) {
            const auto file = m_dir / std::to_string(i);
            test_support::write_file(file, offers[i].second);
            argv.push_back(offers[i].first);
            argv.push_back(file.string());
        }
        std::vector<char*> args;
        for (auto& argument : argv) args.push_back(argument.data());
        args.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The peer says "owned" once the selection is its; it ends at once when it is not.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        m_owns = line == "owned";
    }
    ~OfferingPeer() { test_support::end_child(m_pid); }
    OfferingPeer(const OfferingPeer&) = delete;
    OfferingPeer& operator=(const OfferingPeer&) = delete;

    bool owns() const { return m_owns; }

private:
    test_support::TempDir m_dir;
    pid_t m_pid = -1;
    bool m_owns = false;
};

class GtkClipboardTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_on_private_display()) << "Xvfb or GTK did not start";
        clipboard = std::make_shared<GtkSelectionClipboard>();
        platform::set_clipboard(clipboard);
    }
    void TearDown() override {
        platform::set_clipboard(std::make_shared<platform::HeadlessClipboard>());
        if (!gtk_on_private_display()) return;
        // The next test starts with a clipboard nobody owns.
        gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    std::shared_ptr<GtkSelectionClipboard> clipboard;
};

// ---- Text ----

class TextOnClipboard : public GtkClipboardTest, public testing::WithParamInterface<Caller> {};

TEST_P(TextOnClipboard, is_read_back_by_another_client_after_the_call_returned) {
    const std::string text = "Grüße aus Köln — ✓ 🎤, \"quoted\"\nand a second line";
    const auto placed = call_from(GetParam(), [&] { return clipboard->set_text(text); });
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(while_the_loop_runs([] { return paste_elsewhere("UTF8_STRING"); }), text);
}

INSTANTIATE_TEST_SUITE_P(Callers, TextOnClipboard, testing::Values(Caller::GtkThread, Caller::Worker),
                         [](const testing::TestParamInfo<Caller>& caller) {
                             return caller.param == Caller::GtkThread ? "gtk_thread" : "worker";
                         });

TEST_F(GtkClipboardTest, text_replaces_the_files_another_client_offered) {
    test_support::TempDir dir;
    test_support::write_file(dir / "copied.txt", "x");
    OfferingPeer peer({{"text/uri-list", file_url(dir / "copied.txt") + "\r\n"}});
    ASSERT_TRUE(peer.owns());
    const auto placed = while_the_loop_runs([&] { return clipboard->set_text("/not/a/file"); });
    ASSERT_TRUE(placed) << placed.error();
    const auto urls = clipboard->file_urls();
    ASSERT_TRUE(urls) << urls.error();
    EXPECT_THAT(*urls, testing::IsEmpty());
    const auto paths = lib::read_clipboard_file_paths();
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error(), lib::clipboard_empty_error);
}

// ---- Copied files ----

// What another client offers; "{0}", "{1}" and "{2}" in a content stand for the file URLs
// of the test's three files, and `files` are the indexes of the files expected back.
struct FileCase {
    std::string name;
    Caller caller;
    std::vector<std::pair<std::string, std::string>> offers;
    std::vector<std::size_t> files;
};

void PrintTo(const FileCase& file_case, std::ostream* out) { *out << file_case.name; }

class CopiedFiles : public GtkClipboardTest, public testing::WithParamInterface<FileCase> {
protected:
    void SetUp() override {
        GtkClipboardTest::SetUp();
        for (const char* name : {"notes.txt", "with space.txt", "Grüße ✓.txt"}) {
            files.push_back(dir / "a folder" / name);
            test_support::write_file(files.back(), name);
        }
    }

    std::string expand(std::string content) const {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string mark = "{" + std::to_string(i) + "}";
            for (auto at = content.find(mark); at != std::string::npos; at = content.find(mark)) {
                content.replace(at, mark.size(), file_url(files[i]));
            }
        }
        return content;
    }

    test_support::TempDir dir;
    std::vector<std::filesystem::path> files;
};

TEST_P(CopiedFiles, are_read_in_the_owners_order_and_become_paths) {
    std::vector<std::pair<std::string, std::string>> offers;
    for (const auto& [target, content] : GetParam().offers) offers.emplace_back(target, expand(content));
    std::optional<OfferingPeer> peer;
    if (!offers.empty()) {
        peer.emplace(offers);
        ASSERT_TRUE(peer->owns());
    }
    std::vector<std::string> expected_urls;
    std::vector<std::string> expected_paths;
    for (const std::size_t i : GetParam().files) {
        expected_urls.push_back(file_url(files[i]));
        expected_paths.push_back(files[i].string());
    }

    const auto urls = call_from(GetParam().caller, [&] { return clipboard->file_urls(); });
    ASSERT_TRUE(urls) << urls.error();
    EXPECT_EQ(*urls, expected_urls);

    const auto paths = call_from(GetParam().caller, [] { return lib::read_clipboard_file_paths(); });
    if (expected_paths.empty()) {
        ASSERT_FALSE(paths);
        EXPECT_EQ(paths.error(), lib::clipboard_empty_error);
    } else {
        ASSERT_TRUE(paths) << paths.error();
        EXPECT_EQ(*paths, expected_paths);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, CopiedFiles,
    testing::Values(
        // A file manager offers its list in several forms; the URI list is the one read.
        FileCase{"uri_list_on_the_gtk_thread",
                 Caller::GtkThread,
                 {{"text/uri-list", "{2}\r\n{0}\r\n{1}\r\n"},
                  {"x-special/gnome-copied-files", "copy\n{0}\n{1}\n{2}"},
                  {"UTF8_STRING", "three files"}},
                 {2, 0, 1}},
        FileCase{"uri_list_from_a_worker",
                 Caller::Worker,
                 {{"UTF8_STRING", "three files"},
                  {"x-special/gnome-copied-files", "copy\n{0}\n{1}\n{2}"},
                  {"text/uri-list", "{1}\r\n{2}\r\n{0}\r\n"}},
                 {1, 2, 0}},
        FileCase{"gnome_list_alone", Caller::Worker, {{"x-special/gnome-copied-files", "cut\n{2}\n{1}"}}, {2, 1}},
        FileCase{"uri_list_with_a_comment_and_a_web_link",
                 Caller::GtkThread,
                 {{"text/uri-list", "# copied\r\nhttps://example.com/page\r\n{1}\r\n{0}"}},
                 {1, 0}},
        FileCase{"text_only", Caller::Worker, {{"UTF8_STRING", "{0}"}, {"STRING", "{0}"}}, {}},
        FileCase{"nobody_owns_the_clipboard", Caller::GtkThread, {}, {}}),
    test_support::case_name);

// ---- Without a running loop ----

TEST_F(GtkClipboardTest, a_call_from_another_thread_fails_within_the_bound_when_the_loop_does_not_run) {
    GtkSelectionClipboard bounded(std::chrono::milliseconds(50));
    std::expected<void, std::string> placed;
    std::expected<std::vector<std::string>, std::string> urls;
    // This thread, GTK's, waits for the worker instead of running the loop.
    std::thread worker([&] {
        placed = bounded.set_text("never placed");
        urls = bounded.file_urls();
    });
    worker.join();
    ASSERT_FALSE(placed);
    EXPECT_THAT(placed.error(), HasSubstr("GTK's main loop did not answer within 50 ms"));
    ASSERT_FALSE(urls);
    EXPECT_THAT(urls.error(), HasSubstr("GTK's main loop did not answer within 50 ms"));

    // When the loop runs again it takes the abandoned calls up, and they leave the
    // clipboard as it was.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(while_the_loop_runs([] { return paste_elsewhere("UTF8_STRING"); }), std::nullopt);
}

// ---- Installing ----

TEST_F(GtkClipboardTest, installing_with_a_display_puts_the_gtk_clipboard_in_the_slot) {
    platform::set_clipboard(std::make_shared<platform::HeadlessClipboard>());
    test_support::StderrCapture log;
    platform::gtk::install_gtk_clipboard();
    EXPECT_NE(std::dynamic_pointer_cast<GtkSelectionClipboard>(platform::clipboard()), nullptr);
    EXPECT_EQ(log.text(), "");
}

TEST_F(GtkClipboardTest, installing_without_a_display_keeps_the_in_memory_clipboard_and_says_so_once) {
    const std::string display = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    const auto in_memory = std::make_shared<platform::HeadlessClipboard>();
    platform::set_clipboard(in_memory);
    std::string logged;
    {
        test_support::StderrCapture log;
        platform::gtk::install_gtk_clipboard();
        logged = log.text();
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(platform::clipboard(), in_memory);
    EXPECT_EQ(logged, "GTK: no display; the clipboard is kept within the host\n");
}

}  // namespace
