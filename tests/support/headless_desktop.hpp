#pragma once
// The headless platform services a dictation reaches, for tests and benchmarks that drive
// them: installed for the lifetime of a HeadlessDesktop and uninstalled with it.

#include <memory>

#include "platform/accessibility.hpp"
#include "platform/audio_input.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard_listener.hpp"
#include "platform/keystrokes.hpp"

namespace test_support {

// A headless microphone whose default device delivers mono 32-bit floats at 16 kHz, so
// that what it is given reaches a dictation unresampled. Not installed.
inline std::shared_ptr<platform::HeadlessAudioInput> dictation_microphone() {
    auto input = std::make_shared<platform::HeadlessAudioInput>();
    platform::HeadlessDeviceSetup device;
    device.config = platform::InputConfig{16000, 1, platform::SampleFormat::F32};
    input->set_device(device);
    return input;
}

// Installs a trusted accessibility, the keyboard listener, the clipboard, the keystrokes
// and the dictation microphone, all headless; the destructor uninstalls them. A keyboard
// listener still listening is left to its owner to end first.
struct HeadlessDesktop {
    HeadlessDesktop() {
        accessibility->set_trusted(true);
        platform::set_accessibility(accessibility);
        platform::set_keyboard_listener(keyboard);
        platform::set_clipboard(clipboard);
        platform::set_keystrokes(keystrokes);
        platform::set_audio_input(input);
    }
    ~HeadlessDesktop() {
        platform::set_accessibility(nullptr);
        platform::set_keyboard_listener(nullptr);
        platform::set_clipboard(nullptr);
        platform::set_keystrokes(nullptr);
        platform::set_audio_input(nullptr);
    }
    HeadlessDesktop(const HeadlessDesktop&) = delete;
    HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

    std::shared_ptr<platform::HeadlessAccessibility> accessibility = std::make_shared<platform::HeadlessAccessibility>();
    std::shared_ptr<platform::HeadlessKeyboardListener> keyboard = std::make_shared<platform::HeadlessKeyboardListener>();
    std::shared_ptr<platform::HeadlessClipboard> clipboard = std::make_shared<platform::HeadlessClipboard>();
    std::shared_ptr<platform::HeadlessKeystrokes> keystrokes = std::make_shared<platform::HeadlessKeystrokes>();
    std::shared_ptr<platform::HeadlessAudioInput> input = dictation_microphone();
};

}  // namespace test_support
