#include "shell_plugins/recorder.hpp"

namespace shell_plugins {

void PluginRecorder::record(std::string plugin, std::string command, base::Json args) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(RecordedCall{std::move(plugin), std::move(command), std::move(args)});
}

std::vector<RecordedCall> PluginRecorder::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void PluginRecorder::queue_dialog_answer(base::Json answer) {
    std::lock_guard lock(m_mutex);
    m_dialog_answers.push_back(std::move(answer));
}

base::Json PluginRecorder::next_dialog_answer() {
    std::lock_guard lock(m_mutex);
    if (m_dialog_answers.empty()) return nullptr;
    base::Json answer = std::move(m_dialog_answers.front());
    m_dialog_answers.pop_front();
    return answer;
}

}  // namespace shell_plugins
