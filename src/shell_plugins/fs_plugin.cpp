// The file-system plugin on the local file system. Every path passes the path check
// first; the operation then works on the path with its links followed, and opens the
// file without following a link put there in the meantime.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "shell/file_access.hpp"
#include "shell_plugins/call.hpp"
#include "shell_plugins/plugins.hpp"
#include "shell_plugins/resources.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace shell_plugins {

namespace {


constexpr mode_t new_file_mode = 0666;  // less the file-creation mask
// Folders need the execute bits too, or they could not be entered. With a mask of 022 a new folder
// gets 0755 and a new file 0644.
constexpr mode_t new_folder_mode = 0777;

// The most a whole-file read or one line of a line reader takes in. Pages read what they
// keep in the cache folder; media is played through the asset scheme, which streams.
constexpr std::uint64_t max_read_bytes = 64 * 1024 * 1024;

// Callers pass the path as the page wrote it, so the message repeats the page's own spelling and
// not the path with its links followed.
std::string failed(std::string_view what, std::string_view path, const std::string& error) {
    return "failed to " + std::string(what) + " " + std::string(path) + ": " + error;
}

// Takes an errno value, which callers read straight after the failing call, before another call
// can overwrite it.
std::string failed(std::string_view what, std::string_view path, int errnum) {
    return failed(what, path, base::os_error_text(errnum));
}

// A path argument that passed the path check: as the page wrote it, and the one to use.
struct CheckedPath {
    // For messages only; system calls take `real`.
    std::string given;
    // The result of check_fs_path. Using `given` in its place would act on a path that was not the
    // one checked.
    std::string real;
};

// Reads the path and its optional base folder, then lets check_fs_path decide against the file
// scopes, the rules and the entries granted to this call. `last` says whether a link in the last
// place is followed, for work on a file's content, or kept, for work on the name itself, as in
// rename and remove.
std::expected<CheckedPath, std::string> checked_path(const Call& call, std::string_view key, std::string_view base_key,
                                                     shell::LastLink last) {
    auto given = call.string(key);
    if (!given) return std::unexpected(given.error());
    auto base_dir = call.option_string(base_key);
    if (!base_dir) return std::unexpected(base_dir.error());
    const auto scopes = call.app().state<shell::FileScopes>();
    shell::FsBase base;
    if (base_dir->has_value()) {
        base.name = **base_dir;
        // A resource folder that cannot be found is no error at this point: the field stays unset
        // and the check goes on without it.
        if (auto resources = call.app().resource_dir()) base.resource_dir = std::move(*resources);
    }
    auto real = shell::check_fs_path(*scopes, call.rules(), call.granted_entries(), *given, base, last);
    if (!real) return std::unexpected(real.error());
    return CheckedPath{std::move(*given), std::move(*real)};
}

// The usual case of one path under "path" and "baseDir". copy_file and rename take two paths and
// name their keys themselves.
std::expected<CheckedPath, std::string> checked_path(const Call& call, shell::LastLink last = shell::LastLink::Follow) {
    return checked_path(call, "path", "baseDir", last);
}

// Opens a regular file found by the path check, never following a link put in its
// place since, nor waiting on a FIFO or device.
std::expected<base::UniqueFd, std::string> open_file(const CheckedPath& path, std::string_view what, int flags,
                                                     mode_t mode = new_file_mode) {
    // `mode` matters only when `flags` holds O_CREAT and the file does not exist yet.
    auto file = base::open_regular_file(path.real, flags, base::FinalLink::Refuse, mode);
    if (!file) return std::unexpected(failed(what, path.given, file.error().text()));
    return std::move(file->fd);
}

// The whole file is held in memory, hence the limit of 64 * 1024 * 1024 = 67,108,864 bytes.
std::expected<std::string, std::string> read_whole(const CheckedPath& path) {
    auto bytes = base::read_regular_file(path.real, max_read_bytes, base::FinalLink::Refuse);
    if (!bytes) return std::unexpected(failed("read", path.given, bytes.error().text()));
    return std::move(*bytes);
}

// The unsigned type keeps high bytes positive: 0xFF goes out as 255, not -1, and so can be sent
// back as "data" to write_file.
Json byte_list(std::string_view bytes) {
    Json list = Json::array();
    for (const unsigned char byte : bytes) list.push_back(byte);
    return list;
}

// Reads a text file line by line; a line ends at "\n", and a "\r" before it is dropped.
class LineReader final : public Resource {
public:
    explicit LineReader(base::UniqueFd fd) : m_fd(std::move(fd)) {}

    // Gives the next line, nothing at the end of the file, or an errno value. Each round first
    // looks for a full line in m_pending and reads more only when there is none. A file of
    // "a\r\nb" gives "a", then "b", then nothing; "a\n" gives "a" and no empty line after it.
    std::expected<std::optional<std::string>, int> next() {
        for (;;) {
            if (const auto end = m_pending.find('\n'); end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                if (line.ends_with('\r')) line.pop_back();
                return line;
            }
            // The last line need not end in "\n". It goes out as it stands, even with a "\r" at
            // its end, and leaves m_pending empty, so the next call reports the end. The flag
            // stays set, so text added to the file afterwards is not read.
            if (m_ended) {
                if (m_pending.empty()) return std::nullopt;
                return std::optional<std::string>(std::exchange(m_pending, {}));
            }
            // Stops a file without line ends from filling the memory. The test comes before the
            // read, so m_pending can exceed the limit by at most one buffer of 8192 bytes. The
            // text stays in place, and later calls fail the same way.
            if (m_pending.size() > max_read_bytes) return std::unexpected(EFBIG);
            char buffer[8192];
            const ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
            // A signal interrupted the read before it took any bytes, so it is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(errno);
            if (n == 0)
                m_ended = true;
            else
                m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    base::UniqueFd m_fd;
    std::string m_pending;
    bool m_ended = false;
};

// Keeps a file open between commands: create adds it to the resource table, and write and
// ftruncate find it there by id. The file position lives in the descriptor, so each write goes on
// where the last one stopped.
class WriteHandle final : public Resource {
public:
    explicit WriteHandle(base::UniqueFd fd) : m_fd(std::move(fd)) {}
    // Lent to the caller, who must not close it; m_fd remains the owner.
    int fd() const { return m_fd.get(); }

private:
    base::UniqueFd m_fd;
};

// Without "len" the length is 0, so truncate and ftruncate then empty the file.
std::expected<std::uint64_t, std::string> length_arg(const Call& call) {
    auto length = call.optional_number("len");
    if (!length) return std::unexpected(length.error());
    return length->value_or(0);
}

// ---- Reading ----

Result read_file(Call& call) {
    auto path = checked_path(call);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_whole(*path);
    if (!bytes) return std::unexpected(bytes.error());
    return byte_list(*bytes);
}

Result read_text_file(Call& call) {
    auto path = checked_path(call);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_whole(*path);
    if (!bytes) return std::unexpected(bytes.error());
    // Invalid text fails the whole read here, whereas read_text_file_lines_next converts each line
    // with to_utf8_lossy.
    if (!base::is_valid_utf8(*bytes))
        return std::unexpected(failed("read", path->given, "the file is not valid UTF-8"));
    return std::move(*bytes);
}

Result read_text_file_lines(Call& call) {
    auto path = checked_path(call);
    if (!path) return std::unexpected(path.error());
    auto fd = open_file(*path, "open", O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    // The reply is the id that the page passes as "rid" to read_text_file_lines_next. The path is
    // checked only here; later calls work on the open file.
    return call.app().state<ResourceTable>()->add(std::make_shared<LineReader>(std::move(*fd)));
}

Result read_text_file_lines_next(Call& call) {
    const auto id = call.number("rid");
    if (!id) return std::unexpected(id.error());
    const auto reader = call.app().state<ResourceTable>()->get<LineReader>(*id);
    if (!reader) return std::unexpected("no line reader with id " + std::to_string(*id));
    auto line = reader->next();
    if (!line) return std::unexpected("failed to read line: " + base::os_error_text(line.error()));
    // Null marks the end of the file. An empty line is an empty string, so the page can tell the
    // two apart.
    if (!*line) return nullptr;
    return base::to_utf8_lossy(**line);
}

Result read_dir(Call& call) {
    auto path = checked_path(call);
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    std::filesystem::directory_iterator entries(path->real, error);
    if (error) return std::unexpected(failed("read directory", path->given, base::os_error_text(error.value())));
    std::vector<Json> listed;
    for (const auto& entry : entries) {
        // An entry that cannot be examined, perhaps because it has just been deleted, is still
        // listed, with the flags that could not be found out as false.
        std::error_code ignored;
        // The entry's own type tells whether it is a link, its target's type what the link leads
        // to. A link to a folder has both isDirectory and isSymlink true; a link whose target is
        // gone has only isSymlink true.
        const auto own = entry.symlink_status(ignored).type();
        const auto target = entry.status(ignored).type();
        listed.push_back(Json{{"name", base::to_utf8_lossy(entry.path().filename().native())},
                              {"isDirectory", target == std::filesystem::file_type::directory},
                              {"isFile", target == std::filesystem::file_type::regular},
                              {"isSymlink", own == std::filesystem::file_type::symlink}});
    }
    // The iterator gives entries in no set order. Names compare byte by byte, so "B" comes before
    // "a".
    std::sort(listed.begin(), listed.end(),
              [](const Json& a, const Json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
    return Json(listed);
}

Result exists(Call& call) {
    auto path = checked_path(call);
    if (!path) return std::unexpected(path.error());
    struct stat status {};
    if (::stat(path->real.c_str(), &status) == 0) return true;
    // ENOTDIR means that a part of the path used as a folder is something else, as with
    // "notes.txt/a", so nothing can exist there. Other errors, such as a folder that may not be
    // searched, leave the question open and are reported.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(failed("check", path->given, errno));
}

// ---- Writing ----

std::expected<int, std::string> write_flags(const Call& call) {
    auto append = call.option_flag("append", false);
    auto create = call.option_flag("create", true);
    auto create_new = call.option_flag("createNew", false);
    if (!append) return std::unexpected(append.error());
    if (!create) return std::unexpected(create.error());
    if (!create_new) return std::unexpected(create_new.error());
    // Append takes the place of truncation, so old content survives only with "append". With no
    // options given the flags are O_WRONLY | O_TRUNC | O_CREAT: replace the file or make a new
    // one.
    int flags = O_WRONLY | (*append ? O_APPEND : O_TRUNC);
    // "createNew" brings O_CREAT with it even when "create" is false, because O_EXCL has a defined
    // meaning only together with O_CREAT. The open then fails if the file exists.
    if (*create || *create_new) flags |= O_CREAT;
    if (*create_new) flags |= O_EXCL;
    return flags;
}

Result write_whole(Call& call, const std::string& bytes) {
    auto path = checked_path(call);
    if (!path) return std::unexpected(path.error());
    // The flags must be settled before the open, since an open with O_TRUNC already empties the
    // file. A bad option therefore leaves the old content alone.
    auto flags = write_flags(call);
    if (!flags) return std::unexpected(flags.error());
    auto fd = open_file(*path, "open", *flags);
    if (!fd) return std::unexpected(fd.error());
    if (auto written = base::write_all(fd->get(), bytes); !written) {
        return std::unexpected(failed("write", path->given, written.error().text()));
    }
    return nullptr;
}

Result write_file(Call& call) {
    // Decoded before write_whole touches the path, so bad data is refused with the file unchanged.
    auto bytes = call.bytes("data");
    if (!bytes) return std::unexpected(bytes.error());
    return write_whole(call, *bytes);
}

Result write_text_file(Call& call) {
    auto text = call.string("data");
    if (!text) return std::unexpected(text.error());
    return write_whole(call, *text);
}

// Empties a file that exists, and unlike write_file leaves it open. The reply is the id for write
// and ftruncate.
Result create(Call& call) {
    auto path = checked_path(call);
    if (!path) return std::unexpected(path.error());
    auto fd = open_file(*path, "create", O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return std::unexpected(fd.error());
    return call.app().state<ResourceTable>()->add(std::make_shared<WriteHandle>(std::move(*fd)));
}

// The shared pointer keeps the handle, and with it the descriptor, alive while a command works on
// it, even if the table lets go of it meanwhile.
std::expected<std::shared_ptr<WriteHandle>, std::string> write_handle(const Call& call) {
    const auto id = call.number("rid");
    if (!id) return std::unexpected(id.error());
    auto handle = call.app().state<ResourceTable>()->get<WriteHandle>(*id);
    if (!handle) return std::unexpected("no file handle with id " + std::to_string(*id));
    return handle;
}

Result write(Call& call) {
    auto handle = write_handle(call);
    if (!handle) return std::unexpected(handle.error());
    auto bytes = call.bytes("data");
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = base::write_all((*handle)->fd(), *bytes); !written) {
        return std::unexpected("failed to write: " + written.error().text());
    }
    return bytes->size();
}

Result ftruncate(Call& call) {
    auto handle = write_handle(call);
    if (!handle) return std::unexpected(handle.error());
    auto length = length_arg(call);
    if (!length) return std::unexpected(length.error());
    // The "::" picks the system call; the bare name would find this function. The file position
    // does not move: after 10 bytes written and a cut to 0, writing 5 more gives 15 bytes, the
    // first 10 of them zero.
    if (::ftruncate((*handle)->fd(), static_cast<off_t>(*length)) != 0) {
        return std::unexpected("failed to truncate: " + base::os_error_text(errno));
    }
    return nullptr;
}

// ---- Path operations ----

Result copy_file(Call& call) {
    auto from = checked_path(call, "fromPath", "fromPathBaseDir", shell::LastLink::Follow);
    if (!from) return std::unexpected(from.error());
    // Both paths are checked before either file is opened, so a refused target has no effect on
    // disk.
    auto to = checked_path(call, "toPath", "toPathBaseDir", shell::LastLink::Follow);
    if (!to) return std::unexpected(to.error());
    // The source comes first: if it cannot be opened, the target is neither created nor emptied.
    auto source = open_file(*from, "open", O_RDONLY);
    if (!source) return std::unexpected(source.error());
    struct stat status {};
    if (::fstat(source->get(), &status) != 0) return std::unexpected(failed("read", from->given, errno));
    // The mode comes from the open source, not from a second look at its path. The mask 0777 keeps
    // the permission bits alone, so 0104755 becomes 0755. An existing target keeps its own mode.
    auto target = open_file(*to, "create", O_WRONLY | O_CREAT | O_TRUNC, status.st_mode & 0777);
    if (!target) return std::unexpected(target.error());
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(source->get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(failed("read", from->given, errno));
        // End of the source, and the loop's only successful way out. An empty source gets here on
        // the first read and leaves an empty target.
        if (n == 0) return nullptr;
        if (auto written = base::write_all(target->get(), std::string_view(buffer, static_cast<std::size_t>(n)));
            !written) {
            return std::unexpected(failed("write", to->given, written.error().text()));
        }
    }
}

Result rename(Call& call) {
    // With the last link kept on both sides, renaming a link moves the link and not the file it
    // points to.
    auto from = checked_path(call, "oldPath", "oldPathBaseDir", shell::LastLink::Keep);
    if (!from) return std::unexpected(from.error());
    auto to = checked_path(call, "newPath", "newPathBaseDir", shell::LastLink::Keep);
    if (!to) return std::unexpected(to.error());
    // A file already at the new path is replaced. A move to another file system fails with EXDEV,
    // as there is no fallback to copying.
    if (::rename(from->real.c_str(), to->real.c_str()) != 0)
        return std::unexpected(failed("rename", from->given, errno));
    return nullptr;
}

Result remove(Call& call) {
    // The last link is kept so that removing a link deletes the link and leaves its target.
    auto path = checked_path(call, shell::LastLink::Keep);
    if (!path) return std::unexpected(path.error());
    auto recursive = call.option_flag("recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    struct stat status {};
    // lstat does not follow links, so a link to a folder does not count as a folder below: it is
    // unlinked, even with "recursive".
    if (::lstat(path->real.c_str(), &status) != 0) return std::unexpected(failed("remove", path->given, errno));
    if (S_ISDIR(status.st_mode) && *recursive) {
        // What lies below must be as reachable as the folder itself; a hidden name inside
        // keeps the whole folder.
        if (auto inside = shell::check_fs_tree(*call.app().state<shell::FileScopes>(), call.rules(),
                                               call.granted_entries(), path->real);
            !inside) {
            return std::unexpected(inside.error());
        }
        std::error_code error;
        std::filesystem::remove_all(path->real, error);  // never follows links inside
        if (error) return std::unexpected(failed("remove", path->given, error.value()));
        return nullptr;
    }
    // rmdir takes only an empty folder, so without "recursive" a folder with content stays and the
    // call fails.
    const int done = S_ISDIR(status.st_mode) ? ::rmdir(path->real.c_str()) : ::unlink(path->real.c_str());
    if (done != 0) return std::unexpected(failed("remove", path->given, errno));
    return nullptr;
}

Result truncate(Call& call) {
    auto path = checked_path(call);
    if (!path) return std::unexpected(path.error());
    auto length = length_arg(call);
    if (!length) return std::unexpected(length.error());
    // Opened without O_CREAT or O_TRUNC: a missing file is an error, and the content up to the new
    // length survives. A greater length pads with zeros, so 10 bytes set to 16 gain six zero
    // bytes.
    auto fd = open_file(*path, "open", O_WRONLY);
    if (!fd) return std::unexpected(fd.error());
    if (::ftruncate(fd->get(), static_cast<off_t>(*length)) != 0) {
        return std::unexpected(failed("truncate", path->given, errno));
    }
    return nullptr;
}

Result mkdir(Call& call) {
    // The last link is kept because the name itself is what gets made.
    auto path = checked_path(call, shell::LastLink::Keep);
    if (!path) return std::unexpected(path.error());
    auto recursive = call.option_flag("recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    if (*recursive) {
        if (auto made = base::create_dir_all(path->real); !made) {
            return std::unexpected(failed("create directory", path->given, made.error().text()));
        }
        return nullptr;
    }
    // The plain form makes one folder: it fails if the name is already taken or the parent folder
    // is missing.
    if (::mkdir(path->real.c_str(), new_folder_mode) != 0) {
        return std::unexpected(failed("create directory", path->given, errno));
    }
    return nullptr;
}

}  // namespace

// Names register_resource_table in place of make_plugin's default set-up, because the line readers
// and write handles live in the ResourceTable. The keys are the command names the dispatcher looks
// up; a handler left out of the map cannot be reached.
shell::Plugin fs_plugin() {
    return make_plugin("fs",
                                    {
                                        {"read_file", read_file},
                                        {"read_text_file", read_text_file},
                                        {"read_text_file_lines", read_text_file_lines},
                                        {"read_text_file_lines_next", read_text_file_lines_next},
                                        {"read_dir", read_dir},
                                        {"exists", exists},
                                        {"write_file", write_file},
                                        {"write_text_file", write_text_file},
                                        {"create", create},
                                        {"write", write},
                                        {"ftruncate", ftruncate},
                                        {"copy_file", copy_file},
                                        {"rename", rename},
                                        {"remove", remove},
                                        {"truncate", truncate},
                                        {"mkdir", mkdir},
                                    },
                                    register_resource_table);
}

}  // namespace shell_plugins
