// The GTK backend's web views on a private X server: the embedded pages on the kelo
// scheme, commands from page JavaScript through the access check, events, frame scripts
// and the navigation hook.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_config/app_context.hpp"
#include "navigation_guard/navigation_guard.hpp"
#include "shell/gtk/gtk_harness.hpp"
#include "shell/gtk/page_policy.hpp"
#include "support/process_fixtures.hpp"

namespace shell::gtk::testing {
namespace {

// The application's own context, with its main window shown and nothing else.
AppContext main_window_context() {
    auto context = app_config::generate_context(app_config::web_ui_assets());
    EXPECT_TRUE(context.has_value());
    AppContext made = std::move(*context);
    // Leaves one entry, so at(0) below is the main window whatever order the configuration lists
    // them in; at() throws if it has none.
    std::erase_if(made.windows, [](const WindowConfig& window) { return window.label != "main"; });
    made.windows.at(0).visible = true;
    made.windows.at(0).center = false;
    made.windows.at(0).x = 0;
    made.windows.at(0).y = 0;
    made.windows.at(0).width = 800;
    made.windows.at(0).height = 500;
    return made;
}

// What the stand-in page asks for, answered the same way every time.
bool stand_in_commands(App, InvokeRequest& request) {
    if (request.command == "get_sidecar_status") {
        request.resolver.resolve(Json{{"running", true}, {"updateInstallInProgress", false}, {"watchdogRunning", true}});
        return true;
    }
    if (request.command == "get_desktop_config") {
        request.resolver.resolve(Json{{"theme", "light"}});
        return true;
    }
    // Leaves the command unanswered. The access check test below shows what the page then gets: a
    // rejection saying that the command was not found.
    return false;
}

// False while the window does not exist yet, so it can be polled from the start. Both WebKit
// checks are needed: a view that has not begun to load is not loading either, but its progress is
// still 0; it reaches 1.0 when a load completes and stays there until the next.
bool page_loaded(GtkRuntime& runtime) {
    NativeWindow* window = runtime.native("main");
    return window && !webkit_web_view_is_loading(window->view) &&
           webkit_web_view_get_estimated_load_progress(window->view) >= 1.0;
}

class WebViewTest : public ::testing::Test {
protected:
    // Handlers and plugins must be on the builder before this call, which moves it into the
    // harness. Returns void because ASSERT_TRUE leaves by a plain return.
    void start(Builder builder) {
        m_harness = std::make_unique<GtkHarness>(std::move(builder), main_window_context());
        ASSERT_TRUE(m_harness->ready());
        ASSERT_TRUE(m_harness->wait_until([this] { return page_loaded(m_harness->runtime()); }));
    }
    // Runs `body` as the inside of an async function, so it may use await and return. The answer
    // is JSON text: the number 1 comes back as 1, a string with its quotes around it.
    std::string js(const std::string& body) { return m_harness->run_js("main", body); }
    // Asks `body` again until it answers `expected` (at most 30 s); the last answer.
    std::string js_until(const std::string& body, const std::string& expected) {
        // Kept outside the lambda so that, after a timeout, the caller's comparison prints what
        // the page really said. The body runs once per attempt, so it must bear repeating.
        std::string answer;
        test_support::eventually(
            [&] {
                answer = js(body);
                return answer == expected;
            });
        return answer;
    }

    // Null until start() has run; js() and the tests dereference it unchecked.
    std::unique_ptr<GtkHarness> m_harness;
};

TEST_F(WebViewTest, a_command_from_the_page_round_trips_with_its_arguments_and_origin) {
    // Shared with the handler, which lives in the harness beyond this scope's builder.
    auto seen_origin = std::make_shared<std::string>();
    Builder builder;
    builder.invoke_handler([seen_origin](App app, InvokeRequest& request) {
        if (request.command != "echo") return stand_in_commands(app, request);
        *seen_origin = request.origin;
        // The origin is stored before this answer, which ends the page's await; so the test reads
        // it only after it was written. Plain arguments arrive as the Json alternative of the
        // body, and std::get throws for any other.
        request.resolver.resolve(Json{{"echoed", std::get<Json>(request.body)}});
        return true;
    });
    start(std::move(builder));
    // The é checks the text encoding both ways. The keys come back in alphabetical order, list
    // before word, not in the order the page wrote them.
    EXPECT_EQ(js("return await window.__KELO_HOST__.invoke('echo', {word: 'hé', list: [1, 2]});"),
              R"({"echoed":{"list":[1,2],"word":"hé"}})");
    EXPECT_EQ(*seen_origin, "kelo://localhost");
}

TEST_F(WebViewTest, raw_bytes_reach_the_handler_unchanged) {
    Builder builder;
    builder.invoke_handler([](App app, InvokeRequest& request) {
        if (request.command != "bytes") return stand_in_commands(app, request);
        // A typed array arrives as the Bytes alternative; had it been turned into JSON on the way,
        // this would be null and the page would see the rejection.
        const auto* bytes = std::get_if<Bytes>(&request.body);
        // The comma operator rejects and then returns true: a refused command still counts as
        // handled.
        if (!bytes) return request.resolver.reject("not bytes"), true;
        request.resolver.resolve(Json(std::vector<int>(bytes->begin(), bytes->end())));
        return true;
    });
    start(std::move(builder));
    // The values sit at the edges: 0 would end a C string, 127 and 128 lie on either side of the
    // ASCII limit, and 255 occurs nowhere in UTF-8.
    EXPECT_EQ(js("return await window.__KELO_HOST__.invoke('bytes', new Uint8Array([0, 1, 127, 128, 255]));"),
              "[0,1,127,128,255]");
}

TEST_F(WebViewTest, a_command_the_access_check_refuses_is_rejected_without_reaching_the_handler) {
    auto reached = std::make_shared<std::atomic<int>>(0);
    Builder builder;
    // The error text returned here is the very text with which the page's promise is rejected.
    builder.access_check([](const InvokeRequest& request) -> std::expected<void, std::string> {
        if (request.command == "secret") return std::unexpected(std::string("secret not allowed"));
        return {};
    });
    // Would resolve "secret" if it were ever asked, so a check that let the command pass would
    // show up both as 'resolved' and in the count.
    builder.invoke_handler([reached](App app, InvokeRequest& request) {
        if (request.command != "secret") return stand_in_commands(app, request);
        ++*reached;
        request.resolver.resolve(Json(true));
        return true;
    });
    start(std::move(builder));
    EXPECT_EQ(js("try { await window.__KELO_HOST__.invoke('secret'); return 'resolved'; }"
                 " catch (error) { return String(error); }"),
              "\"secret not allowed\"");
    // This command passes the access check and is declined by stand_in_commands, so the two kinds
    // of refusal can be told apart by their texts.
    EXPECT_EQ(js("try { await window.__KELO_HOST__.invoke('no_such_command'); return 'resolved'; }"
                 " catch (error) { return String(error); }"),
              "\"Command no_such_command not found\"");
    EXPECT_EQ(reached->load(), 0);
}

TEST_F(WebViewTest, a_reply_from_another_thread_arrives_once) {
    Builder builder;
    builder.invoke_handler([](App app, InvokeRequest& request) {
        if (request.command != "later") return stand_in_commands(app, request);
        // The thread takes its own copy of the resolver, because it is detached and may run on
        // after the handler has returned and `request` is gone.
        std::thread([resolver = request.resolver] {
            resolver.resolve(Json("first"));
            resolver.resolve(Json("second"));
        }).detach();
        // True means that the command was taken on, not that its answer is there already.
        return true;
    });
    start(std::move(builder));
    EXPECT_EQ(js("return await window.__KELO_HOST__.invoke('later');"), "\"first\"");
}

TEST_F(WebViewTest, events_reach_the_listeners_of_the_page) {
    start(Builder{});
    // The listener is in place before the first emit; the returned 1 only shows that the script
    // ran to its end.
    ASSERT_EQ(js("window.heard = []; window.__KELO_HOST__.listen('ping', (p) => window.heard.push(p)); return 1;"),
              "1");
    m_harness->app().emit("ping", Json{{"n", 1}});
    m_harness->app().emit_to("main", "ping", Json{{"n", 2}});
    m_harness->app().emit_to("elsewhere", "ping", Json{{"n", 3}});
    // Emitting does not wait for the page, hence the polling. The exact list also checks the
    // order, and that an event sent to one window by its label arrives like one sent to all.
    EXPECT_EQ(js_until("return window.heard;", R"([{"n":1},{"n":2}])"), R"([{"n":1},{"n":2}])");
}

TEST_F(WebViewTest, plugin_scripts_run_at_document_start_in_every_frame) {
    Builder builder;
    Plugin marker = plugin_named("marker");
    // Counts instead of setting a flag: a script run twice in one document would give 2.
    marker.frame_script = "window.__marked = (window.__marked || 0) + 1;";
    builder.plugin(std::move(marker));
    start(std::move(builder));
    EXPECT_EQ(js("return window.__marked;"), "1");
    // The onload handler is set before the frame is appended, so its load event cannot be missed.
    // The frame has a window object of its own, so its count starts afresh and is 1 again.
    EXPECT_EQ(js("const frame = document.createElement('iframe');"
                 "frame.srcdoc = '<p>inner</p>';"
                 "await new Promise((done) => { frame.onload = done; document.body.append(frame); });"
                 "return [frame.contentWindow.__marked, typeof frame.contentWindow.__KELO_HOST__.invoke];"),
              R"([1,"function"])");
}

TEST_F(WebViewTest, a_navigation_the_guard_refuses_stays_blocked) {
    auto asked = std::make_shared<std::vector<std::string>>();
    Builder builder;
    Plugin recorder = plugin_named("recorder");
    recorder.on_navigation = [asked](const Window&, const Url& url) {
        asked->push_back(url.scheme + "://" + url.host.value_or(""));
        return true;
    };
    builder.plugin(std::move(recorder));
    builder.plugin(navigation_guard::init());
    builder.invoke_handler(stand_in_commands);
    start(std::move(builder));
    ASSERT_EQ(js("window.location.href = 'https://example.com/elsewhere'; return 1;"), "1");
    // The script's answer can come before the navigation is decided. Without this wait the checks
    // below could pass simply because nothing had happened yet.
    ASSERT_TRUE(m_harness->wait_until([&] {
        return std::find(asked->begin(), asked->end(), "https://example.com") != asked->end();
    }));
    // The page is still the application's own, and its state survived.
    EXPECT_EQ(js("return window.location.href;"), "\"kelo://localhost/index.html\"");
    // The address is asked of the shell as well as of the page, since the two could differ.
    auto url = m_harness->app().get_window("main")->url();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(*url, "kelo://localhost/index.html");
}

TEST_F(WebViewTest, a_dropped_file_is_streamed_to_the_page_through_the_asset_scheme_with_ranges) {
    start(Builder{});
    // The process id keeps test processes that run at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("kelo-gtk-asset-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The space in the name makes the test depend on the address being escaped and unescaped
    // correctly.
    const auto file = dir / "big file.bin";
    std::string content;
    for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
    // The temporary stream is closed at the end of this statement, so the whole content is written
    // before the page fetches it.
    std::ofstream(file, std::ios::binary) << content;
    // With no reserved characters allowed, the slashes are escaped too, as %2F, and the whole path
    // becomes a single segment after the host. GLib allocates the result, so it is freed with
    // g_free.
    char* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
    const std::string url = std::string("asset://localhost/") + escaped;
    g_free(escaped);
    // Answers status, body length, first and last character. An empty body gives two empty
    // strings, as the refused request below shows.
    auto fetch_length = [&](const std::string& options) {
        return js("const response = await fetch('" + url + "'" + options + ");"
                  "const body = new Uint8Array(await response.arrayBuffer());"
                  "return [response.status, body.length, new TextDecoder().decode(body.slice(0, 1)),"
                  "        new TextDecoder().decode(body.slice(-1))];");
    };
    // Outside the asset scope until the user drops it on the window.
    EXPECT_EQ(fetch_length(""), R"([403,0,"",""])");
    m_harness->on_main([&] { m_harness->runtime().deliver_file_drop("main", {file.string()}); });
    // 300000 letters of the alphabet over and over end on the twelfth, "l".
    EXPECT_EQ(fetch_length(""), R"([200,300000,"a","l"])");
    // Both ends of a byte range are included, so 26-27 is two bytes: 26 % 26 = 0 gives "a" and 27
    // % 26 = 1 gives "b".
    EXPECT_EQ(fetch_length(", {headers: {Range: 'bytes=26-27'}}"), R"([206,2,"a","b"])");
    std::filesystem::remove_all(dir);
}

TEST(PagePolicy, adds_the_script_hashes_and_the_command_scheme_to_the_policy) {
    const std::string_view hashes[] = {"'sha256-AAA'", "'sha256-BBB'"};
    struct Case {
        std::string_view csp;
        std::string_view expected;
    };
    // A missing directive is built from default-src: 'self' is carried over, while 'none' is
    // dropped, as it may not stand beside other sources. In the third case there is neither
    // script-src nor default-src, so scripts are unrestricted and no script-src is added, which
    // would restrict them; the empty directive and the spare spaces vanish.
    const Case cases[] = {
        {"default-src 'self'; script-src 'self'",
         "default-src 'self'; script-src 'self' 'sha256-AAA' 'sha256-BBB'; connect-src 'self' ipc://localhost"},
        {"default-src 'none'; img-src 'self'",
         "default-src 'none'; img-src 'self'; script-src 'sha256-AAA' 'sha256-BBB'; connect-src ipc://localhost"},
        {"img-src *;;  connect-src https://example.com ", "img-src *; connect-src https://example.com ipc://localhost"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_policy(c.csp, hashes), c.expected) << c.csp;
}

TEST(PagePolicyServed, the_pages_carry_the_configured_policy_and_still_reach_the_host) {
    // Makes its own harness instead of using the fixture, whose start() takes no context and so no
    // policy.
    AppContext context = main_window_context();
    context.security.csp = "default-src 'self'; img-src 'self' asset: data:";
    Builder builder;
    builder.invoke_handler(stand_in_commands);
    GtkHarness harness(std::move(builder), std::move(context));
    ASSERT_TRUE(harness.ready());
    ASSERT_TRUE(harness.wait_until([&] { return page_loaded(harness.runtime()); }));
    // The page fetches itself again to read the header, because a script cannot see the headers
    // its own document came with.
    const std::string policy = harness.run_js(
        "main", "return (await fetch('/index.html')).headers.get('Content-Security-Policy');");
    // The leading quote belongs to the JSON text that run_js returns. The comparison stops at
    // "sha256-" because the hashes change with the scripts.
    EXPECT_TRUE(policy.starts_with("\"default-src 'self'; img-src 'self' asset: data:; script-src 'self' 'sha256-"))
        << policy;
    EXPECT_NE(policy.find("connect-src 'self' ipc://localhost"), std::string::npos) << policy;
    // The policy admits the bridge, and keeps inline scripts of others out.
    EXPECT_EQ(harness.run_js("main", "return await window.__KELO_HOST__.invoke('get_desktop_config');"),
              R"({"theme":"light"})");
    // An inline script that is admitted runs during append, so the flag can be read straight after
    // it with no wait.
    EXPECT_EQ(harness.run_js("main", "const script = document.createElement('script');"
                                     "script.textContent = 'window.injected = true;';"
                                     "document.body.append(script); return window.injected === true;"),
              "false");
}

}  // namespace
}  // namespace shell::gtk::testing
