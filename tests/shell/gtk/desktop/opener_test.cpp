// The opener and the shell plugin's open on the GTK backend: targets that pass their
// scopes reach the desktop's default handlers (desktop entries of the private desktop
// that record what they were given), reveal asks the file manager on the session bus,
// and a launch that fails, a reveal's as well, is the command's error.

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/gtk/desktop/desktop_app.hpp"
#include "shell/gtk/desktop/private_desktop.hpp"
#include "support/case_name.hpp"
#include "support/temp_dir.hpp"

namespace shell::gtk::testing {
namespace {

namespace fs = std::filesystem;

std::string file_uri(const fs::path& path) { return "file://" + path.native(); }

class DesktopOpener : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_harness = std::make_unique<GtkHarness>(desktop_builder(), desktop_context());
    }
    static void TearDownTestSuite() { s_harness.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_harness->ready());
        desktop().clear_records();
    }
    void TearDown() override { desktop().end_file_manager(); }

    static PrivateDesktop& desktop() { return PrivateDesktop::instance(); }
    static const GtkHarness& harness() { return *s_harness; }

    static std::unique_ptr<GtkHarness> s_harness;
};

std::unique_ptr<GtkHarness> DesktopOpener::s_harness;

struct OpenCase {
    std::string name;
    std::string command;
    std::string key;
    std::string target;    // "<root>" stands for the private desktop's folder
    std::string handler;   // the handler that receives it
    std::string received;  // what the handler is given (GIO hands a local file over as its path)
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

std::string with_root(std::string text) {
    const std::string marker = "<root>";
    if (const auto at = text.find(marker); at != std::string::npos) {
        text.replace(at, marker.size(), PrivateDesktop::instance().root().native());
    }
    return text;
}

class DesktopOpenCases : public DesktopOpener, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(DesktopOpenCases, a_target_in_scope_reaches_its_default_handler) {
    const OpenCase& c = GetParam();
    const std::string target = with_root(c.target);
    if (c.handler == "folder") fs::create_directories(target);
    const auto reply = call(harness(), c.command, Json{{c.key, target}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, nullptr);
    const auto received = PrivateDesktop::await_record(desktop().handler_record(c.handler));
    ASSERT_TRUE(received.has_value()) << "the " << c.handler << " handler was not started for " << target;
    EXPECT_EQ(*received, with_root(c.received) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DesktopOpenCases,
    ::testing::Values(
        OpenCase{"https_url", "plugin:opener|open_url", "url", "https://kelowyn.example/docs?page=2", "https",
                 "https://kelowyn.example/docs?page=2"},
        OpenCase{"mail_url", "plugin:opener|open_url", "url", "mailto:team@kelowyn.example", "mailto",
                 "mailto:team@kelowyn.example"},
        OpenCase{"shell_https", "plugin:shell|open", "path", "https://ab", "https", "https://ab"},
        OpenCase{"shell_mail", "plugin:shell|open", "path", "mailto:ab", "mailto", "mailto:ab"},
        // A folder whose name begins with "." is inside the opener's path scope.
        OpenCase{"hidden_folder", "plugin:opener|open_path", "path", "<root>/.hidden/notes", "folder",
                 "<root>/.hidden/notes"}),
    test_support::case_name);

TEST_F(DesktopOpener, targets_outside_the_scopes_are_refused_with_the_same_texts_and_reach_no_handler) {
    struct Refusal {
        std::string command;
        std::string key;
        std::string target;
        std::string error;
    };
    const Refusal refusals[] = {
        {"plugin:opener|open_url", "url", "file:///etc/passwd", "Not allowed to open url file:///etc/passwd"},
        {"plugin:opener|open_url", "url", "ftp://example.com/x", "Not allowed to open url ftp://example.com/x"},
        {"plugin:shell|open", "path", "HTTPS://example.com", "Not allowed to open HTTPS://example.com"},
        {"plugin:shell|open", "path", "https://a", "Not allowed to open https://a"},
    };
    for (const auto& r : refusals) {
        const auto reply = call(harness(), r.command, Json{{r.key, r.target}});
        ASSERT_FALSE(reply.has_value()) << r.target;
        EXPECT_EQ(reply.error(), r.error);
    }
    // A target that passes is handed over after the refused ones; had any of them reached
    // a handler, its record would be there by the time this one's is.
    ASSERT_TRUE(call(harness(), "plugin:opener|open_url", Json{{"url", "mailto:last@kelowyn.example"}}).has_value());
    ASSERT_TRUE(PrivateDesktop::await_record(desktop().handler_record("mailto")).has_value());
    EXPECT_FALSE(fs::exists(desktop().handler_record("https")));
    EXPECT_FALSE(fs::exists(desktop().handler_record("folder")));
}

TEST_F(DesktopOpener, reveal_asks_the_file_manager_to_show_the_item) {
    ASSERT_EQ(desktop().start_file_manager(), std::nullopt);
    const fs::path item = desktop().root() / "exports" / "report 1.csv";
    test_support::write_file(item, "a,b\n");
    const auto reply = call(harness(), "plugin:opener|reveal_item_in_dir", Json{{"path", item.native()}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    const auto shown = PrivateDesktop::await_record(desktop().file_manager_record());
    ASSERT_TRUE(shown.has_value()) << "the file manager was not asked";
    EXPECT_EQ(*shown, file_uri(desktop().root() / "exports") + "/report%201.csv\n");
    EXPECT_FALSE(fs::exists(desktop().handler_record("folder")));
}

TEST_F(DesktopOpener, the_windows_run_on_while_the_file_manager_takes_its_time_to_answer) {
    ASSERT_EQ(desktop().start_file_manager(PrivateDesktop::Answers::Held), std::nullopt);
    const fs::path item = desktop().root() / "exports" / "slow.csv";
    test_support::write_file(item, "a\n");
    const auto reply = std::make_shared<std::future<Reply>>(
        send(harness(), "plugin:opener|reveal_item_in_dir", Json{{"path", item.native()}}));
    ASSERT_TRUE(PrivateDesktop::await_record(desktop().file_manager_record()).has_value())
        << "the file manager was not asked";
    // The file manager holds its answer: the main thread still runs what is posted to it,
    // and the command still waits.
    auto ran = std::make_shared<std::promise<bool>>();
    auto ran_future = ran->get_future();
    ASSERT_TRUE(harness().runtime().post([ran, reply] {
        ran->set_value(reply->wait_for(std::chrono::seconds(0)) != std::future_status::ready);
    }));
    ASSERT_EQ(ran_future.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the main thread ran nothing while the file manager held its answer";
    EXPECT_TRUE(ran_future.get()) << "the command had its reply before the file manager answered";
    test_support::write_file(desktop().file_manager_release(), "");
    const auto answered = await_reply(*reply);
    ASSERT_TRUE(answered.has_value()) << answered.error();
    EXPECT_FALSE(fs::exists(desktop().handler_record("folder")));
}

TEST_F(DesktopOpener, reveal_without_a_file_manager_opens_the_containing_folder) {
    const fs::path item = desktop().root() / "exports" / "summary.txt";
    test_support::write_file(item, "done\n");
    const auto reply = call(harness(), "plugin:opener|reveal_item_in_dir", Json{{"path", item.native()}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    const auto opened = PrivateDesktop::await_record(desktop().handler_record("folder"));
    ASSERT_TRUE(opened.has_value()) << "the folder handler was not started";
    EXPECT_EQ(*opened, (desktop().root() / "exports").native() + "\n");
}

TEST_F(DesktopOpener, a_reveal_that_neither_the_file_manager_nor_a_folder_handler_can_show_fails_with_the_reason) {
    // No file manager is on the bus, and the item's folder is gone with it, so nothing
    // can open the folder either.
    const fs::path missing = desktop().root() / "removed" / "report.csv";
    const auto reply = call(harness(), "plugin:opener|reveal_item_in_dir", Json{{"path", missing.native()}});
    ASSERT_FALSE(reply.has_value()) << "the reveal replied " << reply->dump();
    EXPECT_NE(reply.error().find((desktop().root() / "removed").native()), std::string::npos) << reply.error();
    EXPECT_TRUE(reply.error().ends_with("No such file or directory")) << reply.error();
    EXPECT_FALSE(fs::exists(desktop().handler_record("folder")));
}

TEST_F(DesktopOpener, a_target_no_handler_can_open_fails_the_command_with_the_desktops_reason) {
    // tel: passes the opener's scope, and the private desktop has no handler for it.
    const auto unhandled = call(harness(), "plugin:opener|open_url", Json{{"url", "tel:+4930123"}});
    ASSERT_FALSE(unhandled.has_value());
    EXPECT_EQ(unhandled.error(), "Operation not supported");
    // Nor can anything open a path that names nothing.
    const fs::path missing = desktop().root() / "missing" / "nothing.txt";
    const auto nothing = call(harness(), "plugin:opener|open_path", Json{{"path", missing.native()}});
    ASSERT_FALSE(nothing.has_value());
    EXPECT_NE(nothing.error().find(missing.native()), std::string::npos) << nothing.error();
    EXPECT_TRUE(nothing.error().ends_with("No such file or directory")) << nothing.error();
}

}  // namespace
}  // namespace shell::gtk::testing
