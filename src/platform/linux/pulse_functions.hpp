#pragma once
// The functions of libpulse that the audio input calls. The library, and the chain of
// libraries it brings, is opened the first time audio input is used (a device lookup),
// not when the program starts.

#include <pulse/pulseaudio.h>

#include <expected>
#include <string>

namespace platform::pulse {

// One member per function, named after it without "pa_".
struct PulseFunctions {
    decltype(&::pa_threaded_mainloop_new) threaded_mainloop_new = nullptr;
    decltype(&::pa_threaded_mainloop_set_name) threaded_mainloop_set_name = nullptr;
    decltype(&::pa_threaded_mainloop_get_api) threaded_mainloop_get_api = nullptr;
    decltype(&::pa_threaded_mainloop_start) threaded_mainloop_start = nullptr;
    decltype(&::pa_threaded_mainloop_stop) threaded_mainloop_stop = nullptr;
    decltype(&::pa_threaded_mainloop_free) threaded_mainloop_free = nullptr;
    decltype(&::pa_threaded_mainloop_lock) threaded_mainloop_lock = nullptr;
    decltype(&::pa_threaded_mainloop_unlock) threaded_mainloop_unlock = nullptr;
    decltype(&::pa_threaded_mainloop_wait) threaded_mainloop_wait = nullptr;
    decltype(&::pa_threaded_mainloop_signal) threaded_mainloop_signal = nullptr;

    decltype(&::pa_context_new) context_new = nullptr;
    decltype(&::pa_context_set_state_callback) context_set_state_callback = nullptr;
    decltype(&::pa_context_connect) context_connect = nullptr;
    decltype(&::pa_context_get_state) context_get_state = nullptr;
    decltype(&::pa_context_errno) context_errno = nullptr;
    decltype(&::pa_context_disconnect) context_disconnect = nullptr;
    decltype(&::pa_context_unref) context_unref = nullptr;
    decltype(&::pa_context_get_server_info) context_get_server_info = nullptr;
    decltype(&::pa_context_get_source_info_by_name) context_get_source_info_by_name = nullptr;

    decltype(&::pa_operation_get_state) operation_get_state = nullptr;
    decltype(&::pa_operation_unref) operation_unref = nullptr;

    decltype(&::pa_strerror) strerror = nullptr;
    decltype(&::pa_sample_spec_valid) sample_spec_valid = nullptr;
    decltype(&::pa_usec_to_bytes) usec_to_bytes = nullptr;

    decltype(&::pa_stream_new) stream_new = nullptr;
    decltype(&::pa_stream_set_state_callback) stream_set_state_callback = nullptr;
    decltype(&::pa_stream_set_read_callback) stream_set_read_callback = nullptr;
    decltype(&::pa_stream_connect_record) stream_connect_record = nullptr;
    decltype(&::pa_stream_get_state) stream_get_state = nullptr;
    decltype(&::pa_stream_get_context) stream_get_context = nullptr;
    decltype(&::pa_stream_cork) stream_cork = nullptr;
    decltype(&::pa_stream_readable_size) stream_readable_size = nullptr;
    decltype(&::pa_stream_peek) stream_peek = nullptr;
    decltype(&::pa_stream_drop) stream_drop = nullptr;
    decltype(&::pa_stream_disconnect) stream_disconnect = nullptr;
    decltype(&::pa_stream_unref) stream_unref = nullptr;
};

// Opens libpulse on the first call and keeps it; later calls give the same table, or the
// same error ("cannot load libpulse.so.0: ..."). Safe from any thread.
[[nodiscard]] std::expected<const PulseFunctions*, std::string> pulse_functions();

}  // namespace platform::pulse
