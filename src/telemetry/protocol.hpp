#pragma once
// Small readers of the error-report protocol's JSON shapes.

#include "base/json.hpp"

namespace telemetry {

// The list an event holds under `key` ("exception", "threads", "breadcrumbs"),
// which the protocol allows bare or wrapped as {"values": [...]}; null when the
// event has no such list.
base::Json* event_list(base::Json& event, const char* key);
const base::Json* event_list(const base::Json& event, const char* key);

}  // namespace telemetry
