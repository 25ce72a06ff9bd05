#pragma once
// The records of the paired-sidecars file and of its commands, with their JSON forms.
//
// Reading accepts, at every level: objects whose unknown keys are ignored (a key given
// twice is refused by the strict parser before these decoders run), records given as
// arrays of all their field values in declared order, and a route type given as a
// one-member object {"<name>": null}. Writing uses objects with keys in declared order.
// Records decode through their static from_json, which the command table uses too.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/json_read.hpp"

namespace paired_sidecars {

enum class PairedSidecarRouteType { Relay, Tailscale, Tunnel };

// One paired remote sidecar. The host stores its connection data unchanged.
struct PairedSidecar {
    std::string id;
    std::string name;
    PairedSidecarRouteType route_type = PairedSidecarRouteType::Relay;
    std::string endpoint;
    std::optional<std::string> relay_url;
    std::string sidecar_device_id;
    std::string sidecar_content_pub_key;
    std::optional<std::string> session_key_established_at;
    std::string paired_at;

    [[nodiscard]] static base::Decoded<PairedSidecar> from_json(const base::Json& value);
    bool operator==(const PairedSidecar&) const = default;
};

// The whole file; also the reply of two commands and the payload of the change event.
struct PairedSidecarsFile {
    std::optional<std::string> active_id;
    std::vector<PairedSidecar> sidecars;

    [[nodiscard]] static base::Decoded<PairedSidecarsFile> from_json(const base::Json& value);
    bool operator==(const PairedSidecarsFile&) const = default;
};

// One change, selected in JSON by the member "type".
struct PairedSidecarChange {
    struct Upsert {
        PairedSidecar sidecar;
    };
    struct Rename {
        std::string id;
        std::string name;
    };
    struct Remove {
        std::string id;
    };
    struct Touch {
        std::string id;
        std::string at;
    };
    std::variant<Upsert, Rename, Remove, Touch> value;

    [[nodiscard]] static base::Decoded<PairedSidecarChange> from_json(const base::Json& value);
};

// The written forms, found by base::Json's conversions: base::Json(file).
void to_json(base::Json& out, PairedSidecarRouteType route_type);
void to_json(base::Json& out, const PairedSidecar& sidecar);
void to_json(base::Json& out, const PairedSidecarsFile& file);

[[nodiscard]] base::Decoded<PairedSidecarRouteType> decode_route_type(const base::Json& value);

}  // namespace paired_sidecars
