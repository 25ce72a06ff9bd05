/*
 * Keeps an in-memory clipboard that holds either a text or a list of file URLs, and the slot
 * through which the process reaches its clipboard.
 */
#include "platform/clipboard.hpp"

#include <utility>

#include "platform/service_slot.hpp"

namespace platform {

namespace {

ServiceSlot<Clipboard, HeadlessClipboard> clipboard_slot;

}  // namespace

std::expected<void, std::string> HeadlessClipboard::set_text(const std::string& text) {
    std::lock_guard lock(m_mutex);
    // Checked before anything is touched, so a failed call leaves the old contents in place.
    if (m_open_error) return std::unexpected(*m_open_error);
    m_text = text;
    // Text replaces files here, as put_file_urls drops the text, so the two are never held
    // together.
    m_file_urls.clear();
    return {};
}

std::expected<std::vector<std::string>, std::string> HeadlessClipboard::file_urls() {
    std::lock_guard lock(m_mutex);
    if (m_open_error) return std::unexpected(*m_open_error);
    return m_file_urls;
}

void HeadlessClipboard::put_file_urls(std::vector<std::string> urls) {
    std::lock_guard lock(m_mutex);
    m_text.reset();
    m_file_urls = std::move(urls);
}

std::optional<std::string> HeadlessClipboard::text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

void HeadlessClipboard::fail_opening(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_open_error = std::move(error);
}

std::shared_ptr<Clipboard> clipboard() { return clipboard_slot.get(); }

void set_clipboard(std::shared_ptr<Clipboard> service) { clipboard_slot.set(std::move(service)); }

}  // namespace platform
