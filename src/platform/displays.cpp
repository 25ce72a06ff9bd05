/*
 * Holds an in-memory display list, copied in and out under a lock, and the slot that hands out the
 * process's display service.
 */
#include "platform/displays.hpp"

#include <utility>

#include "platform/service_slot.hpp"

namespace platform {

namespace {

ServiceSlot<Displays, HeadlessDisplays> displays_slot;

}  // namespace

HeadlessDisplays::HeadlessDisplays()
    : m_displays(std::vector<DisplayInfo>{DisplayInfo{
          0, 0, std::array<std::uint8_t, 16>{0x4b, 0x45, 0x4c, 0x4f, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                             0x08, 0x09, 0x0a, 0x0b}}}) {}

std::optional<std::vector<DisplayInfo>> HeadlessDisplays::list() {
    std::lock_guard lock(m_mutex);
    return m_displays;
}

// An empty vector and nothing differ: with the first, list() succeeds and reports no displays;
// with the second it reports failure.
void HeadlessDisplays::set(std::optional<std::vector<DisplayInfo>> displays) {
    std::lock_guard lock(m_mutex);
    m_displays = std::move(displays);
}

std::shared_ptr<Displays> displays() { return displays_slot.get(); }

void set_displays(std::shared_ptr<Displays> service) { displays_slot.set(std::move(service)); }

}  // namespace platform
