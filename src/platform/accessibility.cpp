#include "platform/accessibility.hpp"

#include "platform/service_slot.hpp"

namespace platform {

namespace {

ServiceSlot<Accessibility, HeadlessAccessibility> g_slot;

}  // namespace

std::shared_ptr<Accessibility> accessibility() { return g_slot.get(); }

void set_accessibility(std::shared_ptr<Accessibility> service) { g_slot.set(std::move(service)); }

}  // namespace platform
