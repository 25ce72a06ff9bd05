// The toolkit's libraries keep caches and singletons for the life of the process (fonts,
// the D-Bus connection, JavaScriptCore's heap, GObject type data), which LeakSanitizer
// reports at exit; so do X's extension libraries, whose per-extension records are made on
// first use without a lock and can be made twice when two threads start at once. Their
// stacks end inside these libraries, so the suppressions name only them. LeakSanitizer asks the program for them at start; other builds never call this.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return
           "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libcairo.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libayatana-appindicator3.so\n"
           "leak:libdbusmenu-glib.so\n"
           "leak:libgdk_pixbuf-2.0.so\n"
           "leak:libX11.so\n"
           "leak:libXext.so\n";
}
