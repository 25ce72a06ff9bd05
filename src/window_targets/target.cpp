/*
 * Converts the identity of a secondary window to and from its text forms: the saved key, the
 * window label and, one way only, the page URL. An identity is a sidecar id, a workbench id or
 * both. Parsing a key or a label ends in one of the factory functions, which check the ids before
 * building a Target; label, key and url then simply join the parts. Text that breaks a rule gives
 * no Target.
 */
#include "window_targets/target.hpp"

#include "base/log.hpp"

namespace workbench::target {

namespace {

constexpr std::string_view remote_key_prefix = "remote:";
constexpr std::string_view remote_label_prefix = "remote-";
constexpr std::string_view workbench_label_prefix = "workbench-";
constexpr std::string_view workbench_label_infix = "-workbench-";
// 32 hexadecimal digits and 4 dashes.
constexpr std::size_t sidecar_id_length = 36;

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_lower_hex(char c) { return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9'); }

}  // namespace

// Accepts 1 to 64 characters, so "a.b-1" passes while "-a" and "A" fail. Since ':' and '&' are
// refused, an id cannot be mistaken for a separator in a key or URL.
bool is_valid_workbench_id(std::string_view id) {
    if (id.empty() || id.size() > 64 || !is_lower_or_digit(id.front())) return false;
    for (char c : id) {
        if (!is_lower_or_digit(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

bool is_valid_sidecar_id(std::string_view id) {
    if (id.size() != sidecar_id_length) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
        // Groups of 8, 4, 4, 4 and 12 digits. Capitals are refused, which leaves one spelling per
        // id.
        if (dash_position ? id[i] != '-' : !is_lower_hex(id[i])) return false;
    }
    return true;
}

Target::Target(std::optional<std::string> sidecar, std::optional<std::string> workbench)
    : m_sidecar(std::move(sidecar)), m_workbench(std::move(workbench)) {}

std::optional<Target> Target::local_workbench(std::string_view workbench) {
    if (!is_valid_workbench_id(workbench)) return std::nullopt;
    return Target(std::nullopt, std::string(workbench));
}

std::optional<Target> Target::remote_sidecar(std::string_view sidecar) {
    if (!is_valid_sidecar_id(sidecar)) return std::nullopt;
    return Target(std::string(sidecar), std::nullopt);
}

std::optional<Target> Target::remote_workbench(std::string_view sidecar, std::string_view workbench) {
    if (!is_valid_sidecar_id(sidecar) || !is_valid_workbench_id(workbench)) return std::nullopt;
    return Target(std::string(sidecar), std::string(workbench));
}

std::optional<Target> Target::from_key(std::string_view key) {
    // No local id can begin with this prefix, because a workbench id may not contain a colon.
    if (!key.starts_with(remote_key_prefix)) return local_workbench(key);
    const std::string_view rest = key.substr(remote_key_prefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return remote_sidecar(rest);
    // Splits at the first colon. A second colon, or nothing after the first, makes the workbench
    // id invalid and the whole key is refused.
    return remote_workbench(rest.substr(0, colon), rest.substr(colon + 1));
}

std::optional<Target> Target::from_label(std::string_view label) {
    // The shorter of the two prefixes, "remote-", has 7 characters.
    if (label.size() < 7) return std::nullopt;
    if (label.starts_with(remote_label_prefix)) {
        const std::string_view rest = label.substr(remote_label_prefix.size());
        if (rest.size() < sidecar_id_length) return std::nullopt;
        // Cut by length, not at a dash: sidecar ids contain dashes, and a workbench id may itself
        // contain "-workbench-".
        const std::string_view sidecar = rest.substr(0, sidecar_id_length);
        if (rest.size() == sidecar_id_length) return from_key(std::string(remote_key_prefix) + std::string(sidecar));
        const std::string_view tail = rest.substr(sidecar_id_length);
        if (!tail.starts_with(workbench_label_infix)) return std::nullopt;
        // Through the key parser, so that both ids meet the same rules as in the session file.
        return from_key(std::string(remote_key_prefix) + std::string(sidecar) + ":" +
                        std::string(tail.substr(workbench_label_infix.size())));
    }
    // Goes straight to the local factory; through from_key, a label such as "workbench-remote:"
    // plus a sidecar id would be read as a remote target.
    if (label.starts_with(workbench_label_prefix)) return local_workbench(label.substr(workbench_label_prefix.size()));
    return std::nullopt;
}

// The inverse of from_label. The case with both ids comes first, since each later test would also
// match it and drop one id.
std::string Target::label() const {
    if (m_sidecar && m_workbench) {
        return std::string(remote_label_prefix) + *m_sidecar + std::string(workbench_label_infix) + *m_workbench;
    }
    if (m_sidecar) return std::string(remote_label_prefix) + *m_sidecar;
    if (m_workbench) return std::string(workbench_label_prefix) + *m_workbench;
    base::internal_error("main has no secondary window label");
}

std::string Target::key() const {
    if (m_sidecar && m_workbench) return std::string(remote_key_prefix) + *m_sidecar + ":" + *m_workbench;
    if (m_sidecar) return std::string(remote_key_prefix) + *m_sidecar;
    if (m_workbench) return *m_workbench;
    base::internal_error("main is not a saved secondary window");
}

// Needs no percent-encoding, as valid ids hold only lowercase letters, digits, dots, underscores
// and dashes. With both ids and a workbench named notes, the query is the sidecar pair, "&" and
// "workbench=notes".
std::string Target::url() const {
    std::string url = "index.html?";
    if (m_sidecar) url += "sidecar=" + *m_sidecar;
    if (m_sidecar && m_workbench) url += "&";
    if (m_workbench) url += "workbench=" + *m_workbench;
    return url;
}

}  // namespace workbench::target
