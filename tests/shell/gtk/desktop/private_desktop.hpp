#pragma once
// A desktop of the test program's own, made before anything reads the environment: a
// private session bus, private XDG data, configuration and cache folders (with HOME
// beside them), and default handlers for https, mailto and folders whose programs write
// the URIs they are given to files. Nothing of the machine's own desktop is reached:
// the bus activates no service, and the applications installed on the machine are
// hidden, so the handlers are the only ones there are.
//
// GLib reads the XDG folders once and keeps them, so the one PrivateDesktop of a program
// is made in main before any test runs, and lives until the program ends.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace shell::gtk::testing {

class PrivateDesktop {
public:
    // Sets up the folders and starts the bus; check ready() and error().
    PrivateDesktop();
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    bool ready() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    // The program's one desktop (made in main).
    static PrivateDesktop& instance();

    // A folder for the test's own files, below the private home.
    const std::filesystem::path& root() const { return m_root.path(); }

    // The handlers: "https", "mailto" and "folder". Each writes the URIs it was started
    // with, one a line, to its own record file.
    std::filesystem::path handler_record(const std::string& handler) const;
    // Forgets what every handler and the file manager recorded.
    void clear_records() const;
    // The lines of a record once it exists, or nothing when none appeared within `limit`.
    static std::optional<std::string> await_record(const std::filesystem::path& record,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(60));

    // A stand-in file manager on the bus, owning org.freedesktop.FileManager1 until it
    // is ended; it writes the URIs of each ShowItems call to file_manager_record().
    // Fails with a text when it does not own the name within the time allowed. A file
    // manager that holds its answers records each call at once but answers it only once
    // file_manager_release() exists.
    enum class Answers { AtOnce, Held };
    [[nodiscard]] std::optional<std::string> start_file_manager(Answers answers = Answers::AtOnce);
    void end_file_manager();
    std::filesystem::path file_manager_record() const { return root() / "records" / "file-manager"; }
    std::filesystem::path file_manager_release() const { return root() / "records" / "file-manager-release"; }

private:
    std::filesystem::path shared_data_without_applications() const;
    void write_handlers();
    [[nodiscard]] std::optional<std::string> start_bus();

    test_support::TempDir m_root;
    std::string m_error;
    pid_t m_bus = -1;
    pid_t m_file_manager = -1;
};

}  // namespace shell::gtk::testing
