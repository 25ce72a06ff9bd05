#include "command_table/command_table.hpp"

#include <cmath>
#include <limits>

#include "base/json_read.hpp"

namespace command_table {

std::string describe(const Json& value) { return base::describe_json(value); }

namespace {

std::string mismatch(const Json& value, const char* expected) { return base::invalid_type(value, expected); }

// Whole numbers within [min, max]. A whole number above max is an invalid value, a
// negative one below min (or for an unsigned type) an invalid type, anything else a type
// mismatch naming `expected`. The JSON reader stores a number without a sign as unsigned,
// but a value built in code may hold it signed: both are the same number here.
template <class T>
std::expected<T, std::string> integer(const Json& value, const char* expected) {
    std::optional<std::uint64_t> magnitude;
    if (value.is_number_unsigned()) {
        magnitude = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0) {
            magnitude = static_cast<std::uint64_t>(v);
        } else {
            if constexpr (std::is_signed_v<T>) {
                if (v >= std::numeric_limits<T>::min()) return static_cast<T>(v);
            }
            return std::unexpected("invalid type: " + describe(value) + ", expected " + expected);
        }
    } else {
        return std::unexpected(mismatch(value, expected));
    }
    if (*magnitude <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(*magnitude);
    return std::unexpected("invalid value: " + describe(value) + ", expected " + expected);
}

}  // namespace

std::expected<std::string, std::string> Decode<std::string>::from(const Json& value) {
    if (!value.is_string()) return std::unexpected(mismatch(value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> Decode<bool>::from(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(mismatch(value, "a boolean"));
    return value.get<bool>();
}

std::expected<std::uint64_t, std::string> Decode<std::uint64_t>::from(const Json& value) {
    return integer<std::uint64_t>(value, "u64");
}

std::expected<std::int32_t, std::string> Decode<std::int32_t>::from(const Json& value) {
    return integer<std::int32_t>(value, "i32");
}

std::expected<std::uint32_t, std::string> Decode<std::uint32_t>::from(const Json& value) {
    return integer<std::uint32_t>(value, "u32");
}

std::expected<std::uint8_t, std::string> Decode<std::uint8_t>::from(const Json& value) {
    return integer<std::uint8_t>(value, "u8");
}

namespace detail {

std::string invalid_args(const std::string& key, const std::string& command, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

const Json* find_key(const Json& body, const std::string& key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

}  // namespace detail

bool CommandTable::dispatch(shell::App app, shell::InvokeRequest& request) const {
    auto it = m_entries.find(request.command);
    if (it == m_entries.end()) return false;
    const Entry& entry = it->second;
    if (entry.runs == Runs::Within) {
        entry.call(app, request);
        return true;
    }
    base::TaskPool& pool = m_pool ? *m_pool : base::TaskPool::shared();
    pool.spawn([call = entry.call, app, request]() {
        // Off the main thread, outside the shell's delivery: no exception may leave here.
        if (auto failure = shell::contain_exceptions([&] { call(app, request); })) request.resolver.reject(*failure);
    });
    return true;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : m_entries) out.push_back(name);
    return out;
}

std::optional<Runs> CommandTable::runs(const std::string& name) const {
    auto it = m_entries.find(name);
    if (it == m_entries.end()) return std::nullopt;
    return it->second.runs;
}

}  // namespace command_table
