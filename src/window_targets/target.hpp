#pragma once
// What a secondary window shows, and the three strings that follow from it: the window
// label, the window session key and the page URL. Besides "main" and "notch", every
// window of the host is a local workbench window, the window of a paired remote sidecar
// or a workbench window of such a sidecar.
//
//   kind                      label                               session key           page URL
//   local workbench           "workbench-" id                     id                    "index.html?workbench=" id
//   remote sidecar            "remote-" uuid                      "remote:" uuid        "index.html?sidecar=" uuid
//   remote workbench          "remote-" uuid "-workbench-" id     "remote:" uuid ":" id "index.html?sidecar=" uuid "&workbench=" id
//
// Pure functions only: no state, no input or output, no lock; safe from any thread.
//
// The folder stands below the workbench, so that the window placement can use the
// targets too; the namespace keeps the name workbench::target by which the rest of the
// host knows them.

#include <optional>
#include <string>
#include <string_view>

namespace workbench::target {

// A workbench id: 1 to 64 bytes of a-z, 0-9, ".", "_" and "-", beginning with a
// letter or a digit. It never holds ":", "/", "?", "&", "=" or an uppercase letter.
bool is_valid_workbench_id(std::string_view id);

// A sidecar id: a UUID in its canonical lowercase text form (36 bytes, "-" at 8, 13,
// 18 and 23, lowercase hexadecimal digits elsewhere; version and variant unchecked).
bool is_valid_sidecar_id(std::string_view id);

// Which secondary window a window is. At least one of the two ids is present: the
// factories below and the two parsers are the only ways to make one, and each checks
// its ids, so every Target names a window.
class Target {
public:
    // A local workbench window; nothing when `workbench` breaks the id rule.
    static std::optional<Target> local_workbench(std::string_view workbench);
    // The window of a whole remote sidecar; nothing when `sidecar` breaks the id rule.
    static std::optional<Target> remote_sidecar(std::string_view sidecar);
    // A workbench window of a remote sidecar; nothing when either id breaks its rule.
    static std::optional<Target> remote_workbench(std::string_view sidecar, std::string_view workbench);

    // The target a session key names, or nothing when it names no secondary window.
    static std::optional<Target> from_key(std::string_view key);
    // The target a window label names, or nothing ("main", "notch", anything else).
    static std::optional<Target> from_label(std::string_view label);

    const std::optional<std::string>& sidecar() const { return m_sidecar; }
    const std::optional<std::string>& workbench() const { return m_workbench; }

    std::string label() const;
    std::string key() const;
    // Relative to the application's own pages; the ids need no percent-encoding.
    std::string url() const;

    bool operator==(const Target&) const = default;

private:
    Target(std::optional<std::string> sidecar, std::optional<std::string> workbench);

    std::optional<std::string> m_sidecar;
    std::optional<std::string> m_workbench;
};

}  // namespace workbench::target
