/*
 * Opens, reads and writes regular files and creates folders, returning failures as values. The
 * path-based reads and writes go through open_regular_file, which settles what kind of file it is
 * before a byte moves. The open file belongs to a UniqueFd, so early returns close it, and errno
 * is turned into an error before that close can change it.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace base {

namespace {

IoError not_regular(const std::filesystem::path& path) {
    return make_error(ErrorKind::InvalidInput, display(path) + " is not a regular file");
}

IoError too_large(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return make_error(ErrorKind::InvalidData,
                      display(path) + " is larger than " + std::to_string(max_bytes) + " bytes");
}

}  // namespace

IoResult<RegularFile> open_regular_file(const std::filesystem::path& path, int flags, FinalLink final_link,
                                        mode_t mode) {
    // Without O_NONBLOCK the open itself would wait for a FIFO's other end or a device.
    const int extra = O_NONBLOCK | O_CLOEXEC | (final_link == FinalLink::Refuse ? O_NOFOLLOW : 0);
    UniqueFd fd(::open(path.c_str(), flags | extra, mode));
    if (!fd) return std::unexpected(last_os_error());
    struct stat status {};
    // Asking the descriptor rather than the path means the type and size belong to the file
    // actually opened, even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(last_os_error());
    // A folder gets the system's own error, as a read of it would.
    if (S_ISDIR(status.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(status.st_mode)) return std::unexpected(not_regular(path));
    // A regular file never blocks; its descriptor goes back to ordinary behaviour.
    const int status_flags = ::fcntl(fd.get(), F_GETFL);
    // F_SETFL replaces the whole set of status flags, so they are read first and only the one bit
    // is cleared; an O_APPEND from the caller survives.
    if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(last_os_error());
    }
    return RegularFile{std::move(fd), static_cast<std::uint64_t>(status.st_size)};
}

IoResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                        FinalLink final_link) {
    auto file = open_regular_file(path, O_RDONLY, final_link);
    if (!file) return std::unexpected(file.error());
    // Checked before the reserve below, so an oversized file costs no memory.
    if (file->size > max_bytes) return std::unexpected(too_large(path, max_bytes));
    std::string content;
    content.reserve(static_cast<std::size_t>(file->size));
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file->fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (got == 0) return content;
        // The file may grow while it is read; the limit holds for what is taken in.
        if (static_cast<std::uint64_t>(got) > max_bytes - content.size()) {
            // With max_bytes at 20000, a first read of 16384 leaves room for 3616, so a second
            // read of 4000 ends here. The content never exceeds the limit, so the subtraction
            // cannot wrap.
            return std::unexpected(too_large(path, max_bytes));
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

IoResult<std::string> read_regular_text_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                             FinalLink final_link) {
    auto content = read_regular_file(path, max_bytes, final_link);
    if (content && !is_valid_utf8(*content)) {
        return std::unexpected(make_error(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    return content;
}

IoResult<std::string> read_text_file(const std::filesystem::path& path) {
    return read_regular_text_file(path, max_plain_read_bytes, FinalLink::Follow);
}

// pread leaves the descriptor's own file position alone. If 4 of 10 bytes arrive, the next call
// asks for 6 at offset + 4.
IoResult<std::size_t> read_at(int fd, std::uint64_t offset, char* to, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, to + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

IoResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        // Without this, a write that takes nothing would repeat forever.
        if (written == 0) return std::unexpected(make_error(ErrorKind::Other, "failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    auto file = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC, FinalLink::Follow);
    if (!file) return std::unexpected(file.error());
    if (auto written = write_all(file->fd.get(), bytes); !written) return written;
    // Some file systems report a failed write only at close, so the result is checked here.
    // Releasing first keeps the destructor from closing the same number again.
    if (::close(file->fd.release()) != 0) return std::unexpected(last_os_error());
    return {};
}

// Tries the full path first and climbs only on ENOENT. For a/b/c with only a present, the first
// mkdir fails, the recursion makes a/b, and the second mkdir makes c.
IoResult<void> create_dir_all(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    int error = errno;
    if (error == ENOENT) {
        const auto parent = dir.parent_path();
        // The root is its own parent, so this stops the recursion there; a relative path ends at
        // the empty parent instead.
        if (parent != dir) {
            if (auto created = create_dir_all(parent); !created) return created;
            if (::mkdir(dir.c_str(), 0777) == 0) return {};
            error = errno;
        }
    }
    // Another process may have made it meanwhile; only a directory counts as success.
    struct stat status {};
    if (::stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
    // Reports the saved mkdir error, because stat may have changed errno since.
    return std::unexpected(os_error(error));
}

}  // namespace base
