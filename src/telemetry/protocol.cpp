#include "telemetry/protocol.hpp"

namespace telemetry {

const base::Json* event_list(const base::Json& event, const char* key) {
    if (!event.is_object()) return nullptr;
    auto field = event.find(key);
    if (field == event.end()) return nullptr;
    if (field->is_array()) return &*field;
    if (field->is_object()) {
        auto values = field->find("values");
        if (values != field->end() && values->is_array()) return &*values;
    }
    return nullptr;
}

base::Json* event_list(base::Json& event, const char* key) {
    return const_cast<base::Json*>(event_list(static_cast<const base::Json&>(event), key));
}

}  // namespace telemetry
