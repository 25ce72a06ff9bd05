/*
 * Builds a throwaway desktop in a temporary folder and lets the tests watch it through files. The
 * constructor points the environment at private folders, writes desktop entries that share one
 * recording script, then starts a bus daemon and exports its address. Launched handlers and the
 * file manager run as separate processes, so what they received comes back as files under
 * "records", which await_record polls for. The order matters: the handlers are written to folders
 * read back from the environment, and the file manager needs the exported bus address.
 */
#include "shell/gtk/desktop/private_desktop.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/process_fixtures.hpp"
#include "support/virtual_display.hpp"

namespace shell::gtk::testing {

namespace {

namespace fs = std::filesystem;

// A bus that only this program's processes reach, that starts no service of the machine
// and lets every peer own any name.
constexpr const char* bus_config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Writes the arguments after the first, one a line, to the file the first names; the
// file appears whole or not at all.
constexpr const char* record_script = R"(record="$1"
shift
printf '%s\n' "$@" > "$record.partial" && mv "$record.partial" "$record")";

// The name serves both as the record's file name and as part of the desktop entry's, so it must be
// unique and fit for a file name.
struct Handler {
    const char* name;
    const char* mime_type;
};
// write_handlers and clear_records both walk this table, so a new row gets its entry, its default
// and its cleanup together.
constexpr Handler handlers[] = {
    {"https", "x-scheme-handler/https"},
    {"mailto", "x-scheme-handler/mailto"},
    {"folder", "inode/directory"},
};

std::string replaced(std::string text, const std::string& marker, const std::string& value) {
    // The search resumes behind the inserted value, so a value that contains the marker is not
    // expanded again. The marker must not be empty: it would match at every position and the loop
    // would not end.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
    return text;
}

std::string log_of(const fs::path& log) {
    std::error_code ignored;
    return fs::exists(log, ignored) ? test_support::read_file(log) : std::string();
}

}  // namespace

PrivateDesktop& PrivateDesktop::instance() {
    static PrivateDesktop desktop;
    return desktop;
}

PrivateDesktop::PrivateDesktop() {
    const fs::path home = root() / "home";
    fs::create_directories(root() / "records");
    for (const char* folder : {".local/share", ".config", ".cache"}) fs::create_directories(home / folder);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", shared_data_without_applications().c_str(), 1);
    // Settings the file chooser writes stay in memory, and no accessibility bus is looked
    // for on the private bus.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Must follow the setenv calls above, since it reads XDG_DATA_HOME and XDG_CONFIG_HOME back.
    write_handlers();
    if (auto failed = start_bus()) m_error = *failed;
}

PrivateDesktop::~PrivateDesktop() {
    // The file manager is a client of the bus, so it is ended before the bus is.
    end_file_manager();
    test_support::end_child(m_bus);
}

// The toolkit needs the system's shared data (schemas, the MIME database, icons), but
// the applications installed there must not be started: the folder returned links every
// entry of /usr/share except "applications".
fs::path PrivateDesktop::shared_data_without_applications() const {
    const fs::path shared = root() / "shared";
    fs::create_directories(shared);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/usr/share", ignored)) {
        if (entry.path().filename() == "applications") continue;
        // An entry that cannot be linked is skipped, and a /usr/share that cannot be opened leaves
        // the folder empty; neither stops the setup.
        fs::create_directory_symlink(entry.path(), shared / entry.path().filename(), ignored);
    }
    return shared;
}

void PrivateDesktop::write_handlers() {
    const fs::path script = root() / "bin" / "record-arguments";
    test_support::write_script(script, record_script);
    const fs::path data = std::getenv("XDG_DATA_HOME");
    std::string defaults = "[Default Applications]\n";
    for (const auto& handler : handlers) {
        const std::string entry = std::string("kelo-test-") + handler.name + ".desktop";
        // For "https" the Exec line becomes "<root>/bin/record-arguments <root>/records/https %u":
        // the script takes the first argument as its record and writes the rest into it. The paths
        // stand unquoted, so root() must contain no spaces.
        std::ostringstream text;
        text << "[Desktop Entry]\nType=Application\nName=Test " << handler.name << " handler\nExec="
             << script.native() << ' ' << handler_record(handler.name).native() << " %u\nMimeType="
             << handler.mime_type << ";\nNoDisplay=true\n";
        test_support::write_file(data / "applications" / entry, text.str());
        defaults += std::string(handler.mime_type) + "=" + entry + "\n";
    }
    test_support::write_file(fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list", defaults);
}

std::optional<std::string> PrivateDesktop::start_bus() {
    const auto program = test_support::find_program("dbus-daemon");
    if (!program) return "dbus-daemon is missing (scripts/install-deps)";
    const fs::path dir = root() / "bus";
    fs::create_directories(dir);
    test_support::write_file(dir / "bus.conf", replaced(bus_config, "@DIR@", dir.native()));
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe for the bus address";
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> environment = test_support::test_marker_environment();
    environment.push_back("PATH=/usr/bin:/bin");
    // The daemon inherits the pipe's write end and is told its number. With --nofork it stays the
    // process that was spawned, so m_bus is the one to end later.
    m_bus = test_support::spawn_logged({program->string(), "--config-file=" + (dir / "bus.conf").native(), "--nofork",
                                        "--print-address=" + std::to_string(fds[1])},
                                       environment, dir / "bus.log", dir);
    ::close(fds[1]);
    // The parent's write end is closed by now, so a daemon that dies before printing leaves the
    // pipe at end of file instead of keeping the read waiting.
    const std::string address = test_support::read_line_and_close(fds[0]);
    if (address.empty()) {
        test_support::end_child(m_bus);
        return "the private session bus did not start: " + log_of(dir / "bus.log");
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return std::nullopt;
}

fs::path PrivateDesktop::handler_record(const std::string& handler) const { return root() / "records" / handler; }

void PrivateDesktop::clear_records() const {
    // Removing a record that does not exist is no error, so this also works before anything was
    // recorded.
    for (const auto& handler : handlers) fs::remove(handler_record(handler.name));
    fs::remove(file_manager_record());
}

std::optional<std::string> PrivateDesktop::await_record(const fs::path& record, std::chrono::milliseconds limit) {
    std::error_code ignored;
    // The recording script renames its finished file into place, so for a handler's record
    // existence already means complete content.
    if (!test_support::eventually([&] { return fs::exists(record, ignored); }, limit)) return std::nullopt;
    return test_support::read_file(record);
}

std::optional<std::string> PrivateDesktop::start_file_manager(Answers answers) {
    const fs::path ready = root() / "records" / "file-manager-ready";
    // A ready file left from an earlier start would end the wait below at once, and a leftover
    // release file would let a held answer go immediately.
    fs::remove(ready);
    fs::remove(file_manager_release());
    std::vector<std::string> environment = test_support::test_marker_environment();
    environment.push_back("PATH=/usr/bin:/bin");
    // start_bus must have succeeded before, since it sets this variable to the private bus.
    environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    const fs::path log = root() / "file-manager.log";
    std::vector<std::string> argv{KELO_GTK_DESKTOP_TEST_DATA "/file_manager_stub.py", file_manager_record().native(),
                                  ready.native()};
    // The extra argument alone selects the held mode; without it the stub gets just its record and
    // ready paths.
    if (answers == Answers::Held) argv.push_back(file_manager_release().native());
    m_file_manager = test_support::spawn_logged(argv, environment, log, root());
    if (!await_record(ready, std::chrono::seconds(60))) {
        end_file_manager();
        return "the stand-in file manager did not take its name on the bus: " + log_of(log);
    }
    return std::nullopt;
}

// Also reached when no file manager was started, with m_file_manager still -1, as the destructor
// calls it regardless.
void PrivateDesktop::end_file_manager() { test_support::end_child(m_file_manager); }

}  // namespace shell::gtk::testing
