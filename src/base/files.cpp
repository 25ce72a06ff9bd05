#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace base {

IoResult<std::string> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    std::string content;
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0 && status.st_size > 0) {
        content.reserve(static_cast<std::size_t>(status.st_size));
    }
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (got == 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

IoResult<std::string> read_text_file(const std::filesystem::path& path) {
    auto content = read_file(path);
    if (content && !is_valid_utf8(*content)) {
        return std::unexpected(make_error(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    return content;
}

IoResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (written == 0) return std::unexpected(make_error(ErrorKind::Other, "failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(last_os_error());
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (::close(fd.release()) != 0) return std::unexpected(last_os_error());
    return {};
}

IoResult<void> create_dir_all(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    int error = errno;
    if (error == ENOENT) {
        const auto parent = dir.parent_path();
        if (parent != dir) {
            if (auto created = create_dir_all(parent); !created) return created;
            if (::mkdir(dir.c_str(), 0777) == 0) return {};
            error = errno;
        }
    }
    // Another process may have made it meanwhile; only a directory counts as success.
    struct stat status {};
    if (::stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
    return std::unexpected(os_error(error));
}

}  // namespace base
