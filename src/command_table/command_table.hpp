#pragma once
// The table through which pages call the host: names, argument decoding, injection of
// the application handle, calling window and managed states, and where each handler runs.
//
// Adding a command is one line:
//   table.add("hide_notch_window", Runs::Within, notch::hide_notch_window,
//             app(), window(), key<std::uint64_t>("presentationId"));
// Arguments are read in the order given; the first that cannot be read decides the
// rejection and the handler is not called.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/task_pool.hpp"
#include "shell/shell.hpp"

namespace command_table {

using base::Json;

enum class Runs {
    Within,  // inside the delivery of the request, on the main thread
    Task,    // on the asynchronous task runtime; the reply comes when the task ends
};

// What a handler returns when it cannot answer before it returns, because its work waits
// elsewhere (on a pool of its own, so that it holds no worker of the task pool while it
// waits). The table calls `start` with the request's resolver once the handler has
// returned; what `start` arranges replies through it, once.
struct Later {
    std::function<void(shell::Resolver)> start;
};

// ---- Decoding JSON values to argument types ----

// "null", "boolean `true`", "integer `7`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& value);

template <class T>
struct Decode;

template <>
struct Decode<std::string> {
    [[nodiscard]] static std::expected<std::string, std::string> from(const Json& value);
};
template <>
struct Decode<bool> {
    [[nodiscard]] static std::expected<bool, std::string> from(const Json& value);
};
template <>
struct Decode<std::uint64_t> {
    [[nodiscard]] static std::expected<std::uint64_t, std::string> from(const Json& value);
};
template <>
struct Decode<std::int32_t> {
    [[nodiscard]] static std::expected<std::int32_t, std::string> from(const Json& value);
};
template <>
struct Decode<std::uint32_t> {
    [[nodiscard]] static std::expected<std::uint32_t, std::string> from(const Json& value);
};
template <>
struct Decode<std::uint8_t> {
    [[nodiscard]] static std::expected<std::uint8_t, std::string> from(const Json& value);
};
template <>
struct Decode<Json> {
    [[nodiscard]] static std::expected<Json, std::string> from(const Json& value) { return value; }
};

namespace detail {

template <class T>
[[nodiscard]] std::expected<std::vector<T>, std::string> decode_sequence(const Json& value) {
    if (!value.is_array()) return std::unexpected("invalid type: " + describe(value) + ", expected a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto decoded = Decode<T>::from(item);
        if (!decoded) return std::unexpected(decoded.error());
        out.push_back(std::move(*decoded));
    }
    return out;
}

}  // namespace detail

template <class T>
struct Decode<std::vector<T>> {
    [[nodiscard]] static std::expected<std::vector<T>, std::string> from(const Json& value) {
        return detail::decode_sequence<T>(value);
    }
};

// Bytes also come as a binary value, which the bridge reads a command's byte argument
// into (shell/invoke_text.hpp); it stands for the array of its byte values.
template <>
struct Decode<std::vector<std::uint8_t>> {
    [[nodiscard]] static std::expected<std::vector<std::uint8_t>, std::string> from(const Json& value) {
        if (value.is_binary()) return std::vector<std::uint8_t>(value.get_binary());
        return detail::decode_sequence<std::uint8_t>(value);
    }
};

// Records decode themselves: `static std::expected<T, std::string> T::from_json(const Json&)`.
template <class T>
struct Decode {
    [[nodiscard]] static std::expected<T, std::string> from(const Json& value) { return T::from_json(value); }
};

// ---- Argument sources ----

template <class T>
struct KeyArg {
    std::string key;
};
template <class T>
KeyArg<T> key(std::string name) {
    return KeyArg<T>{std::move(name)};
}

struct AppArg {};
inline AppArg app() { return {}; }

struct WindowArg {};
inline WindowArg window() { return {}; }

template <class T>
struct StateArg {};
template <class T>
StateArg<T> state() {
    return {};
}

// What reading arguments needs of a request.
struct ArgContext {
    const std::string& command;
    const shell::InvokeBody& body;
    const shell::App& app;
    const shell::Window& window;
};

// Defined below, with the readers for code outside the table.
template <class T>
[[nodiscard]] std::expected<T, std::string> decode_arg(const ArgContext& context, const std::string& key,
                                                       const Json* value);

namespace detail {

std::string invalid_args(const std::string& key, const std::string& command, const std::string& detail);
const Json* find_key(const Json& body, const std::string& key);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
[[nodiscard]] std::expected<T, std::string> read(const ArgContext& context, const KeyArg<T>& arg) {
    if (std::holds_alternative<shell::Bytes>(context.body)) {
        return std::unexpected(invalid_args(arg.key, context.command,
                                            "command " + context.command + " expected a value for key " + arg.key +
                                                " but the IPC call used a bytes payload"));
    }
    return decode_arg<T>(context, arg.key, find_key(std::get<Json>(context.body), arg.key));
}

[[nodiscard]] inline std::expected<shell::App, std::string> read(const ArgContext& context, const AppArg&) { return context.app; }

[[nodiscard]] inline std::expected<shell::Window, std::string> read(const ArgContext& context, const WindowArg&) {
    return context.window;
}

template <class T>
[[nodiscard]] std::expected<std::shared_ptr<T>, std::string> read(const ArgContext& context, const StateArg<T>&) {
    auto value = context.app.try_state<T>();
    if (!value) return std::unexpected(std::string("state not managed for field on command `") + context.command + "`");
    return value;
}

template <class T>
struct ValueOf;
template <class T>
struct ValueOf<KeyArg<T>> {
    using type = T;
};
template <>
struct ValueOf<AppArg> {
    using type = shell::App;
};
template <>
struct ValueOf<WindowArg> {
    using type = shell::Window;
};
template <class T>
struct ValueOf<StateArg<T>> {
    using type = std::shared_ptr<T>;
};

// Reads every argument in order, stopping at the first failure.
template <class... Specs>
[[nodiscard]] std::expected<std::tuple<typename ValueOf<Specs>::type...>, std::string> read_all(const ArgContext& context,
                                                                                   const std::tuple<Specs...>& specs) {
    std::tuple<std::optional<typename ValueOf<Specs>::type>...> values;
    std::string error;
    auto step = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        if (!error.empty()) return;
        auto value = read(context, std::get<I>(specs));
        if (!value) {
            error = value.error();
            return;
        }
        std::get<I>(values).emplace(std::move(*value));
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (step(std::integral_constant<std::size_t, I>{}), ...);
    }(std::index_sequence_for<Specs...>{});
    if (!error.empty()) return std::unexpected(error);
    return std::apply([](auto&... v) { return std::tuple<typename ValueOf<Specs>::type...>(std::move(*v)...); },
                      values);
}

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class T>
Json to_reply_value(T&& value) {
    using V = std::decay_t<T>;
    if constexpr (IsOptional<V>::value) {
        if (!value) return Json(nullptr);
        return to_reply_value(std::move(*value));
    } else {
        return Json(std::forward<T>(value));
    }
}

// Calls the handler and turns whatever it returns into the page's reply.
template <class F, class Tuple>
[[nodiscard]] shell::Reply call(F& handler, Tuple&& args) {
    using R = decltype(std::apply(handler, std::forward<Tuple>(args)));
    if constexpr (std::is_void_v<R>) {
        std::apply(handler, std::forward<Tuple>(args));
        return Json(nullptr);
    } else if constexpr (IsExpected<R>::value) {
        auto result = std::apply(handler, std::forward<Tuple>(args));
        if (!result) return std::unexpected(std::string(result.error()));
        if constexpr (std::is_void_v<typename R::value_type>) {
            return Json(nullptr);
        } else {
            return to_reply_value(std::move(*result));
        }
    } else {
        return to_reply_value(std::apply(handler, std::forward<Tuple>(args)));
    }
}

}  // namespace detail

// ---- Reading arguments outside the table ----
// For code that reads its arguments itself (the shell's built-in plugins): the table's
// decoding with the table's rejection texts, so that every command rejects alike.

// Decodes `value`, found in a request for the argument `key` (null: the key is absent),
// as the table decodes a key<T>(key): an absent or null optional gives nothing, an
// absent required value is "missing required key".
template <class T>
[[nodiscard]] std::expected<T, std::string> decode_arg(const ArgContext& context, const std::string& key,
                                                       const Json* value) {
    if constexpr (detail::IsOptional<T>::value) {
        if (value == nullptr || value->is_null()) return T{};
        auto decoded = Decode<typename T::value_type>::from(*value);
        if (!decoded) return std::unexpected(detail::invalid_args(key, context.command, decoded.error()));
        return T{std::move(*decoded)};
    } else {
        if (value == nullptr) {
            return std::unexpected(detail::invalid_args(key, context.command,
                                                        "command " + context.command + " missing required key " + key));
        }
        auto decoded = Decode<T>::from(*value);
        if (!decoded) return std::unexpected(detail::invalid_args(key, context.command, decoded.error()));
        return std::move(*decoded);
    }
}

// Reads one argument as the table reads it for a handler.
template <class Spec>
[[nodiscard]] std::expected<typename detail::ValueOf<Spec>::type, std::string> read_arg(const ArgContext& context,
                                                                                      const Spec& spec) {
    return detail::read(context, spec);
}

class CommandTable {
public:
    template <class F, class... Specs>
    void add(std::string name, Runs runs, F handler, Specs... specs) {
        // A byte argument is read by the bridge straight into bytes; the table names it.
        ([&] {
            if constexpr (std::is_same_v<Specs, KeyArg<std::vector<std::uint8_t>>>) {
                m_byte_arguments[name] = specs.key;
            }
        }(), ...);
        auto specs_tuple = std::make_tuple(std::move(specs)...);
        Entry entry;
        entry.runs = runs;
        entry.call = [handler = std::move(handler), specs_tuple](shell::App app, const shell::InvokeRequest& request) mutable {
            ArgContext context{request.command, request.body, app, request.window};
            auto args = detail::read_all(context, specs_tuple);
            if (!args) {
                request.resolver.reject(args.error());
                return;
            }
            if constexpr (std::is_same_v<decltype(std::apply(handler, std::move(*args))), Later>) {
                std::apply(handler, std::move(*args)).start(request.resolver);
            } else {
                request.resolver.reply(detail::call(handler, std::move(*args)));
            }
        };
        m_entries[std::move(name)] = std::move(entry);
    }

    // Each command that takes bytes (key<std::vector<std::uint8_t>>) with the key that
    // carries them, for shell::Builder::byte_array_argument.
    const std::unordered_map<std::string, std::string>& byte_array_arguments() const { return m_byte_arguments; }

    // The shell's invoke handler. Returns false for a name the table does not know.
    // Commands that run within reply before this returns; tasks are queued on the pool.
    // An exception that escapes a task's handler is reported and rejects its request
    // with "internal error: <what>" (within, the shell's delivery does the same).
    bool dispatch(shell::App app, shell::InvokeRequest& request) const;

    bool contains(const std::string& name) const { return m_entries.contains(name); }
    std::size_t size() const { return m_entries.size(); }
    std::vector<std::string> names() const;
    std::optional<Runs> runs(const std::string& name) const;

    void set_task_pool(base::TaskPool* pool) { m_pool = pool; }

private:
    struct Entry {
        Runs runs = Runs::Within;
        std::function<void(shell::App, const shell::InvokeRequest&)> call;
    };
    std::unordered_map<std::string, Entry> m_entries;
    std::unordered_map<std::string, std::string> m_byte_arguments;
    base::TaskPool* m_pool = nullptr;  // null: the shared pool
};

}  // namespace command_table
