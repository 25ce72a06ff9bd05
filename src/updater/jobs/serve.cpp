#include "updater/jobs/serve.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "updater/jobs/commands.hpp"

namespace updater::jobs {

namespace {

constexpr std::string_view invalid_request = "update_invalid_request";

// nlohmann::json keeps object keys in a std::map, whose order is ascending byte order.
nlohmann::json sorted(const base::Json& value) {
    if (value.is_object()) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, member] : value.items()) object[key] = sorted(member);
        return object;
    }
    if (value.is_array()) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& element : value) array.push_back(sorted(element));
        return array;
    }
    switch (value.type()) {
        case base::Json::value_t::boolean: return value.get<bool>();
        case base::Json::value_t::number_integer: return value.get<std::int64_t>();
        case base::Json::value_t::number_unsigned: return value.get<std::uint64_t>();
        case base::Json::value_t::number_float: return value.get<double>();
        case base::Json::value_t::string: return value.get_ref<const std::string&>();
        default: return nullptr;
    }
}

bool same_token(std::string_view given, std::string_view expected) {
    // The length of a token is no secret; its bytes are compared without an early exit.
    return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

void to_json(base::Json& json, const JobStatus& status) {
    json = base::Json::object();
    json["supported"] = status.supported;
    if (status.reason) json["reason"] = *status.reason;
    json["currentVersion"] = status.current_version;
    json["job"] = status.job ? to_json(*status.job) : base::Json(nullptr);
}

std::string running_version(const shell::App& app) { return base::to_string(app.context().package.version); }

JobStatus get_update_job_status(const shell::App& app) {
    JobStatus status;
    if (const auto control = app.try_state<UpdateControl>()) {
        status.supported = true;
        status.job = control->job();
    } else {
        status.reason = "update_native_unavailable";
    }
    status.current_version = running_version(app);
    return status;
}

std::expected<Request, std::string> accept_request(std::optional<std::string_view> line, std::string_view token) {
    if (!line) return std::unexpected(std::string(invalid_request));
    auto envelope = read_envelope(*line);
    if (!envelope) return std::unexpected(std::string(invalid_request));
    if (!same_token(envelope->token, token)) return std::unexpected(std::string("update_control_unauthorized"));
    return std::move(envelope->request);
}

std::string reply_line(const std::expected<base::Json, std::string>& outcome) {
    nlohmann::json reply = nlohmann::json::object();
    if (outcome) {
        reply["result"] = sorted(*outcome);
    } else {
        reply["error"] = outcome.error();
    }
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void serve(const shell::App& app, base::UniqueFd connection, const ConnectionLimits& limits) {
    // The state is gone only once the event loop has ended and released it; the
    // process is ending then, and the peer gets no answer.
    const auto control = app.try_state<UpdateControl>();
    if (!control) return close_connection(std::move(connection));
    const auto line = read_request_line(connection.get(), limits);
    auto request = accept_request(line ? std::optional<std::string_view>(*line) : std::nullopt, control->token);
    const auto outcome = request ? carry_out(app, *control, *request)
                                 : std::expected<base::Json, std::string>(std::unexpected(std::move(request.error())));
    (void)write_all(connection.get(), reply_line(outcome), limits.write_timeout);
    close_connection(std::move(connection));
}

}  // namespace updater::jobs
