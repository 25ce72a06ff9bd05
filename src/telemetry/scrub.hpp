#pragma once
// Scrubbing of error reports: API keys, bearer credentials, token-like strings,
// key-value secrets, user names in home-directory paths and e-mail addresses are
// replaced by fixed placeholders before anything leaves the process.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace telemetry {

// An event and a breadcrumb in the error-report protocol's JSON shape.
using Event = base::Json;
using Breadcrumb = base::Json;

// The text the tag "process" of every outgoing event carries.
inline constexpr std::string_view process_tag = "kelo-shell";

// One scrub rule: every non-overlapping match of `pattern` is replaced by
// `replacement`, where "${1}" and "${2}" stand for capture groups 1 and 2 and every
// other character is literal.
struct Rule {
    std::string_view pattern;
    std::string_view replacement;
    bool case_insensitive = false;
};

// The nine rules, in the order they are applied. The expressions are compiled on the
// first use in the process (PCRE2 is opened then), safely against concurrent first use,
// and only read afterwards. Iterating or indexing is safe from any thread.
class Rules {
public:
    const Rule* begin() const;
    const Rule* end() const;
    std::size_t size() const;
    const Rule& operator[](std::size_t index) const;
};

inline constexpr Rules RULES{};

// Compiles the rules if that has not been done yet. Fails with the loader's error when
// PCRE2 cannot be loaded; the scrubbing functions below then withhold every text whole
// ("***"), and a report should not be sent at all. Safe from any thread.
[[nodiscard]] std::expected<void, std::string> load_scrub_rules();

// The input with all rules applied, in order, each to the output of the one before.
// Bytes that are not valid UTF-8 become U+FFFD first. Safe from any thread.
std::string scrub_string(std::string_view text);

// Scrubs every string inside the value, recursively; object keys stay as they are.
void scrub_value(base::Json& value);

// Scrubs the breadcrumb's "message" and every value of its "data" map.
void scrub_breadcrumb(Breadcrumb& breadcrumb);

// Sets the tag "process" to process_tag and scrubs the event's message, exception
// values and frame paths, its own stack trace's frame paths, breadcrumbs and extra
// values. Never fails and never drops the event; an event that is not a JSON object
// comes back unchanged.
Event scrub_event(Event event);

// The client's hook before a breadcrumb is recorded: scrub_breadcrumb, never drops.
Breadcrumb scrub_breadcrumb_hook(Breadcrumb breadcrumb);

}  // namespace telemetry
