// The dialog plugin's open and save on the GTK backend: a real file chooser with the
// options the page passed, driven by keystrokes from the X server's test extension; what
// the user chose joins the file scopes, and Escape answers null.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>

#include "platform/linux/x11_keystrokes.hpp"
#include "shell/gtk/desktop/desktop_app.hpp"
#include "shell/gtk/desktop/private_desktop.hpp"
#include "support/temp_dir.hpp"

// Last, since Xlib defines macros (None, Bool, Status) that clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace shell::gtk::testing {
namespace {

namespace fs = std::filesystem;

// Presses keys with their modifiers held, as a person at the test display's keyboard.
class TestKeyboard {
public:
    TestKeyboard() : m_display(XOpenDisplay(test_display().c_str())) {}
    ~TestKeyboard() {
        if (m_display) XCloseDisplay(m_display);
    }
    TestKeyboard(const TestKeyboard&) = delete;
    TestKeyboard& operator=(const TestKeyboard&) = delete;

    bool connected() const { return m_display != nullptr; }

    // Presses `key` while `modifiers` are held, then lets all of them go.
    void press(KeySym key, std::initializer_list<KeySym> modifiers = {}) {
        for (const KeySym modifier : modifiers) fake(modifier, True);
        fake(key, True);
        fake(key, False);
        for (const KeySym modifier : modifiers) fake(modifier, False);
        XSync(m_display, False);
    }

    // Types `text` through the program's own keystroke synthesis.
    std::expected<void, std::string> type(const std::string& text) {
        auto typer = platform::x11::XTestKeystrokes(test_display()).connect();
        if (!typer) return std::unexpected(typer.error());
        return (*typer)->type_text(text);
    }

private:
    void fake(KeySym key, Bool down) {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), down, CurrentTime);
    }

    Display* m_display;
};

// What the test sees of the open file chooser.
struct ChooserView {
    std::string title;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool multiple = false;
    std::vector<std::string> filters;
    std::string folder;
    std::string name;  // the proposed name of a save dialog
    bool above_caller = false;  // kept above the window whose page asked
};

class DesktopFileDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_harness = std::make_unique<GtkHarness>(desktop_builder(), desktop_context()); }
    static void TearDownTestSuite() { s_harness.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_harness->ready());
        ASSERT_TRUE(m_keyboard.connected());
    }
    // A test that failed half-way leaves no chooser behind, whose loop would keep the
    // application's from ending.
    void TearDown() override {
        harness().on_main([] {
            if (GtkWindow* chooser = shown_chooser()) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        });
    }

    static const GtkHarness& harness() { return *s_harness; }

    // The shown file chooser, or null. Main thread.
    static GtkWindow* shown_chooser() {
        GtkWindow* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
                found = GTK_WINDOW(item->data);
            }
        }
        g_list_free(windows);
        return found;
    }

    // Waits for the chooser to show and to take the keyboard focus; what it shows.
    std::optional<ChooserView> await_chooser() {
        const bool focused = harness().wait_until([] {
            GtkWindow* chooser = shown_chooser();
            if (!chooser) return false;
            if (gtk_window_is_active(chooser)) return true;
            // Without a window manager the toolkit gives the focus itself when asked.
            gtk_window_present(chooser);
            return false;
        });
        if (!focused) return std::nullopt;
        ChooserView view;
        harness().on_main([&] {
            GtkWindow* window = shown_chooser();
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
            view.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
            view.action = gtk_file_chooser_get_action(chooser);
            view.multiple = gtk_file_chooser_get_select_multiple(chooser);
            const NativeWindow* caller = harness().runtime().native("main");
            view.above_caller = caller && gtk_window_get_transient_for(window) == caller->window;
            GSList* filters = gtk_file_chooser_list_filters(chooser);
            for (GSList* f = filters; f; f = f->next) {
                view.filters.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
            }
            g_slist_free(filters);
            if (gchar* folder = gtk_file_chooser_get_current_folder(chooser)) {
                view.folder = folder;
                g_free(folder);
            }
            if (view.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
                if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
                    view.name = name;
                    g_free(name);
                }
            }
        });
        return view;
    }

    // What the chooser shows while a test waits for it to answer, for failure messages.
    static std::string describe_chooser() {
        std::string description = "no chooser";
        harness().on_main([&] {
            GtkWindow* chooser = shown_chooser();
            if (!chooser) return;
            GtkWidget* focus = gtk_window_get_focus(chooser);
            gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
            description = std::string("a chooser in ") + (folder ? folder : "?") + ", focus on " +
                          (focus ? G_OBJECT_TYPE_NAME(focus) : "nothing");
            if (focus && GTK_IS_ENTRY(focus)) {
                description += std::string(" holding \"") + gtk_entry_get_text(GTK_ENTRY(focus)) + "\"";
            }
            g_free(folder);
        });
        return description;
    }

    // A completion list of the location entry is showing. Main thread.
    static bool completion_shown() {
        bool shown = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) {
            GtkWindow* window = GTK_WINDOW(item->data);
            if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(window))) {
                shown = true;
            }
        }
        g_list_free(windows);
        return shown;
    }

    // Opens the location entry and types `path` there.
    void enter_location(const fs::path& path) {
        m_keyboard.press(XK_l, {XK_Control_L});
        ASSERT_TRUE(harness().wait_until([] {
            GtkWindow* chooser = shown_chooser();
            return chooser && GTK_IS_ENTRY(gtk_window_get_focus(chooser));
        })) << "the location entry did not take the focus";
        const auto typed = m_keyboard.type(path.native());
        ASSERT_TRUE(typed.has_value()) << typed.error();
        ASSERT_TRUE(harness().wait_until([&] {
            GtkWindow* chooser = shown_chooser();
            GtkWidget* entry = chooser ? gtk_window_get_focus(chooser) : nullptr;
            return entry && GTK_IS_ENTRY(entry) && gtk_entry_get_text(GTK_ENTRY(entry)) == path.native();
        })) << "the typed path did not arrive: " << describe_chooser();
    }

    // Presses Return until the chooser answers. While the location entry shows its list
    // of completions, Return only closes the list, as it does for a person, who then
    // presses it again.
    Reply confirm(std::future<Reply>& reply) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            (void)harness().wait_until([] { return !completion_shown(); }, std::chrono::seconds(10));
            m_keyboard.press(XK_Return);
            if (reply.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return reply.get();
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::unexpected("no answer to Return from " + describe_chooser());
            }
        }
    }

    // The text of the file as a page reads it, or "error: <why>".
    static std::string read_text(const fs::path& path) {
        const auto reply = call(harness(), "plugin:fs|read_text_file", Json{{"path", path.native()}});
        return reply ? reply->dump() : "error: " + reply.error();
    }

    test_support::TempDir m_files;
    TestKeyboard m_keyboard;
    // The status with which the "asset" scheme answers for `path`.
    static int asset_status(const fs::path& path) {
        return harness().runtime().asset_request(path.native(), {}).status;
    }

    static std::unique_ptr<GtkHarness> s_harness;
};

std::unique_ptr<GtkHarness> DesktopFileDialog::s_harness;

TEST_F(DesktopFileDialog, open_shows_the_pages_options_and_the_typed_file_joins_the_file_scope) {
    const fs::path folder = m_files / "reports";
    const fs::path chosen = folder / "march.csv";
    test_support::write_file(chosen, "month,total\n");
    ASSERT_EQ(read_text(chosen), "error: forbidden path: " + chosen.native());
    ASSERT_EQ(asset_status(chosen), 403);

    const Json filters = Json::array({
        {{"name", "Tables"}, {"extensions", Json::array({"csv", "tsv"})}},
        {{"name", "Everything"}, {"extensions", Json::array({"*"})}},
    });
    auto reply = send(harness(), "plugin:dialog|open",
                      Json{{"options", {{"title", "Pick a report"},
                                        {"defaultPath", folder.native()},
                                        {"multiple", true},
                                        {"filters", filters}}}});
    const auto view = await_chooser();
    ASSERT_TRUE(view.has_value()) << "no file chooser took the focus";
    EXPECT_EQ(view->title, "Pick a report");
    EXPECT_TRUE(view->above_caller);
    EXPECT_EQ(view->action, GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(view->multiple);
    EXPECT_EQ(view->filters, (std::vector<std::string>{"Tables", "Everything"}));
    EXPECT_EQ(view->folder, folder.native());
    enter_location(chosen);

    const auto answer = confirm(reply);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json::array({chosen.native()}));
    EXPECT_EQ(read_text(chosen), R"("month,total\n")");
    EXPECT_EQ(asset_status(chosen), 200);
}

TEST_F(DesktopFileDialog, a_chosen_folder_opens_its_whole_tree_when_asked_recursively) {
    const fs::path folder = m_files / "project";
    const fs::path inner = folder / "src" / "notes.txt";
    test_support::write_file(inner, "deep\n");
    ASSERT_EQ(read_text(inner), "error: forbidden path: " + inner.native());
    // A sibling that begins with the same name, so that the location entry's completion
    // adds nothing to the typed name.
    fs::create_directories(m_files / "project-old");
    auto reply = send(harness(), "plugin:dialog|open",
                      Json{{"options",
                            {{"directory", true}, {"recursive", true}, {"defaultPath", m_files.path().native()}}}});
    const auto view = await_chooser();
    ASSERT_TRUE(view.has_value()) << "no file chooser took the focus";
    EXPECT_EQ(view->action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_FALSE(view->multiple);
    enter_location(folder);

    const auto answer = confirm(reply);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json(folder.native()));
    EXPECT_EQ(read_text(inner), R"("deep\n")");
    EXPECT_EQ(asset_status(inner), 200);
}

TEST_F(DesktopFileDialog, save_proposes_the_default_name_and_the_chosen_file_becomes_writable) {
    const fs::path folder = m_files / "exports";
    fs::create_directories(folder);
    const fs::path target = folder / "summary.csv";
    const Json write{{"path", target.native()}, {"data", "a,b\n"}};
    ASSERT_FALSE(call(harness(), "plugin:fs|write_text_file", write).has_value());

    auto reply = send(harness(), "plugin:dialog|save",
                      Json{{"options", {{"title", "Export"}, {"defaultPath", target.native()}}}});
    const auto view = await_chooser();
    ASSERT_TRUE(view.has_value()) << "no file chooser took the focus";
    EXPECT_EQ(view->title, "Export");
    EXPECT_EQ(view->action, GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_EQ(view->folder, folder.native());
    EXPECT_EQ(view->name, "summary.csv");
    const auto answer = confirm(reply);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json(target.native()));
    const auto written = call(harness(), "plugin:fs|write_text_file", write);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(test_support::read_file(target), "a,b\n");
    EXPECT_EQ(asset_status(target), 200);
}

TEST_F(DesktopFileDialog, escape_cancels_with_null_and_opens_nothing) {
    for (const char* command : {"plugin:dialog|open", "plugin:dialog|save"}) {
        const fs::path path = m_files / "kept-out.txt";
        test_support::write_file(path, "private\n");
        auto reply = send(harness(), command, Json{{"options", {{"defaultPath", path.native()}}}});
        ASSERT_TRUE(await_chooser().has_value()) << "no file chooser took the focus for " << command;
        m_keyboard.press(XK_Escape);
        const auto answer = await_reply(reply);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, nullptr) << command;
        EXPECT_EQ(read_text(path), "error: forbidden path: " + path.native()) << command;
        EXPECT_EQ(asset_status(path), 403) << command;
        // The chooser is gone before the next one opens.
        ASSERT_TRUE(harness().wait_until([] { return shown_chooser() == nullptr; }));
    }
}

TEST_F(DesktopFileDialog, options_of_the_wrong_shape_are_refused_before_a_chooser_shows) {
    struct BadOptions {
        Json options;
        std::string error;
    };
    const std::string filters_error =
        "invalid args `filters` for command `open`: expected a list of filters with a name and a list of extensions";
    const BadOptions cases[] = {
        {Json{{"filters", "csv"}}, filters_error},
        {Json{{"filters", Json::array({{{"extensions", Json::array({"csv"})}}})}}, filters_error},
        {Json{{"filters", Json::array({{{"name", "Tables"}, {"extensions", "csv"}}})}}, filters_error},
        {Json{{"filters", Json::array({{{"name", "Tables"}, {"extensions", Json::array({1})}}})}}, filters_error},
    };
    for (const auto& c : cases) {
        const auto reply = call(harness(), "plugin:dialog|open", Json{{"options", c.options}});
        ASSERT_FALSE(reply.has_value()) << c.options.dump();
        EXPECT_EQ(reply.error(), c.error) << c.options.dump();
    }
    const auto title = call(harness(), "plugin:dialog|save", Json{{"options", {{"title", 7}}}});
    ASSERT_FALSE(title.has_value());
    EXPECT_TRUE(title.error().starts_with("invalid args `title` for command `save`")) << title.error();
    harness().on_main([] { EXPECT_EQ(shown_chooser(), nullptr); });
}

}  // namespace
}  // namespace shell::gtk::testing
