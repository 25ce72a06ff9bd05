// A module with the entry point that needs a symbol no one defines, as a module built
// against another program would.

extern "C" void kelo_symbol_that_no_one_defines();

extern "C" __attribute__((visibility("default"))) const void* kelo_gtk_backend_v1() {
    kelo_symbol_that_no_one_defines();
    return nullptr;
}
