// A module without the GTK module's entry point.

extern "C" __attribute__((visibility("default"))) int kelo_some_other_entry() { return 1; }
