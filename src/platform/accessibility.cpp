#include "platform/accessibility.hpp"

#include "platform/service_slot.hpp"

namespace platform {

namespace {

ServiceSlot<Accessibility, HeadlessAccessibility> accessibility_slot;

}  // namespace

std::shared_ptr<Accessibility> accessibility() { return accessibility_slot.get(); }

void set_accessibility(std::shared_ptr<Accessibility> service) { accessibility_slot.set(std::move(service)); }

}  // namespace platform
