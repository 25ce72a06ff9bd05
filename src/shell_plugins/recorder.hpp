#pragma once
// What the headless plugins would have asked of the system, and the answers the user
// gives to their dialogs. Registered as a managed state by the first plugin that needs it.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace shell_plugins {

struct RecordedCall {
    std::string plugin;
    std::string command;
    base::Json args;
};

class PluginRecorder final {
public:
    void record(std::string plugin, std::string command, base::Json args);
    std::vector<RecordedCall> calls() const;

    // The user's next answer to an open or save dialog: null (cancelled), a path or a
    // list of paths. Without a queued answer a dialog counts as cancelled.
    void queue_dialog_answer(base::Json answer);
    base::Json next_dialog_answer();

private:
    mutable std::mutex m_mutex;
    std::vector<RecordedCall> m_calls;        // guarded by m_mutex
    std::deque<base::Json> m_dialog_answers;  // guarded by m_mutex
};

}  // namespace shell_plugins
