#pragma once
// The functions of libXtst that the keyboard listener (the RECORD extension) and the
// typing (the XTEST extension) call. The library is opened the first time the services
// have a display to try (libraries_for_display in x11_display.hpp), never in a process
// without one.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>

#include <expected>
#include <string>

namespace platform::x11 {

// One member per function, named after it without the "X" and in lower case.
struct XtstFunctions {
    decltype(&::XRecordQueryVersion) record_query_version = nullptr;
    decltype(&::XRecordAllocRange) record_alloc_range = nullptr;
    decltype(&::XRecordCreateContext) record_create_context = nullptr;
    decltype(&::XRecordEnableContextAsync) record_enable_context_async = nullptr;
    decltype(&::XRecordProcessReplies) record_process_replies = nullptr;
    decltype(&::XRecordDisableContext) record_disable_context = nullptr;
    decltype(&::XRecordFreeContext) record_free_context = nullptr;
    decltype(&::XRecordFreeData) record_free_data = nullptr;
    decltype(&::XTestQueryExtension) test_query_extension = nullptr;
    decltype(&::XTestFakeKeyEvent) test_fake_key_event = nullptr;
};

// Opens libXtst on the first call and keeps it; later calls give the same table, or the
// same error ("cannot load libXtst.so.6: ..."). Safe from any thread.
[[nodiscard]] std::expected<const XtstFunctions*, std::string> xtst_functions();

}  // namespace platform::x11
