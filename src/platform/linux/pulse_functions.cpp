/*
 * Fills the table of libpulse functions once per process and hands out the same result to every
 * caller. The library is opened at run time, so the audio code calls it through these pointers and
 * the program starts without it. The outcome, table or error, sits in a function-local static, so
 * the pointers stay usable for as long as streams hold a reference to the table.
 */
#include "platform/linux/pulse_functions.hpp"

#include "base/shared_library.hpp"

namespace platform::pulse {

// A failure is kept like a success: a library installed while the program runs is not found until
// the next start.
std::expected<const PulseFunctions*, std::string> pulse_functions() {
    // C++ initialises a local static exactly once, and other threads arriving meanwhile wait for
    // it.
    static const auto loaded = base::open_library<PulseFunctions>(KELO_PULSE_SONAME, [](auto& bind, PulseFunctions& f) {
        // Each member of PulseFunctions needs its line here; one left out would stay null and
        // crash when called. The compiler does not check the quoted name against the member.
        bind(f.threaded_mainloop_new, "pa_threaded_mainloop_new");
        bind(f.threaded_mainloop_set_name, "pa_threaded_mainloop_set_name");
        bind(f.threaded_mainloop_get_api, "pa_threaded_mainloop_get_api");
        bind(f.threaded_mainloop_start, "pa_threaded_mainloop_start");
        bind(f.threaded_mainloop_stop, "pa_threaded_mainloop_stop");
        bind(f.threaded_mainloop_free, "pa_threaded_mainloop_free");
        bind(f.threaded_mainloop_lock, "pa_threaded_mainloop_lock");
        bind(f.threaded_mainloop_unlock, "pa_threaded_mainloop_unlock");
        bind(f.threaded_mainloop_wait, "pa_threaded_mainloop_wait");
        bind(f.threaded_mainloop_signal, "pa_threaded_mainloop_signal");
        bind(f.context_new, "pa_context_new");
        bind(f.context_set_state_callback, "pa_context_set_state_callback");
        bind(f.context_connect, "pa_context_connect");
        bind(f.context_get_state, "pa_context_get_state");
        bind(f.context_errno, "pa_context_errno");
        bind(f.context_disconnect, "pa_context_disconnect");
        bind(f.context_unref, "pa_context_unref");
        bind(f.context_get_server_info, "pa_context_get_server_info");
        bind(f.context_get_source_info_by_name, "pa_context_get_source_info_by_name");
        bind(f.operation_get_state, "pa_operation_get_state");
        bind(f.operation_unref, "pa_operation_unref");
        bind(f.strerror, "pa_strerror");
        bind(f.sample_spec_valid, "pa_sample_spec_valid");
        bind(f.usec_to_bytes, "pa_usec_to_bytes");
        bind(f.stream_new, "pa_stream_new");
        bind(f.stream_set_state_callback, "pa_stream_set_state_callback");
        bind(f.stream_set_read_callback, "pa_stream_set_read_callback");
        bind(f.stream_connect_record, "pa_stream_connect_record");
        bind(f.stream_get_state, "pa_stream_get_state");
        bind(f.stream_get_context, "pa_stream_get_context");
        bind(f.stream_cork, "pa_stream_cork");
        bind(f.stream_readable_size, "pa_stream_readable_size");
        bind(f.stream_peek, "pa_stream_peek");
        bind(f.stream_drop, "pa_stream_drop");
        bind(f.stream_disconnect, "pa_stream_disconnect");
        bind(f.stream_unref, "pa_stream_unref");
    });
    return base::table_of(loaded);
}

}  // namespace platform::pulse
