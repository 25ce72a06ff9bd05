#include "updater/component/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/thread.hpp"
#include "base/unique_fd.hpp"
#include "updater/component/archive_functions.hpp"
#include "updater/component/minisign.hpp"

namespace updater::component {

namespace fs = std::filesystem;

namespace {

using Components = std::vector<std::string>;

// Frees a reader or a writer with the function of its kind.
struct ArchiveFree {
    decltype(&::archive_read_free) free;
    void operator()(archive* handle) const { free(handle); }
};
using Archive = std::unique_ptr<archive, ArchiveFree>;

std::string archive_error(const ArchiveFunctions& libarchive, archive* handle) {
    const char* text = libarchive.error_string(handle);
    return text ? text : "unknown archive error";
}

std::unexpected<std::string> refused_entry(std::string_view name, std::string_view why) {
    return std::unexpected("the bundle's entry \"" + std::string(name) + "\" " + std::string(why));
}

// The components of a relative path without empty and "." ones. Nothing for an absolute
// path or one with a ".." component.
enum class PathProblem { Absolute, ClimbsOut };

std::expected<Components, PathProblem> components_of(std::string_view path) {
    if (path.starts_with('/')) return std::unexpected(PathProblem::Absolute);
    Components parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (part == "..") return std::unexpected(PathProblem::ClimbsOut);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::string_view problem_text(PathProblem problem) {
    return problem == PathProblem::Absolute ? "has an absolute path" : "climbs out with \"..\"";
}

fs::path join(const fs::path& root, const Components& parts) {
    fs::path path = root;
    for (const auto& part : parts) path /= part;
    return path;
}

// Whether the relative link `target`, read from the folder of the link at `link`
// (components from the top folder on), stays inside the top folder as written. The
// unpacked tree is checked again once every link exists (links_stay_inside).
bool link_stays_inside(const Components& link, std::string_view target) {
    // A link is never the top folder itself (check_top refuses that), but a link with no
    // folder above it inside the top folder has nowhere to resolve from.
    if (link.size() < 2) return false;
    Components resolved(link.begin() + 1, link.end() - 1);
    while (!target.empty()) {
        const std::size_t slash = target.find('/');
        const std::string_view part = target.substr(0, slash);
        if (part == "..") {
            if (resolved.empty()) return false;
            resolved.pop_back();
        } else if (!part.empty() && part != ".") {
            resolved.emplace_back(part);
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return true;
}

std::unexpected<std::string> unreadable(const ArchiveFunctions& libarchive, archive* reader) {
    return std::unexpected("the bundle is not a readable .tar.gz archive: " + archive_error(libarchive, reader));
}

std::unexpected<std::string> too_many_entries(const InstallLimits& limits) {
    return std::unexpected("the bundle holds more than " + std::to_string(limits.max_entries) + " entries");
}

std::unexpected<std::string> too_many_bytes(const InstallLimits& limits) {
    return std::unexpected("the bundle unpacks to more than " + std::to_string(limits.max_unpacked_bytes) + " bytes");
}

std::expected<Archive, std::string> open_reader(const ArchiveFunctions& libarchive,
                                               std::span<const std::uint8_t> bundle) {
    Archive reader(libarchive.read_new(), ArchiveFree{libarchive.read_free});
    if (!reader) return std::unexpected(std::string("cannot start unpacking: out of memory"));
    libarchive.read_support_filter_gzip(reader.get());
    libarchive.read_support_format_tar(reader.get());
    if (libarchive.read_open_memory(reader.get(), bundle.data(), bundle.size()) != ARCHIVE_OK) {
        return std::unexpected("the bundle is not a .tar.gz archive: " + archive_error(libarchive, reader.get()));
    }
    return reader;
}

// Reads every entry's header, and nothing to disk, so that a bundle that would pass the
// limits is refused before any of it is written: a few megabytes of compressed zeros
// unpack to gigabytes, and a sparse entry declares a size that its data do not show. The
// declared sizes count, whatever data follow them.
std::expected<void, std::string> check_declared(const ArchiveFunctions& libarchive,
                                                std::span<const std::uint8_t> bundle, const InstallLimits& limits) {
    auto reader = open_reader(libarchive, bundle);
    if (!reader) return std::unexpected(std::move(reader.error()));
    std::uint64_t entries = 0;
    std::uint64_t declared = 0;  // never above the limit
    while (true) {
        archive_entry* entry = nullptr;
        // Moving to the next header passes over the data of the one before.
        const int status = libarchive.read_next_header(reader->get(), &entry);
        if (status == ARCHIVE_EOF) return {};
        if (status < ARCHIVE_WARN) return unreadable(libarchive, reader->get());
        if (++entries > limits.max_entries) return too_many_entries(limits);
        if (!libarchive.entry_size_is_set(entry) || libarchive.entry_size(entry) <= 0) continue;
        const auto size = static_cast<std::uint64_t>(libarchive.entry_size(entry));
        if (size > limits.max_unpacked_bytes - declared) return too_many_bytes(limits);
        declared += size;
    }
}

class Unpacker {
    static constexpr int plain_options = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

public:
    Unpacker(const ArchiveFunctions& libarchive, fs::path root, const InstallLimits& limits)
        : m_libarchive(libarchive), m_root(std::move(root)), m_limits(limits) {}

    std::expected<fs::path, std::string> run(std::span<const std::uint8_t> bundle) {
        auto reader = open_reader(m_libarchive, bundle);
        if (!reader) return std::unexpected(std::move(reader.error()));
        const Archive writer(m_libarchive.write_disk_new(), ArchiveFree{m_libarchive.write_free});
        if (!writer) return std::unexpected(std::string("cannot start unpacking: out of memory"));
        // Permissions are kept apart from set-user-id and the like, ownership is not, and
        // nothing is written to a path that climbs out (nor through a link: unpack()).
        m_libarchive.write_disk_set_options(writer.get(), plain_options);
        m_reader = reader->get();
        m_writer = writer.get();
        while (true) {
            archive_entry* entry = nullptr;
            const int status = m_libarchive.read_next_header(m_reader, &entry);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) return unreadable(m_libarchive, m_reader);
            if (auto unpacked = unpack(entry); !unpacked) return std::unexpected(unpacked.error());
        }
        if (m_libarchive.write_close(m_writer) < ARCHIVE_WARN) {
            return std::unexpected("cannot finish unpacking the bundle: " + archive_error(m_libarchive, m_writer));
        }
        if (m_top.empty()) return std::unexpected(std::string("the bundle holds no application folder"));
        return m_root / m_top;
    }

private:
    std::expected<void, std::string> unpack(archive_entry* entry) {
        if (++m_entries > m_limits.max_entries) return too_many_entries(m_limits);
        const char* raw_name = m_libarchive.entry_pathname(entry);
        if (raw_name == nullptr) return std::unexpected(std::string("the bundle holds an entry without a name"));
        const std::string name = raw_name;
        const auto parts = components_of(name);
        if (!parts) return refused_entry(name, problem_text(parts.error()));
        if (parts->empty()) return skip();
        if (auto placed = check_top(name, *parts, entry); !placed) return placed;
        if (auto kind = check_kind(name, *parts, entry); !kind) return kind;
        if (m_libarchive.entry_size_is_set(entry) && m_libarchive.entry_size(entry) > 0 &&
            static_cast<std::uint64_t>(m_libarchive.entry_size(entry)) > remaining_bytes()) {
            return too_many_bytes(m_limits);
        }
        const fs::path destination = join(m_root, *parts);
        m_libarchive.entry_set_pathname(entry, destination.c_str());
        guard_links(entry);
        if (m_libarchive.write_header(m_writer, entry) < ARCHIVE_WARN) {
            return refused_entry(name, "cannot be unpacked: " + archive_error(m_libarchive, m_writer));
        }
        if (auto copied = copy_data(name); !copied) return copied;
        if (m_libarchive.write_finish_entry(m_writer) < ARCHIVE_WARN) {
            return refused_entry(name, "cannot be unpacked: " + archive_error(m_libarchive, m_writer));
        }
        return {};
    }

    // Nothing may be written through a link. The staging folder was created empty by this
    // install and its path holds no link, so until the bundle has made a link none can be
    // in the way; the writer's check of every folder on an entry's path, an open and a
    // stat of each from the root down, costs more than writing a small file, so it is
    // left out until then. From the first link on (a hard link may name a symbolic one)
    // every entry, that link included, is checked.
    void guard_links(archive_entry* entry) {
        if (m_guarding) return;
        if (!is_link(entry)) return;
        m_guarding = true;
        m_libarchive.write_disk_set_options(m_writer, plain_options | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    }

    bool is_link(archive_entry* entry) const {
        return m_libarchive.entry_hardlink(entry) != nullptr || m_libarchive.entry_filetype(entry) == AE_IFLNK;
    }

    std::expected<void, std::string> skip() {
        if (m_libarchive.read_data_skip(m_reader) < ARCHIVE_WARN) return unreadable(m_libarchive, m_reader);
        return {};
    }

    // Every entry lies inside one top folder whose extension is "app", and an entry of
    // that folder itself is a folder: a link or a file in its place would make the
    // installed application something other than the tree the bundle holds.
    std::expected<void, std::string> check_top(const std::string& name, const Components& parts,
                                               archive_entry* entry) {
        if (m_top.empty()) {
            if (fs::path(parts.front()).extension() != ".app") {
                return refused_entry(name, "is not inside an application folder whose name ends in \".app\"");
            }
            m_top = parts.front();
        } else if (parts.front() != m_top) {
            return refused_entry(name, "lies beside the application folder \"" + m_top + "\"");
        }
        if (parts.size() == 1) {
            if (is_link(entry)) return refused_entry(name, "is a link where the application folder belongs");
            if (m_libarchive.entry_filetype(entry) != AE_IFDIR) {
                return refused_entry(name, "is not a folder but stands where the application folder belongs");
            }
        }
        return {};
    }

    // Files, folders and links that stay inside the top folder; nothing else.
    std::expected<void, std::string> check_kind(const std::string& name, const Components& parts,
                                                archive_entry* entry) {
        if (const char* hardlink = m_libarchive.entry_hardlink(entry)) {
            const auto target = components_of(hardlink);
            if (!target || target->empty() || target->front() != m_top) {
                return refused_entry(name, "is a hard link to \"" + std::string(hardlink) + "\" outside \"" + m_top + "\"");
            }
            m_libarchive.entry_set_hardlink(entry, join(m_root, *target).c_str());
            return {};
        }
        switch (m_libarchive.entry_filetype(entry)) {
            case AE_IFREG:
            case AE_IFDIR:
                return {};
            case AE_IFLNK: {
                const char* target = m_libarchive.entry_symlink(entry);
                const std::string_view text = target ? target : "";
                if (text.empty() || text.starts_with('/') || !link_stays_inside(parts, text)) {
                    return refused_entry(name, "links to \"" + std::string(text) + "\" outside \"" + m_top + "\"");
                }
                return {};
            }
            default:
                return refused_entry(name, "is a device, a pipe or a socket");
        }
    }

    std::expected<void, std::string> copy_data(const std::string& name) {
        while (true) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int status = m_libarchive.read_data_block(m_reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF) return {};
            if (status < ARCHIVE_WARN) {
                return refused_entry(name, "cannot be read: " + archive_error(m_libarchive, m_reader));
            }
            if (size > remaining_bytes()) return too_many_bytes(m_limits);
            m_bytes += size;
            if (m_libarchive.write_data_block(m_writer, block, size, offset) < ARCHIVE_WARN) {
                return refused_entry(name, "cannot be written: " + archive_error(m_libarchive, m_writer));
            }
        }
    }

    std::uint64_t remaining_bytes() const { return m_limits.max_unpacked_bytes - m_bytes; }

    const ArchiveFunctions& m_libarchive;
    fs::path m_root;
    InstallLimits m_limits;
    archive* m_reader = nullptr;
    archive* m_writer = nullptr;
    std::string m_top;
    bool m_guarding = false;  // whether entries are checked for links on their path
    std::uint64_t m_entries = 0;
    std::uint64_t m_bytes = 0;
};

// Links were checked as written; a link through another link can still resolve outside,
// so every link of the unpacked tree is resolved for real before it may be installed.
std::expected<void, std::string> links_stay_inside(const fs::path& folder) {
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error) return std::unexpected("cannot resolve " + base::display(folder) + ": " + error.message());
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_symlink(error)) continue;
        // The target is resolved rather than the link itself, so that a link whose target
        // does not exist is still followed as far as its path leads.
        const fs::path target = fs::read_symlink(it->path(), error);
        if (error) break;
        const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, error);
        if (error) break;
        const fs::path relative = resolved.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") {
            return std::unexpected("the bundle's link " + base::display(it->path().lexically_relative(root)) +
                                   " resolves outside the application folder");
        }
    }
    if (error) return std::unexpected("cannot check the links of the bundle: " + error.message());
    return {};
}

// The unpacked files belong to the user who installs them, so the owner's bit decides
// whether the program can be started again; a bit for the group or for others alone
// would leave an application that its own user cannot run.
std::expected<void, std::string> check_executable(const fs::path& folder, const fs::path& executable) {
    struct stat status {};
    const fs::path path = folder / executable;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & S_IXUSR) == 0) {
        return std::unexpected("the bundle has no executable " + base::display(executable) + " in its application folder");
    }
    return {};
}

std::expected<void, std::string> sync_path(const fs::path& path) {
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || ::fsync(fd.get()) != 0) {
        return std::unexpected("cannot sync " + base::display(path) + ": " + base::os_error_text(errno));
    }
    return {};
}

// Flushes what the unpacking wrote, so that a power loss after the exchange cannot leave
// the new application with missing contents: one sync of the whole file system that holds
// the staging folder, then the folder itself. One sync instead of one per file: a bundle
// of many small files would otherwise spend minutes waiting for the disk. `folder` was
// opened before the unpacking began, so that a write-back error since then is reported
// here (Linux reports such errors through syncfs from 5.8 on). The price: the sync also
// waits for what other programs have left to write on that file system.
std::expected<void, std::string> sync_staged(const base::UniqueFd& folder, const fs::path& path) {
    if (::syncfs(folder.get()) != 0 || ::fsync(folder.get()) != 0) {
        return std::unexpected("cannot sync " + base::display(path) + ": " + base::os_error_text(errno));
    }
    return {};
}

// Unpacks into `staging` and checks what came out; gives the new application folder.
std::expected<fs::path, std::string> stage(const ArchiveFunctions& libarchive, std::span<const std::uint8_t> bundle,
                                           const fs::path& staging, const InstallTarget& target,
                                           const InstallLimits& limits) {
    if (auto within = check_declared(libarchive, bundle, limits); !within) return std::unexpected(within.error());
    if (::mkdir(staging.c_str(), 0700) != 0) {
        return std::unexpected("cannot create " + base::display(staging) + ": " + base::os_error_text(errno));
    }
    const base::UniqueFd folder(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder) return std::unexpected("cannot open " + base::display(staging) + ": " + base::os_error_text(errno));
    auto unpacked = Unpacker(libarchive, staging, limits).run(bundle);
    if (!unpacked) return unpacked;
    if (auto inside = links_stay_inside(*unpacked); !inside) return std::unexpected(inside.error());
    if (auto runnable = check_executable(*unpacked, target.executable); !runnable) return std::unexpected(runnable.error());
    // The new files must be on disk before the rename makes them the application.
    if (auto synced = sync_staged(folder, staging); !synced) return std::unexpected(synced.error());
    return unpacked;
}

// stage(), with an exception that escapes it turned into its error, so that the caller
// removes the staging folder and leaves the installed application as it is on that road
// too.
std::expected<fs::path, std::string> stage_contained(const ArchiveFunctions& libarchive,
                                                     std::span<const std::uint8_t> bundle, const fs::path& staging,
                                                     const InstallTarget& target, const InstallLimits& limits) {
    try {
        return stage(libarchive, bundle, staging, target, limits);
    } catch (const std::exception& e) {
        return std::unexpected("cannot unpack the bundle: " + std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("cannot unpack the bundle: unknown exception"));
    }
}

// How many removals are under way at once when a folder is removed. A file system that
// discards freed blocks at once waits for the disk on every removal; side by side those
// waits overlap, and an application of many small files goes many times faster.
constexpr std::size_t removal_threads = 16;
// Fewer paths than this per thread are removed on fewer threads: starting one costs more
// than a few removals, and a small application is removed on the calling thread alone,
// in the same order every time.
constexpr std::size_t removals_per_thread = 64;

// Removes each of `paths` (a file, a link or an empty folder), `removal_threads` at a
// time; a path that is gone already counts as removed. Gives the first failure.
std::error_code remove_each(const std::vector<fs::path>& paths) {
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::error_code failure;
    const auto work = [&] {
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            if (::remove(paths[i].c_str()) == 0 || errno == ENOENT) continue;
            const std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::error_code(errno, std::generic_category());
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < std::min(removal_threads, paths.size() / removals_per_thread); ++i) {
        // Without another thread the removal only goes slower.
        auto started = base::try_start_thread("remove-old-app", work);
        if (!started) break;
        helpers.push_back(std::move(*started));
    }
    work();
    for (auto& helper : helpers) helper.join();
    return failure;
}

// fs::remove_all, with the removals spread over several threads: first everything that
// is not a folder, then the folders from the deepest up. Links are removed, never
// followed. A failure leaves the rest to fs::remove_all, which then reports it.
void remove_tree(const fs::path& folder, std::error_code& error) {
    error.clear();
    std::vector<fs::path> leaves;
    std::map<int, std::vector<fs::path>, std::greater<>> folders;  // by depth, deepest first
    if (fs::symlink_status(folder, error).type() == fs::file_type::directory) {
        for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (it->symlink_status(error).type() == fs::file_type::directory) {
                folders[it.depth()].push_back(it->path());
            } else if (!error) {
                leaves.push_back(it->path());
            }
        }
        if (!error) error = remove_each(leaves);
        for (auto level = folders.begin(); !error && level != folders.end(); ++level) error = remove_each(level->second);
    }
    error.clear();
    fs::remove_all(folder, error);
}

}  // namespace

std::expected<InstallTarget, std::string> installed_application(const fs::path& executable) {
    for (fs::path path = executable;; path = path.parent_path()) {
        if (path.filename().extension() == ".app") return InstallTarget{path, executable.lexically_relative(path)};
        if (path == path.parent_path() || path.empty()) break;
    }
    return std::unexpected("the program " + base::display(executable) + " is not inside an application folder");
}

fs::path staging_folder(const fs::path& app_folder) {
    return app_folder.parent_path() / ("." + app_folder.filename().string() + ".update");
}

std::expected<void, std::string> install_bundle(std::span<const std::uint8_t> bundle, const InstallTarget& target,
                                                const InstallLimits& limits) {
    // The library is opened before anything on disk is touched, so that a host that
    // cannot open it leaves the installed application and any earlier staging folder as
    // they are.
    const auto libarchive = archive_functions();
    if (!libarchive) return std::unexpected(libarchive.error());
    std::error_code error;
    const fs::path app_folder = fs::canonical(target.app_folder, error);
    if (error || !fs::is_directory(app_folder, error)) {
        return std::unexpected("the installed application " + base::display(target.app_folder) + " is not a folder");
    }
    const fs::path staging = staging_folder(app_folder);
    remove_tree(staging, error);
    if (error) return std::unexpected("cannot remove the earlier staging folder " + base::display(staging) + ": " + error.message());

    auto staged = stage_contained(**libarchive, bundle, staging, target, limits);
    if (!staged) {
        remove_tree(staging, error);
        return std::unexpected(staged.error());
    }
    if (::renameat2(AT_FDCWD, staged->c_str(), AT_FDCWD, app_folder.c_str(), RENAME_EXCHANGE) != 0) {
        const int cause = errno;
        remove_tree(staging, error);
        return std::unexpected("cannot exchange " + base::display(app_folder) + " with the new application: " +
                               base::os_error_text(cause));
    }
    // The exchange is done; what follows only makes it durable and tidies up, and a crash
    // or failure from here on leaves the new application in place.
    if (auto synced = sync_path(app_folder.parent_path()); !synced) base::log("[updater] " + synced.error());
    remove_tree(staging, error);
    if (error) {
        base::log("[updater] cannot remove the old application in " + base::display(staging) + ": " + error.message());
    }
    return {};
}

std::expected<void, std::string> install(const Release& release, std::span<const std::uint8_t> bundle) {
    // The signature first, so that a bundle that is not ours is refused as such wherever
    // the program runs.
    if (auto verified = verify_minisign(bundle, release.signature, release.pubkey); !verified) {
        return std::unexpected(verified.error());
    }
    const auto executable = base::current_executable();
    if (!executable) return std::unexpected(executable.error());
    const auto target = installed_application(*executable);
    if (!target) return std::unexpected(target.error());
    return install_bundle(bundle, *target);
}

std::expected<void, std::string> install(const Release& release, std::span<const std::uint8_t> bundle,
                                         const InstallTarget& target) {
    if (auto verified = verify_minisign(bundle, release.signature, release.pubkey); !verified) {
        return std::unexpected(verified.error());
    }
    return install_bundle(bundle, target);
}

}  // namespace updater::component
