#pragma once
// The system clipboard: plain text, and the file URLs put there by a file manager.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Opens the clipboard and replaces what it holds with `text` as plain text.
    [[nodiscard]] virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
    // Opens the clipboard and reads the file URLs on it ("file:///..."), in the
    // clipboard's order; an empty list when it holds no file. Other content is not read.
    [[nodiscard]] virtual std::expected<std::vector<std::string>, std::string> file_urls() = 0;
};

// In-memory stand-in: a text or a list of file URLs, and an injected failure of opening.
class HeadlessClipboard final : public Clipboard {
public:
    [[nodiscard]] std::expected<void, std::string> set_text(const std::string& text) override;
    [[nodiscard]] std::expected<std::vector<std::string>, std::string> file_urls() override;

    // The clipboard as a file manager leaves it after copying files.
    void put_file_urls(std::vector<std::string> urls);
    // What the clipboard holds as text, if text.
    std::optional<std::string> text() const;
    // Opening the clipboard fails with `error` (none: it opens again).
    void fail_opening(std::optional<std::string> error);

private:
    mutable std::mutex m_mutex;
    // All guarded by m_mutex.
    std::optional<std::string> m_text;
    std::vector<std::string> m_file_urls;
    std::optional<std::string> m_open_error;
};

// The process's clipboard (the headless one unless replaced). Safe from any thread.
std::shared_ptr<Clipboard> clipboard();
void set_clipboard(std::shared_ptr<Clipboard> service);

}  // namespace platform
