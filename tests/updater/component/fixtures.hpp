#pragma once
// Real inputs for the updater component's tests: key pairs and signatures made by the
// minisign tool, gzip-compressed tar bundles written with libarchive (crafted ones
// included), and application folders on disk with a way to compare them whole.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "run_program.hpp"
#include "support/temp_dir.hpp"
#include "updater/case_print.hpp"

namespace updater_test {

namespace fs = std::filesystem;

inline std::string base64_of_file(const fs::path& path) { return base::base64_encode(test_support::read_file(path)); }

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A key pair of the minisign tool, without a password. `pubkey` is the public-key file in
// base64, as the updater settings hold it.
struct SigningKey {
    fs::path secret;
    fs::path public_file;
    std::string pubkey;
};

inline SigningKey make_signing_key(const fs::path& dir, const std::string& name) {
    SigningKey key{dir / (name + ".key"), dir / (name + ".pub"), {}};
    if (run_program({"minisign", "-G", "-W", "-f", "-p", key.public_file, "-s", key.secret}) != 0) {
        throw std::runtime_error("minisign cannot make a key pair");
    }
    key.pubkey = base64_of_file(key.public_file);
    return key;
}

enum class SignatureKind { Prehashed, Legacy };

// Signs the file at `path` and gives the signature file in base64, as a manifest holds it.
inline std::string sign_file(const SigningKey& key, const fs::path& path, SignatureKind kind = SignatureKind::Prehashed,
                             const std::string& trusted_comment = "timestamp:1718000000\tfile:bundle.tar.gz") {
    const fs::path signature = path.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", key.secret, "-m", path, "-x", signature, "-t", trusted_comment};
    if (kind == SignatureKind::Legacy) argv.insert(argv.begin() + 2, "-l");
    if (run_program(argv) != 0) throw std::runtime_error("minisign cannot sign " + path.string());
    return base64_of_file(signature);
}

inline std::string sign_bytes(const SigningKey& key, const fs::path& dir, const std::vector<std::uint8_t>& bytes,
                              SignatureKind kind = SignatureKind::Prehashed) {
    const fs::path path = dir / "signed.bin";
    test_support::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return sign_file(key, path, kind);
}

inline std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// A bundle of random bytes and its signatures by the minisign tool: a prehashed and a
// legacy one with the release key, and one with another key. Made once per test program,
// since making keys and signatures takes the tool a moment each.
struct SignedBundle {
    test_support::TempDir dir;
    SigningKey release_key = make_signing_key(dir.path(), "release");
    SigningKey other_key = make_signing_key(dir.path(), "other");
    std::vector<std::uint8_t> bundle = random_bytes(300'000);
    std::string prehashed = sign_bytes(release_key, dir.path(), bundle, SignatureKind::Prehashed);
    std::string legacy = sign_bytes(release_key, dir.path(), bundle, SignatureKind::Legacy);
    std::string by_other_key = sign_bytes(other_key, dir.path(), bundle, SignatureKind::Prehashed);
};

inline const SignedBundle& signed_bundle() {
    static const SignedBundle instance;
    return instance;
}

// One entry of a crafted archive.
enum class EntryKind { File, SparseFile, Folder, Symlink, Hardlink, CharacterDevice, Fifo };

struct Entry {
    std::string path;
    EntryKind kind = EntryKind::File;
    std::string data;  // a file's content (a sparse file's first bytes) or a link's target
    unsigned mode = 0644;
    std::int64_t sparse_size = 0;  // the size a sparse file declares; the rest is a hole
};

// A gzip-compressed tar archive holding `entries` exactly as given.
inline std::vector<std::uint8_t> make_bundle(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> out;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* user, const void* buffer, std::size_t length) -> la_ssize_t {
            auto& bytes = *static_cast<std::vector<std::uint8_t>*>(user);
            const auto* begin = static_cast<const std::uint8_t*>(buffer);
            bytes.insert(bytes.end(), begin, begin + length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, item.mode);
        switch (item.kind) {
            case EntryKind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
                break;
            case EntryKind::SparseFile:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, item.sparse_size);
                archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(item.data.size()));
                break;
            case EntryKind::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case EntryKind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.data.c_str());
                break;
            case EntryKind::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.data.c_str());
                break;
            case EntryKind::CharacterDevice:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
            case EntryKind::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        archive_write_header(writer, entry);
        if (item.kind == EntryKind::File || item.kind == EntryKind::SparseFile) {
            archive_write_data(writer, item.data.data(), item.data.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// The entries of an application folder "Kelowyn.app" of `version`: the executable (a
// script that prints the version), the sidecar's script, and a relative link inside.
inline std::vector<Entry> app_entries(const std::string& version, const std::string& top = "Kelowyn.app") {
    return {
        {top + "/", EntryKind::Folder, "", 0755},
        {top + "/kelowyn", EntryKind::File, "#!/bin/sh\necho " + version + "\n", 0755},
        {top + "/resources/", EntryKind::Folder, "", 0755},
        {top + "/resources/sidecar/dist/index.js", EntryKind::File, "// sidecar " + version + "\n", 0644},
        {top + "/resources/current", EntryKind::Symlink, "sidecar/dist", 0777},
    };
}

// A bundle whose top entry "Kelowyn.app" is a symbolic link to `target` instead of the
// application folder, followed by the files of app_entries(version) when `files_after`.
inline std::vector<Entry> top_link_entries(const std::string& target, bool files_after,
                                           const std::string& version = "1.5.0") {
    std::vector<Entry> entries{{"Kelowyn.app", EntryKind::Symlink, target, 0777}};
    if (!files_after) return entries;
    for (auto& entry : app_entries(version)) {
        if (entry.kind != EntryKind::Folder || entry.path != "Kelowyn.app/") entries.push_back(std::move(entry));
    }
    return entries;
}

// Writes the entries of a plain application folder to disk, below `parent`.
inline void write_app(const fs::path& parent, const std::vector<Entry>& entries) {
    for (const auto& entry : entries) {
        const fs::path path = parent / entry.path;
        switch (entry.kind) {
            case EntryKind::Folder:
                fs::create_directories(path);
                break;
            case EntryKind::File:
                test_support::write_file(path, entry.data, entry.mode);
                break;
            case EntryKind::Symlink:
                fs::create_directories(path.parent_path());
                fs::create_symlink(entry.data, path);
                break;
            default:
                throw std::runtime_error("write_app writes files, folders and links only");
        }
    }
}

// Everything below `folder`: each path with its kind and its content, link target or
// executable bit, so that two trees compare equal exactly when they hold the same.
inline std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(fs::symlink_status(folder))) return tree;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const std::string name = item.path().lexically_relative(folder).string();
        if (item.is_symlink()) {
            tree[name] = "link " + fs::read_symlink(item.path()).string();
        } else if (item.is_directory()) {
            tree[name] = "folder";
        } else {
            const bool executable = (fs::status(item.path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
            tree[name] = std::string(executable ? "program " : "file ") + test_support::read_file(item.path());
        }
    }
    return tree;
}

// The tree that app_entries(version) unpacks to.
inline std::map<std::string, std::string> app_tree(const std::string& version) {
    test_support::TempDir dir;
    write_app(dir.path(), app_entries(version));
    return tree_of(dir / "Kelowyn.app");
}

// What the program at `path` prints on standard output when run without arguments.
inline std::string output_of(const fs::path& path) {
    FILE* pipe = ::popen(path.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[256];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

}  // namespace updater_test
