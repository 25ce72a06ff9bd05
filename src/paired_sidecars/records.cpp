#include "paired_sidecars/records.hpp"

#include <array>
#include <string_view>

// Stops decoding at the first failure, as the reader does.
#define KELO_TRY(target, expression)                                                \
    do {                                                                            \
        auto kelo_try_result = (expression);                                        \
        if (!kelo_try_result) return std::unexpected(kelo_try_result.error());      \
        target = std::move(*kelo_try_result);                                       \
    } while (false)

namespace paired_sidecars {

namespace {

using base::Decoded;
using base::Json;

constexpr std::array<std::string_view, 3> route_type_names{"relay", "tailscale", "tunnel"};

// `found` is the value that gave the name, for the message's position.
Decoded<PairedSidecarRouteType> route_type_named(const Json& found, const std::string& name) {
    for (std::size_t i = 0; i < route_type_names.size(); ++i) {
        if (name == route_type_names[i]) return static_cast<PairedSidecarRouteType>(i);
    }
    return std::unexpected(base::unknown_variant(found, name, {"relay", "tailscale", "tunnel"}));
}

// Fields of PairedSidecar in declared order.
enum SidecarField : std::size_t {
    f_id,
    f_name,
    f_route_type,
    f_endpoint,
    f_relay_url,
    f_sidecar_device_id,
    f_sidecar_content_pub_key,
    f_session_key_established_at,
    f_paired_at,
};

}  // namespace

void to_json(Json& out, PairedSidecarRouteType route_type) {
    out = std::string(route_type_names[static_cast<std::size_t>(route_type)]);
}

void to_json(Json& out, const PairedSidecar& sidecar) {
    out = Json::object();
    out["id"] = sidecar.id;
    out["name"] = sidecar.name;
    out["routeType"] = sidecar.route_type;
    out["endpoint"] = sidecar.endpoint;
    if (sidecar.relay_url) out["relayUrl"] = *sidecar.relay_url;
    out["sidecarDeviceId"] = sidecar.sidecar_device_id;
    out["sidecarContentPubKey"] = sidecar.sidecar_content_pub_key;
    if (sidecar.session_key_established_at) out["sessionKeyEstablishedAt"] = *sidecar.session_key_established_at;
    out["pairedAt"] = sidecar.paired_at;
}

void to_json(Json& out, const PairedSidecarsFile& file) {
    out = Json::object();
    out["activeId"] = file.active_id ? Json(*file.active_id) : Json(nullptr);
    Json list = Json::array();
    for (const auto& sidecar : file.sidecars) list.push_back(Json(sidecar));
    out["sidecars"] = std::move(list);
}

Decoded<PairedSidecarRouteType> decode_route_type(const Json& value) {
    if (value.is_string()) return route_type_named(value, value.get<std::string>());
    if (value.is_object() && value.size() == 1) {
        auto member = value.begin();
        auto route_type = route_type_named(value, member.key());
        if (!route_type) return route_type;
        if (!member.value().is_null()) return std::unexpected(base::invalid_type(member.value(), "unit variant"));
        return route_type;
    }
    return std::unexpected(base::invalid_type(value, "a route type name"));
}

Decoded<PairedSidecar> PairedSidecar::from_json(const Json& value) {
    auto fields = base::RecordFields::open(value, "struct PairedSidecar",
                                           {"id", "name", "routeType", "endpoint", "relayUrl", "sidecarDeviceId",
                                            "sidecarContentPubKey", "sessionKeyEstablishedAt", "pairedAt"});
    if (!fields) return std::unexpected(fields.error());
    PairedSidecar sidecar;
    KELO_TRY(sidecar.id, fields->required_string(f_id));
    KELO_TRY(sidecar.name, fields->required_string(f_name));
    const Json* route_type = nullptr;
    KELO_TRY(route_type, fields->required(f_route_type));
    KELO_TRY(sidecar.route_type, decode_route_type(*route_type));
    KELO_TRY(sidecar.endpoint, fields->required_string(f_endpoint));
    KELO_TRY(sidecar.relay_url, fields->optional_string(f_relay_url));
    KELO_TRY(sidecar.sidecar_device_id, fields->required_string(f_sidecar_device_id));
    KELO_TRY(sidecar.sidecar_content_pub_key, fields->required_string(f_sidecar_content_pub_key));
    KELO_TRY(sidecar.session_key_established_at, fields->optional_string(f_session_key_established_at));
    KELO_TRY(sidecar.paired_at, fields->required_string(f_paired_at));
    return sidecar;
}

Decoded<PairedSidecarsFile> PairedSidecarsFile::from_json(const Json& value) {
    auto fields = base::RecordFields::open(value, "struct PairedSidecarsFile", {"activeId", "sidecars"});
    if (!fields) return std::unexpected(fields.error());
    PairedSidecarsFile file;
    KELO_TRY(file.active_id, fields->optional_string(0));
    const Json* list = nullptr;
    KELO_TRY(list, fields->required(1));
    if (!list->is_array()) return std::unexpected(base::invalid_type(*list, "a sequence"));
    for (const auto& element : *list) {
        auto sidecar = PairedSidecar::from_json(element);
        if (!sidecar) return std::unexpected(sidecar.error());
        file.sidecars.push_back(std::move(*sidecar));
    }
    return file;
}

Decoded<PairedSidecarChange> PairedSidecarChange::from_json(const Json& value) {
    if (!value.is_object()) return std::unexpected(base::invalid_type(value, "internally tagged enum PairedSidecarChange"));
    auto tag = value.find("type");
    if (tag == value.end()) return std::unexpected(base::missing_field(value, "type"));
    std::string type;
    KELO_TRY(type, base::read_string(*tag));

    if (type == "upsert") {
        auto fields = base::RecordFields::open(value, "struct variant PairedSidecarChange::Upsert", {"sidecar"});
        const Json* sidecar = nullptr;
        KELO_TRY(sidecar, fields->required(0));
        PairedSidecarChange::Upsert upsert;
        KELO_TRY(upsert.sidecar, PairedSidecar::from_json(*sidecar));
        return PairedSidecarChange{std::move(upsert)};
    }
    if (type == "rename") {
        auto fields = base::RecordFields::open(value, "struct variant PairedSidecarChange::Rename", {"id", "name"});
        PairedSidecarChange::Rename rename;
        KELO_TRY(rename.id, fields->required_string(0));
        KELO_TRY(rename.name, fields->required_string(1));
        return PairedSidecarChange{std::move(rename)};
    }
    if (type == "remove") {
        auto fields = base::RecordFields::open(value, "struct variant PairedSidecarChange::Remove", {"id"});
        PairedSidecarChange::Remove remove;
        KELO_TRY(remove.id, fields->required_string(0));
        return PairedSidecarChange{std::move(remove)};
    }
    if (type == "touch") {
        auto fields = base::RecordFields::open(value, "struct variant PairedSidecarChange::Touch", {"id", "at"});
        PairedSidecarChange::Touch touch;
        KELO_TRY(touch.id, fields->required_string(0));
        KELO_TRY(touch.at, fields->required_string(1));
        return PairedSidecarChange{std::move(touch)};
    }
    return std::unexpected(base::unknown_variant(*tag, type, {"upsert", "rename", "remove", "touch"}));
}

}  // namespace paired_sidecars

#undef KELO_TRY
