#pragma once
// Whether Escape belongs to the main window's page: Escape cancels a dictation unless
// the main window has the focus and its page has claimed Escape.

#include <atomic>

namespace escape_priority {

struct EscapePriority {
    std::atomic<bool> main_focused{false};
    std::atomic<bool> blocked{false};
};

}  // namespace escape_priority
