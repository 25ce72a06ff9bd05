/*
 * Keeps files and the directories around them at the owner-only modes. A write fills a temporary
 * file beside the target, flushes it, renames it over the target and flushes the directory, so a
 * reader finds the old content or the new, not a part. A read corrects and checks the modes before
 * it takes the content. The sweep for abandoned files parses the names the writer builds, so the
 * two must change together.
 */
#include "file_mode/file_mode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"

namespace file_mode {

namespace fs = std::filesystem;
using base::ErrorKind;
using base::IoError;
using base::IoResult;

namespace {

// Shared by writer and sweep: attempts run from 0 to 31, and the sweep ignores higher numbers.
// Lowering it would strand files left under the dropped ones.
constexpr int temp_name_attempts = 32;
// The checks compare the permission bits alone; set-id and sticky bits do not count.
constexpr mode_t permission_bits = 0777;

std::string octal(unsigned value) {
    char buffer[16];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 8).ptr;
    return std::string(buffer, end);
}

IoError invalid_input(const fs::path& path, std::string_view what) {
    return base::make_error(ErrorKind::InvalidInput, base::display(path) + std::string(what));
}

// "a/b/" names the same entry as "a/b"; only the root keeps its separator.
fs::path without_trailing_separators(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(std::move(text));
}

IoResult<fs::path> parent_of(const fs::path& path) {
    // Without the trimming, "a/b/" would give "a/b" as its own parent instead of "a". The root and
    // a bare name such as "b" both end with an empty parent and are refused.
    const fs::path trimmed = without_trailing_separators(path);
    fs::path parent = trimmed.has_relative_path() ? trimmed.parent_path() : fs::path();
    if (parent.empty()) return std::unexpected(invalid_input(path, " has no parent directory"));
    return parent;
}

IoResult<fs::path> file_name_of(const fs::path& path) {
    fs::path name = without_trailing_separators(path).filename();
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(invalid_input(path, " has no file name"));
    }
    return name;
}

IoResult<struct stat> status_of(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::unexpected(base::last_os_error());
    return status;
}

IoResult<void> set_mode(const fs::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) return std::unexpected(base::last_os_error());
    return {};
}

enum class Expected { Directory, RegularFile };

// The mode must be equal, not merely tight enough: fewer bits than expected fail too. A wrong type
// is reported first, whatever the bits.
IoResult<void> verify_mode(const fs::path& path, Expected type, mode_t expected_mode) {
    auto status = status_of(path);
    if (!status) return std::unexpected(status.error());
    if (type == Expected::Directory && !S_ISDIR(status->st_mode)) {
        return std::unexpected(invalid_input(path, " is not a directory"));
    }
    if (type == Expected::RegularFile && !S_ISREG(status->st_mode)) {
        return std::unexpected(invalid_input(path, " is not a regular file"));
    }
    const mode_t actual = status->st_mode & permission_bits;
    if (actual == expected_mode) return {};
    return std::unexpected(base::make_error(ErrorKind::PermissionDenied,
                                            base::display(path) + " has mode " + octal(actual) + ", expected " +
                                                octal(expected_mode)));
}

// Flushes to stable storage. On macOS fsync only reaches the drive's cache, so the full
// synchronisation request is used there.
IoResult<void> full_sync(int fd) {
    for (;;) {
#ifdef __APPLE__
        const int result = ::fcntl(fd, F_FULLFSYNC);
#else
        const int result = ::fsync(fd);
#endif
        if (result == 0) return {};
        if (errno != EINTR) return std::unexpected(base::last_os_error());
    }
}

// A rename only survives a power loss once the directory holding the new entry is synced.
IoResult<void> sync_directory(const fs::path& dir) {
    base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(base::last_os_error());
    return full_sync(fd.get());
}

std::uint64_t nanoseconds_since_epoch(std::chrono::system_clock::time_point at) {
    const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    // A clock set before 1970 counts as 0, since a minus sign in the name would keep
    // temp_file_owner from recognising it.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// Closing the descriptor does not remove the file, so whoever holds this must rename or unlink the
// path on every way out.
struct TempFile {
    fs::path path;
    base::UniqueFd fd;
};

// The file goes into the target's own directory because rename cannot cross file systems. A pid of
// 0 in naming stands for the calling process.
IoResult<TempFile> create_temp_file(const fs::path& target, const fs::path& parent, const fs::path& name,
                                    const TempNaming& naming) {
    const pid_t pid = naming.pid != 0 ? naming.pid : ::getpid();
    for (int attempt = 0; attempt < temp_name_attempts; ++attempt) {
        const std::string temp_name = "." + name.native() + "." + std::to_string(pid) + "." +
                                      std::to_string(nanoseconds_since_epoch(naming.clock->now())) + "." +
                                      std::to_string(attempt) + ".tmp";
        fs::path temp_path = parent / temp_name;
        // O_EXCL refuses a name that exists, even as a dangling symbolic link, so nothing already
        // there is opened or overwritten. 0600 keeps others out from the first moment, before
        // fill_temp_file sets the final mode.
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return TempFile{std::move(temp_path), base::UniqueFd(fd)};
        if (errno != EEXIST) return std::unexpected(base::last_os_error());
    }
    return std::unexpected(base::make_error(ErrorKind::AlreadyExists,
                                            "could not create secure temp file for " + base::display(target)));
}

// A number as the writer prints it: decimal digits without a leading zero (0 itself aside).
bool plain_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
           (text.size() == 1 || text.front() != '0');
}

std::optional<std::uint64_t> plain_decimal(std::string_view text) {
    if (!plain_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The process id in a temporary file's name, when the name has exactly the writer's shape.
std::optional<pid_t> temp_file_owner(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with('.') || !name.ends_with(suffix)) return std::nullopt;
    // For the bare name ".tmp" the length wraps round to npos, so rest becomes "tmp"; it has no
    // dot and is turned away below.
    std::string_view rest = name.substr(1, name.size() - 1 - suffix.size());
    std::string_view fields[3];  // attempt, nanoseconds, pid: taken from the end
    // Reading from the end lets the target's own name contain dots: ".app.json.4242.1700.0.tmp"
    // gives attempt 0, nanoseconds 1700 and pid 4242, and leaves "app.json" in rest.
    for (auto& field : fields) {
        const auto dot = rest.rfind('.');
        if (dot == std::string_view::npos) return std::nullopt;
        field = rest.substr(dot + 1);
        rest = rest.substr(0, dot);
    }
    const auto attempt = plain_decimal(fields[0]);
    const auto pid = plain_decimal(fields[2]);
    // The nanoseconds are a 128-bit number, so only their digits are checked.
    if (rest.empty() || !plain_digits(fields[1]) || !attempt || *attempt >= temp_name_attempts || !pid || *pid == 0 ||
        *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
        // The pid goes on to kill, where 0 or a negative number would address a group of processes
        // instead of one; hence no 0 and nothing that overflows pid_t.
        return std::nullopt;
    }
    return static_cast<pid_t>(*pid);
}

// The mode is set before the first byte is written and the flush comes last, so the file is ready
// to rename on success. On failure the caller removes it.
IoResult<void> fill_temp_file(int fd, std::string_view bytes) {
    // The creation mode may have been narrowed by the file-creation mask.
    if (::fchmod(fd, owner_only_file_mode) != 0) return std::unexpected(base::last_os_error());
    if (auto written = base::write_all(fd, bytes); !written) return written;
    return full_sync(fd);
}

}  // namespace

IoResult<void> verify_dir_mode(const fs::path& path) {
    return verify_mode(path, Expected::Directory, owner_only_dir_mode);
}

IoResult<void> verify_file_mode(const fs::path& path) {
    return verify_mode(path, Expected::RegularFile, owner_only_file_mode);
}

IoResult<void> write_secure_atomic(const fs::path& path, std::string_view bytes) {
    return write_secure_atomic(path, bytes, TempNaming{});
}

IoResult<void> write_secure_atomic(const fs::path& path, std::string_view bytes, const TempNaming& naming) {
    auto parent = parent_of(path);
    if (!parent) return std::unexpected(parent.error());
    // Checked before anything is created, so a path like "dir/.." changes nothing on disk.
    auto name = file_name_of(path);
    if (!name) return std::unexpected(name.error());

    // A directory that already exists is changed to the owner-only mode too, so a target in a
    // shared directory would shut the others out.
    if (auto created = base::create_dir_all(*parent); !created) return created;
    if (auto tightened = set_mode(*parent, owner_only_dir_mode); !tightened) return tightened;
    if (auto checked = verify_dir_mode(*parent); !checked) return checked;

    auto temp = create_temp_file(path, *parent, *name, naming);
    if (!temp) return std::unexpected(temp.error());

    if (auto filled = fill_temp_file(temp->fd.get(), bytes); !filled) {
        ::unlink(temp->path.c_str());
        return filled;
    }
    // The content is already on stable storage, so a failing close loses nothing.
    temp->fd.reset();

    if (::rename(temp->path.c_str(), path.c_str()) != 0) {
        // Taken before unlink, which may overwrite errno.
        IoError error = base::last_os_error();
        ::unlink(temp->path.c_str());
        return std::unexpected(std::move(error));
    }
    // The new content is in place from here on: an error from these last steps does not mean that
    // the old file is still there.
    if (auto synced = sync_directory(*parent); !synced) return synced;
    if (auto tightened = set_mode(path, owner_only_file_mode); !tightened) return tightened;
    return verify_file_mode(path);
}

// Best effort: what cannot be opened or removed is passed over in silence. Signal 0 only asks
// whether the process exists, and any error but ESRCH counts as alive. If another process has
// since taken the id, the file stays.
void remove_abandoned_temp_files(const fs::path& dir) {
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    // closedir closes dir_fd as well.
    DIR* entries = ::fdopendir(dir_fd);
    if (entries == nullptr) {
        ::close(dir_fd);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const auto owner = temp_file_owner(entry->d_name);
        if (!owner) continue;
        // Only a process that is gone can no longer finish its write.
        if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
        struct stat status {};
        // A symbolic link or directory bearing such a name is left alone; the link itself is
        // examined, not what it points to.
        if (::fstatat(dir_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
        ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(entries);
}

// Reading changes the disk: directory and file are set to the owner-only modes even if they were
// wider. If that fails, the caller gets an error and no content.
IoResult<std::string> read_to_string_secure(const fs::path& path) {
    auto parent = parent_of(path);
    if (!parent) return std::unexpected(parent.error());

    // A missing directory is left missing: the read below then reports the file as not found.
    if (auto dir = status_of(*parent); dir) {
        if (!S_ISDIR(dir->st_mode)) return std::unexpected(invalid_input(*parent, " is not a directory"));
        if (auto tightened = set_mode(*parent, owner_only_dir_mode); !tightened) return std::unexpected(tightened.error());
        if (auto checked = verify_dir_mode(*parent); !checked) return std::unexpected(checked.error());
    } else if (dir.error().kind != ErrorKind::NotFound) {
        return std::unexpected(dir.error());
    }

    auto file = status_of(path);
    if (!file) return std::unexpected(file.error());
    // Checked before the mode is changed, so a directory or device at this path is refused with
    // its permissions untouched.
    if (!S_ISREG(file->st_mode)) return std::unexpected(invalid_input(path, " is not a regular file"));
    if (auto tightened = set_mode(path, owner_only_file_mode); !tightened) return std::unexpected(tightened.error());
    if (auto checked = verify_file_mode(path); !checked) return std::unexpected(checked.error());

    return base::read_text_file(path);
}

}  // namespace file_mode
