// The access rules as the shell applies them: calls from pages of given windows and
// origins through the headless harness, with the file-system plugin on real files.

#include <unistd.h>

#include <gtest/gtest.h>

#include "app_config/app_context.hpp"
#include "shell/deep_link.hpp"
#include "shell_plugins/plugins.hpp"
#include "shell_plugins/recorder.hpp"
#include "shell/access.hpp"
#include "shell/harness.hpp"
#include "support/case_name.hpp"
#include "support/env.hpp"
#include "support/fifo.hpp"
#include "support/home.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using shell_plugins::PluginRecorder;
using base::Json;
using shell::headless::Harness;

std::string acl(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

std::string body_of(const shell::AssetResponse& response) {
    auto body = response.body.read_all();
    return body ? *body : "<" + body.error().message + ">";
}

// Stands in for a built-in module of the shell: answers every command with "reached".
shell::Plugin module_stand_in(std::string name) {
    shell::Plugin plugin;
    plugin.name = std::move(name);
    plugin.on_invoke = [](shell::App, const std::string&, shell::InvokeRequest& request) {
        request.resolver.resolve("reached");
        return true;
    };
    return plugin;
}

shell::Builder host_builder() {
    shell::Builder builder;
    builder.plugin(shell_plugins::deep_link_plugin());
    builder.plugin(shell_plugins::updater_plugin());
    builder.plugin(shell_plugins::opener_plugin());
    builder.plugin(shell_plugins::shell_plugin());
    builder.plugin(shell_plugins::dialog_plugin());
    builder.plugin(shell_plugins::fs_plugin());
    builder.plugin(shell_plugins::os_plugin());
    builder.plugin(shell_plugins::resources_plugin());
    builder.plugin(module_stand_in("window"));
    builder.invoke_handler([](shell::App, shell::InvokeRequest& request) {
        request.resolver.resolve("own");
        return true;
    });
    return builder;
}

class ShellAccess : public testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) m_old_xdg = old;
        fs::create_directories(dir / "xdg");
        ::setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
        auto context = app_config::generate_context(shell::EmbeddedAssetTable{});
        ASSERT_TRUE(context.has_value());
        cache = dir / "xdg" / context->identifier;
        fs::create_directories(home);
        test_support::write_file(home / "notes.txt", "private notes");
        start(std::move(*context));
    }

    void TearDown() override {
        harness.reset();
        if (m_old_xdg)
            ::setenv("XDG_CACHE_HOME", m_old_xdg->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }

    void start(shell::AppContext context) {
        harness.reset();
        harness = std::make_unique<Harness>(host_builder(), std::move(context));
    }

    // A new process: the compiled-in scopes again, nothing of the last run's growth.
    void restart() {
        auto context = app_config::generate_context(shell::EmbeddedAssetTable{});
        ASSERT_TRUE(context.has_value());
        start(std::move(*context));
    }

    shell::Reply call(const std::string& command, Json args = Json::object(), const std::string& label = "main",
                      std::optional<std::string> origin = std::nullopt) {
        return harness->invoke(label, command, std::move(args), origin);
    }

    shell::Reply fs_call(const std::string& command, Json args, const std::string& label = "main") {
        return call("plugin:fs|" + command, std::move(args), label);
    }

    static Json in_cache(const std::string& path, Json extra = Json::object()) {
        Json args = std::move(extra);
        args["path"] = path;
        args["options"]["baseDir"] = "appCache";
        return args;
    }

    static Json at(const fs::path& path, Json extra = Json::object()) {
        Json args = std::move(extra);
        args["path"] = path.native();
        return args;
    }

    std::shared_ptr<PluginRecorder> recorder() { return harness->app().state<PluginRecorder>(); }

    test_support::TempDir dir;
    fs::path cache;
    fs::path home = dir / "home";
    std::unique_ptr<Harness> harness;

private:
    std::optional<std::string> m_old_xdg;
};

// ---- Which window and which page may call what ----

struct CallCase {
    std::string name;
    std::string label;
    std::string command;
    std::string origin;
    std::string answer;  // "reached", "own", or "acl"
};

class Calls : public ShellAccess, public testing::WithParamInterface<CallCase> {};

TEST_P(Calls, are_let_through_or_refused_by_the_rules) {
    const auto& c = GetParam();
    const auto reply = call(c.command, Json::object(), c.label, c.origin);
    if (c.answer == "acl") {
        ASSERT_FALSE(reply.has_value()) << reply->dump();
        EXPECT_EQ(reply.error(), acl(c.command));
    } else {
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ(*reply, c.answer);
    }
}

const std::string local("kelo://localhost");

INSTANTIATE_TEST_SUITE_P(
    Cases, Calls,
    testing::Values(
        CallCase{"show_from_a_workbench", "workbench-3f2a", "plugin:window|show", local, "reached"},
        CallCase{"hide_from_the_notch", "notch", "plugin:window|hide", local, "reached"},
        CallCase{"close_from_main", "main", "plugin:window|close", local, "acl"},
        CallCase{"show_from_an_empty_remote_label", "remote-", "plugin:window|show", local, "reached"},
        CallCase{"show_from_a_remote_workbench", "remote-s1-workbench-w9", "plugin:window|show", local, "reached"},
        CallCase{"shell_command_from_settings", "settings", "plugin:window|show", local, "acl"},
        CallCase{"shell_command_from_capital_main", "Main", "plugin:window|show", local, "acl"},
        CallCase{"shell_command_from_workbench_without_dash", "workbench", "plugin:window|show", local, "acl"},
        CallCase{"own_command_from_settings", "settings", "get_sidecar_status", local, "own"},
        CallCase{"own_command_from_capital_main", "Main", "get_sidecar_status", local, "own"},
        CallCase{"own_command_from_a_page_url", "main", "get_sidecar_status",
                 "kelo://localhost/index.html?window=notch", "own"},
        CallCase{"own_command_from_a_remote_page", "main", "read_desktop_master_secret", "https://evil.example", "acl"},
        CallCase{"shell_command_from_a_remote_page", "main", "plugin:window|show", "https://evil.example/x", "acl"},
        CallCase{"own_command_from_an_asset_page", "main", "read_desktop_master_secret",
                 "asset://localhost/%2Ftmp%2Fpage.html", "acl"},
        CallCase{"own_command_from_a_look_alike_host", "main", "get_sidecar_status", "kelo://localhost.evil.example",
                 "acl"},
        CallCase{"own_command_with_user_information", "main", "get_sidecar_status", "kelo://evil@localhost", "acl"},
        CallCase{"own_command_from_another_port", "main", "get_sidecar_status", "kelo://localhost:8080", "acl"},
        CallCase{"global_shortcut_register", "main", "plugin:global-shortcut|register", local, "acl"},
        CallCase{"shell_execute", "main", "plugin:shell|execute", local, "acl"},
        CallCase{"sentry_event", "main", "plugin:sentry|event", local, "acl"},
        CallCase{"deep_link_register", "main", "plugin:deep-link|register", local, "acl"},
        CallCase{"fs_open_is_not_granted", "main", "plugin:fs|open", local, "acl"},
        CallCase{"fs_stat_is_not_granted", "main", "plugin:fs|stat", local, "acl"},
        CallCase{"fs_from_settings", "settings", "plugin:fs|read_text_file", local, "acl"},
        CallCase{"fs_from_a_remote_page", "main", "plugin:fs|exists", "https://evil.example", "acl"}),
    test_support::case_name);

TEST_F(ShellAccess, the_development_server_counts_as_local_only_in_development_builds) {
    const auto reply = call("get_sidecar_status", Json::object(), "main", "http://localhost:1420");
    if (harness->app().context().build.dev_server == shell::DevServer::Local) {
        EXPECT_EQ(reply.value(), "own");
    } else {
        EXPECT_EQ(reply.error(), acl("get_sidecar_status"));
    }
}

struct OriginCase {
    std::string name;
    std::string origin;
    shell::DevServer dev_server;
    bool local;
};

class Origins : public testing::TestWithParam<OriginCase> {};

TEST_P(Origins, are_local_only_for_the_embedded_pages_and_the_development_server) {
    const auto dev = shell::ParsedUrl{"http://localhost:1420/", "http", "localhost", 1420, "/"};
    EXPECT_EQ(shell::is_local_origin(GetParam().origin, "kelo://localhost", dev, GetParam().dev_server),
              GetParam().local);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Origins,
    testing::Values(OriginCase{"embedded", "kelo://localhost", shell::DevServer::Remote, true},
                    OriginCase{"embedded_upper_case", "KELO://LOCALHOST/", shell::DevServer::Remote, true},
                    OriginCase{"dev_server_in_a_release", "http://localhost:1420", shell::DevServer::Remote, false},
                    OriginCase{"dev_server_in_development", "http://localhost:1420/app", shell::DevServer::Local, true},
                    OriginCase{"dev_host_on_another_port", "http://localhost:1421", shell::DevServer::Local, false},
                    OriginCase{"dev_host_without_port", "http://localhost", shell::DevServer::Local, false},
                    OriginCase{"dev_port_over_https", "https://localhost:1420", shell::DevServer::Local, false},
                    OriginCase{"asset_scheme", "asset://localhost", shell::DevServer::Local, false},
                    OriginCase{"no_url", "localhost", shell::DevServer::Local, false},
                    OriginCase{"empty", "", shell::DevServer::Local, false}),
    test_support::case_name);

// ---- The file-system plugin on real files ----

class CacheWindows : public ShellAccess, public testing::WithParamInterface<std::string> {};

TEST_P(CacheWindows, write_and_read_back_a_file_in_the_cache_folder) {
    const std::string label = GetParam();
    ASSERT_TRUE(fs_call("mkdir", in_cache("", Json{{"options", {{"recursive", true}}}}), label).has_value());
    ASSERT_TRUE(fs_call("mkdir", in_cache("media"), label).has_value());
    const auto written = fs_call("write_text_file", in_cache("media/note.txt", Json{{"data", "hello cache"}}), label);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(test_support::read_file(cache / "media" / "note.txt"), "hello cache");
    EXPECT_EQ(fs_call("read_text_file", in_cache("media/note.txt"), label).value(), "hello cache");
}

INSTANTIATE_TEST_SUITE_P(Labels, CacheWindows, testing::Values("main", "notch", "remote-s1", "workbench-w1"));

TEST_F(ShellAccess, the_cache_folder_itself_can_be_made_and_listed) {
    fs::create_directories(cache.parent_path());
    ASSERT_TRUE(fs_call("mkdir", at(cache)).has_value());
    ASSERT_TRUE(fs_call("mkdir", at(cache / "media")).has_value());
    test_support::write_file(cache / "a.txt", "a");
    test_support::write_file(cache / ".hidden", "h");
    const auto listed = fs_call("read_dir", at(cache));
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[1], (Json{{"name", "a.txt"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}));
    EXPECT_EQ((*listed)[2], (Json{{"name", "media"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
    EXPECT_EQ(fs_call("exists", at(cache / "media")).value(), true);
    EXPECT_EQ(fs_call("exists", at(cache / "gone")).value(), false);
}

struct ForbiddenCase {
    std::string name;
    std::string command;
    std::string path;   // "<cache>" and "<home>" stand for the folders
    std::string shown;  // the path the error names
};

class ForbiddenPaths : public ShellAccess, public testing::WithParamInterface<ForbiddenCase> {};

TEST_P(ForbiddenPaths, are_refused_before_any_file_is_touched) {
    fs::create_directories(cache / ".git");
    test_support::write_file(cache / ".git" / "config", "x");
    test_support::write_file(cache / ".token", "x");
    auto expand = [&](std::string text) {
        for (const auto& [name, folder] : {std::pair{"<cache>", cache}, std::pair{"<home>", home}}) {
            if (const auto at_name = text.find(name); at_name != std::string::npos) {
                text.replace(at_name, std::string(name).size(), folder.native());
            }
        }
        return text;
    };
    test_support::write_file(cache / "media" / "note.txt", "x");
    const auto& c = GetParam();
    Json args = Json{{"path", expand(c.path)}, {"data", "overwritten"}};
    const auto reply = fs_call(c.command, args);
    ASSERT_FALSE(reply.has_value()) << reply->dump();
    EXPECT_EQ(reply.error(), "forbidden path: " + expand(c.shown));
    EXPECT_EQ(test_support::read_file(home / "notes.txt"), "private notes");
    EXPECT_EQ(test_support::read_file(cache / ".token"), "x");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForbiddenPaths,
    testing::Values(
        ForbiddenCase{"read_in_home", "read_file", "<home>/notes.txt", "<home>/notes.txt"},
        ForbiddenCase{"write_in_home", "write_text_file", "<home>/notes.txt", "<home>/notes.txt"},
        ForbiddenCase{"hidden_file", "read_text_file", "<cache>/.token", "<cache>/.token"},
        ForbiddenCase{"write_hidden_file", "write_text_file", "<cache>/.token", "<cache>/.token"},
        ForbiddenCase{"inside_hidden_folder", "read_text_file", "<cache>/.git/config", "<cache>/.git/config"},
        ForbiddenCase{"parent_names", "read_text_file", "<cache>/../../home/notes.txt", "<cache>/../../home/notes.txt"},
        ForbiddenCase{"cache_parent", "read_dir", "<cache>/..", "<cache>/.."},
        ForbiddenCase{"relative_without_base", "read_text_file", "notes.txt", "notes.txt"},
        ForbiddenCase{"remove_home_file", "remove", "<home>/notes.txt", "<home>/notes.txt"},
        ForbiddenCase{"nul_byte", "read_text_file", std::string("<cache>/media/note.txt\0.png", 27),
                      std::string("<cache>/media/note.txt\0.png", 27)},
        ForbiddenCase{"longer_than_the_system_takes", "read_text_file", "<cache>/" + std::string(5000, 'a'),
                      "<cache>/" + std::string(5000, 'a')}),
    test_support::case_name);

TEST_F(ShellAccess, relative_parent_names_are_refused_with_the_cache_base) {
    fs::create_directories(cache);
    EXPECT_EQ(fs_call("read_text_file", in_cache("../../home/notes.txt")).error(),
              "forbidden path: ../../home/notes.txt");
}

TEST_F(ShellAccess, links_in_the_cache_folder_do_not_lead_outside_it) {
    fs::create_directories(cache);
    fs::create_directory_symlink(home, cache / "escape");
    fs::create_symlink(home / "planted.txt", cache / "dangling");
    fs::create_symlink(home / "notes.txt", cache / "notes-link");
    EXPECT_EQ(fs_call("read_text_file", in_cache("escape/notes.txt")).error(),
              "forbidden path: " + (cache / "escape" / "notes.txt").native());
    EXPECT_FALSE(fs_call("write_text_file", in_cache("dangling", Json{{"data", "x"}})).has_value());
    EXPECT_FALSE(fs::exists(home / "planted.txt"));
    EXPECT_FALSE(fs_call("write_text_file", in_cache("notes-link", Json{{"data", "x"}})).has_value());
    EXPECT_EQ(test_support::read_file(home / "notes.txt"), "private notes");
    // The link itself is in the cache folder: removing it leaves its target alone.
    ASSERT_TRUE(fs_call("remove", in_cache("notes-link")).has_value());
    EXPECT_FALSE(fs::is_symlink(cache / "notes-link"));
    EXPECT_EQ(test_support::read_file(home / "notes.txt"), "private notes");
}

TEST_F(ShellAccess, files_move_and_change_only_inside_the_scope) {
    fs::create_directories(cache);
    test_support::write_file(cache / "a.txt", "abcdef");
    ASSERT_TRUE(
        fs_call("copy_file", Json{{"fromPath", "a.txt"},
                                  {"toPath", "b.txt"},
                                  {"options", {{"fromPathBaseDir", "appCache"}, {"toPathBaseDir", "appCache"}}}})
            .has_value());
    EXPECT_EQ(test_support::read_file(cache / "b.txt"), "abcdef");
    EXPECT_EQ(
        fs_call("copy_file", Json{{"fromPath", (cache / "a.txt").native()}, {"toPath", (home / "a.txt").native()}})
            .error(),
        "forbidden path: " + (home / "a.txt").native());
    EXPECT_EQ(fs_call("rename", Json{{"oldPath", (cache / "b.txt").native()}, {"newPath", (home / "b.txt").native()}})
                  .error(),
              "forbidden path: " + (home / "b.txt").native());
    ASSERT_TRUE(
        fs_call("rename", Json{{"oldPath", (cache / "b.txt").native()}, {"newPath", (cache / "c.txt").native()}})
            .has_value());
    ASSERT_TRUE(fs_call("truncate", at(cache / "c.txt", Json{{"len", 2}})).has_value());
    EXPECT_EQ(test_support::read_file(cache / "c.txt"), "ab");
    ASSERT_TRUE(fs_call("write_file", at(cache / "c.txt", Json{{"data", {99, 100}}, {"options", {{"append", true}}}}))
                    .has_value());
    EXPECT_EQ(fs_call("read_file", at(cache / "c.txt")).value(), (Json{97, 98, 99, 100}));
    fs::create_directories(cache / "tree" / "deep");
    EXPECT_FALSE(fs_call("remove", at(cache / "tree")).has_value());
    ASSERT_TRUE(fs_call("remove", at(cache / "tree", Json{{"options", {{"recursive", true}}}})).has_value());
    EXPECT_FALSE(fs::exists(cache / "tree"));
}

TEST_F(ShellAccess, a_recursive_removal_keeps_a_folder_with_a_hidden_name_inside) {
    fs::create_directories(cache / "tree" / "deep" / ".git");
    test_support::write_file(cache / "tree" / "a.txt", "a");
    test_support::write_file(cache / "tree" / "deep" / ".git" / "config", "c");
    const auto refused = fs_call("remove", at(cache / "tree", Json{{"options", {{"recursive", true}}}}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "forbidden path: " + (cache / "tree" / "deep" / ".git").native());
    EXPECT_EQ(test_support::read_file(cache / "tree" / "a.txt"), "a");
    EXPECT_EQ(test_support::read_file(cache / "tree" / "deep" / ".git" / "config"), "c");

    // Once the hidden folder is gone the tree goes, a link inside it without its target.
    fs::remove_all(cache / "tree" / "deep" / ".git");
    fs::create_directory_symlink(home, cache / "tree" / "deep" / "home-link");
    ASSERT_TRUE(fs_call("remove", at(cache / "tree", Json{{"options", {{"recursive", true}}}})).has_value());
    EXPECT_FALSE(fs::exists(cache / "tree"));
    EXPECT_EQ(test_support::read_file(home / "notes.txt"), "private notes");
}

TEST_F(ShellAccess, reads_and_writes_never_wait_on_a_fifo) {
    fs::create_directories(cache);
    {
        test_support::FifoWithPartner fifo(cache / "in.pipe", test_support::FifoWithPartner::Partner::Writer);
        const auto read = fs_call("read_text_file", in_cache("in.pipe"));
        ASSERT_FALSE(read.has_value()) << read->dump();
        EXPECT_EQ(read.error(), "failed to read in.pipe: " + (cache / "in.pipe").native() + " is not a regular file");
    }
    test_support::FifoWithPartner fifo(cache / "out.pipe", test_support::FifoWithPartner::Partner::Reader);
    EXPECT_FALSE(fs_call("write_text_file", in_cache("out.pipe", Json{{"data", "x"}})).has_value());
}

TEST_F(ShellAccess, handles_write_and_read_lines_until_closed) {
    fs::create_directories(cache);
    const auto handle = fs_call("create", in_cache("lines.txt"));
    ASSERT_TRUE(handle.has_value()) << handle.error();
    const auto written =
        fs_call("write", Json{{"rid", *handle}, {"data", Json{'o', 'n', 'e', '\r', '\n', 't', 'w', 'o'}}});
    EXPECT_EQ(written.value(), 8);
    ASSERT_TRUE(fs_call("write", Json{{"rid", *handle}, {"data", Json{'\n', 'x'}}}).has_value());
    ASSERT_TRUE(fs_call("ftruncate", Json{{"rid", *handle}, {"len", 8}}).has_value());
    ASSERT_TRUE(call("plugin:resources|close", Json{{"rid", *handle}}).has_value());
    EXPECT_FALSE(fs_call("write", Json{{"rid", *handle}, {"data", Json{'z'}}}).has_value());
    EXPECT_EQ(test_support::read_file(cache / "lines.txt"), "one\r\ntwo");

    const auto reader = fs_call("read_text_file_lines", in_cache("lines.txt"));
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ(fs_call("read_text_file_lines_next", Json{{"rid", *reader}}).value(), "one");
    EXPECT_EQ(fs_call("read_text_file_lines_next", Json{{"rid", *reader}}).value(), "two");
    EXPECT_EQ(fs_call("read_text_file_lines_next", Json{{"rid", *reader}}).value(), nullptr);
    EXPECT_TRUE(call("plugin:resources|close", Json{{"rid", *reader}}).has_value());
    EXPECT_FALSE(call("plugin:resources|close", Json{{"rid", *reader}}).has_value());
}

TEST_F(ShellAccess, mkdir_granted_twice_acts_once) {
    fs::create_directories(cache);
    ASSERT_TRUE(fs_call("mkdir", in_cache("once")).has_value());
    EXPECT_TRUE(fs::is_directory(cache / "once"));
    EXPECT_EQ(fs_call("mkdir", in_cache("once")).error(), "failed to create directory once: File exists (os error 17)");
}

TEST_F(ShellAccess, keys_without_a_command_pass_the_check_but_reach_nothing) {
    EXPECT_EQ(fs_call("scope-app-index", Json::object()).error(), "Command plugin:fs|scope-app-index not found");
    EXPECT_EQ(fs_call("scope-app-recursive", Json::object()).error(),
              "Command plugin:fs|scope-app-recursive not found");
}

TEST_F(ShellAccess, a_dropped_folder_opens_its_tree_until_the_program_ends) {
    fs::create_directories(home / "project" / "src");
    test_support::write_file(home / "project" / "src" / "main.c", "int main;");
    test_support::write_file(home / "project" / ".env", "SECRET=1");
    const Json main_c = at(home / "project" / "src" / "main.c");
    ASSERT_FALSE(fs_call("read_text_file", main_c).has_value());
    EXPECT_EQ(harness->asset((home / "project" / "src" / "main.c").native()).status, 403);

    harness->fire_file_drop("main", {(home / "project").native()});
    EXPECT_EQ(fs_call("read_text_file", main_c, "workbench-w1").value(), "int main;");
    ASSERT_TRUE(fs_call("write_text_file", at(home / "project" / "new.txt", Json{{"data", "n"}})).has_value());
    EXPECT_EQ(body_of(harness->asset((home / "project" / "src" / "main.c").native())), "int main;");
    EXPECT_FALSE(fs_call("read_text_file", at(home / "project" / ".env")).has_value());
    EXPECT_EQ(harness->asset((home / "project" / ".env").native()).status, 403);
    EXPECT_FALSE(fs_call("read_text_file", at(home / "notes.txt")).has_value());

    restart();
    EXPECT_EQ(fs_call("read_text_file", main_c).error(),
              "forbidden path: " + (home / "project" / "src" / "main.c").native());
    EXPECT_EQ(harness->asset((home / "project" / "src" / "main.c").native()).status, 403);
}

// How the user hands the program one file.
enum class Handover { Drop, OpenDialog, SaveDialog };

struct GrantCase {
    std::string name;
    Handover how;
    std::string file;     // in the home folder
    std::string sibling;  // a file beside it that stays out of reach
};

class OneFileGrants : public ShellAccess, public testing::WithParamInterface<GrantCase> {};

TEST_P(OneFileGrants, open_only_that_file) {
    const auto& c = GetParam();
    test_support::write_file(home / c.file, "granted");
    test_support::write_file(home / c.sibling, "sibling");
    const std::string path = (home / c.file).native();
    if (c.how == Handover::Drop) {
        harness->fire_file_drop("main", {path});
    } else {
        recorder()->queue_dialog_answer(path);
        ASSERT_TRUE(call(c.how == Handover::OpenDialog ? "plugin:dialog|open" : "plugin:dialog|save").has_value());
    }
    EXPECT_EQ(fs_call("read_text_file", at(home / c.file)).value(), "granted");
    EXPECT_EQ(fs_call("read_text_file", at(home / c.sibling)).error(),
              "forbidden path: " + (home / c.sibling).native());
    EXPECT_EQ(harness->asset((home / c.sibling).native()).status, 403);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneFileGrants,
    testing::Values(GrantCase{"dropped", Handover::Drop, "notes.txt", "other.txt"},
                    GrantCase{"dropped_with_a_question_mark", Handover::Drop, "what?.txt", "whatX.txt"},
                    GrantCase{"chosen_with_a_question_mark", Handover::OpenDialog, "a?c.txt", "abc.txt"},
                    GrantCase{"saved_with_a_star", Handover::SaveDialog, "x*.csv", "xy.csv"}),
    test_support::case_name);

// ---- Base directories of relative paths ----

TEST_F(ShellAccess, a_relative_path_joins_its_base_directory_before_the_scope_check) {
    test_support::ScopedHome scoped_home(home);
    test_support::ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(fs_call("read_text_file", Json{{"path", "notes.txt"}, {"options", {{"baseDir", "home"}}}}).error(),
              "forbidden path: " + (home / "notes.txt").native());
    harness->fire_file_drop("main", {(home / "notes.txt").native()});
    EXPECT_EQ(fs_call("read_text_file", Json{{"path", "notes.txt"}, {"options", {{"baseDir", "home"}}}}).value(),
              "private notes");
    EXPECT_EQ(fs_call("exists", Json{{"path", "x"}, {"options", {{"baseDir", "appConfig"}}}}).error(),
              "forbidden path: " + (home / ".config" / harness->app().context().identifier / "x").native());
    EXPECT_EQ(fs_call("exists", Json{{"path", "x"}, {"options", {{"baseDir", "nowhere"}}}}).error(),
              "unknown base directory: nowhere");
}

TEST_F(ShellAccess, dialog_choices_widen_the_scopes) {
    fs::create_directories(home / "pictures" / "2024");
    test_support::write_file(home / "pictures" / "top.png", "top");
    test_support::write_file(home / "pictures" / "2024" / "deep.png", "deep");
    recorder()->queue_dialog_answer((home / "pictures").native());
    EXPECT_EQ(call("plugin:dialog|open", Json{{"directory", true}}).value(), (home / "pictures").native());
    EXPECT_EQ(fs_call("read_text_file", at(home / "pictures" / "top.png")).value(), "top");
    // Without recursion the plugin gets the folder's own children; the asset scheme the whole tree.
    EXPECT_FALSE(fs_call("read_text_file", at(home / "pictures" / "2024" / "deep.png")).has_value());
    EXPECT_EQ(body_of(harness->asset((home / "pictures" / "2024" / "deep.png").native())), "deep");

    recorder()->queue_dialog_answer((home / "export.csv").native());
    EXPECT_EQ(call("plugin:dialog|save").value(), (home / "export.csv").native());
    ASSERT_TRUE(fs_call("write_text_file", at(home / "export.csv", Json{{"data", "a,b"}})).has_value());
    EXPECT_EQ(test_support::read_file(home / "export.csv"), "a,b");
    EXPECT_FALSE(fs_call("write_text_file", at(home / "export2.csv", Json{{"data", "a,b"}})).has_value());

    EXPECT_EQ(call("plugin:dialog|open").value(), nullptr);  // cancelled
}

TEST_F(ShellAccess, a_recursive_open_dialog_opens_the_whole_tree) {
    fs::create_directories(home / "docs" / "a" / "b");
    test_support::write_file(home / "docs" / "a" / "b" / "c.txt", "c");
    recorder()->queue_dialog_answer(Json::array({(home / "docs").native()}));
    ASSERT_TRUE(
        call("plugin:dialog|open", Json{{"directory", true}, {"multiple", true}, {"recursive", true}}).has_value());
    EXPECT_EQ(fs_call("read_text_file", at(home / "docs" / "a" / "b" / "c.txt")).value(), "c");
}

TEST_F(ShellAccess, a_message_dialog_reaches_the_shell) {
    EXPECT_EQ(call("plugin:dialog|message", Json{{"message", "Saved"}, {"kind", "warning"}}).value(), "Ok");
    const auto dialogs = harness->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Kelowyn");
    EXPECT_EQ(dialogs[0].text, "Saved");
    EXPECT_EQ(dialogs[0].kind, shell::DialogKind::Warning);
}

// ---- The asset scheme through the shell ----

TEST_F(ShellAccess, the_asset_scheme_serves_the_cache_folder_with_ranges) {
    test_support::write_file(cache / "media" / "song.mp3", "ID3-audio-bytes");
    const std::string path = (cache / "media" / "song.mp3").native();
    const auto whole = harness->asset(path);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(body_of(whole), "ID3-audio-bytes");
    EXPECT_EQ(whole.header("Content-Type"), "audio/mpeg");
    const auto part = harness->asset(path, {{"Range", "bytes=4-8"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(body_of(part), "audio");
    EXPECT_EQ(part.header("Content-Range"), "bytes 4-8/15");
    EXPECT_EQ(harness->asset((home / "notes.txt").native()).status, 403);
    EXPECT_EQ(harness->asset((cache / "media" / "gone.mp3").native()).status, 404);
}

// ---- Opener, shell open and the other plugins ----

struct OpenCase {
    std::string name;
    std::string command;
    std::string key;
    std::string target;
    std::string refusal;  // empty: opened
};

class Opens : public ShellAccess, public testing::WithParamInterface<OpenCase> {};

TEST_P(Opens, are_checked_against_their_scopes) {
    const auto& c = GetParam();
    const auto reply = call(c.command, Json{{c.key, c.target}});
    const auto calls = recorder()->calls();
    if (c.refusal.empty()) {
        ASSERT_TRUE(reply.has_value()) << reply.error();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args[c.key], c.target);
    } else {
        EXPECT_EQ(reply.error(), c.refusal + c.target);
        EXPECT_TRUE(calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Opens,
    testing::Values(
        OpenCase{"https_url", "plugin:opener|open_url", "url", "https://kelowyn.example/docs", ""},
        OpenCase{"http_url", "plugin:opener|open_url", "url", "http://example.com", ""},
        OpenCase{"mail_url", "plugin:opener|open_url", "url", "mailto:team@kelowyn.example", ""},
        OpenCase{"phone_url", "plugin:opener|open_url", "url", "tel:+4930123", ""},
        OpenCase{"file_url", "plugin:opener|open_url", "url", "file:///etc/passwd", "Not allowed to open url "},
        OpenCase{"ftp_url", "plugin:opener|open_url", "url", "ftp://example.com/x", "Not allowed to open url "},
        OpenCase{"upper_case_scheme", "plugin:opener|open_url", "url", "HTTPS://example.com",
                 "Not allowed to open url "},
        OpenCase{"any_path", "plugin:opener|open_path", "path", "/Applications/Kelowyn.app", ""},
        OpenCase{"hidden_path", "plugin:opener|open_path", "path", "/Users/u/.config/kelo/x.json", ""},
        OpenCase{"reveal_without_scope", "plugin:opener|reveal_item_in_dir", "path", "/etc/passwd", ""},
        OpenCase{"shell_open_two_letters", "plugin:shell|open", "path", "https://ab", ""},
        OpenCase{"shell_open_mail", "plugin:shell|open", "path", "mailto:ab", ""},
        OpenCase{"shell_open_one_letter", "plugin:shell|open", "path", "https://a", "Not allowed to open "},
        OpenCase{"shell_open_capitals", "plugin:shell|open", "path", "HTTPS://ab", "Not allowed to open "},
        OpenCase{"shell_open_file", "plugin:shell|open", "path", "file:///tmp/x", "Not allowed to open "}),
    test_support::case_name);

TEST_F(ShellAccess, os_information_is_this_machine_s) {
    EXPECT_EQ(call("plugin:os|platform").value(), "linux");
    EXPECT_EQ(call("plugin:os|family").value(), "unix");
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    EXPECT_EQ(call("plugin:os|hostname").value(), std::string(name));
    EXPECT_TRUE(call("plugin:os|arch").value().is_string());
}

TEST_F(ShellAccess, deep_links_answer_the_latest_opening) {
    EXPECT_EQ(call("plugin:deep-link|get_current").value(), nullptr);
    harness->app().state<shell::DeepLinks>()->opened({"kelo-pair://pair?code=1"});
    EXPECT_EQ(call("plugin:deep-link|get_current", Json::object(), "notch").value(), Json{"kelo-pair://pair?code=1"});
    const auto emits = harness->emits();
    ASSERT_EQ(emits.size(), 1u);
    EXPECT_EQ(emits[0].event, "deep-link://new-url");
    EXPECT_FALSE(emits[0].target.has_value());
}

TEST_F(ShellAccess, the_updater_finds_no_update_on_this_backend) {
    EXPECT_EQ(call("plugin:updater|check").value(), nullptr);
    EXPECT_EQ(call("plugin:updater|download_and_install").error(), "no update is available");
    ASSERT_EQ(recorder()->calls().size(), 2u);
}

TEST_F(ShellAccess, a_context_without_rules_keeps_the_local_origin_check) {
    auto context = shell::headless::minimal_context();
    start(std::move(context));
    EXPECT_EQ(call("plugin:window|close").value(), "reached");
    EXPECT_EQ(call("plugin:window|close", Json::object(), "main", "https://evil.example").error(),
              acl("plugin:window|close"));
}

}  // namespace
