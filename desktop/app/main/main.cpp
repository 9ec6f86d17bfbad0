#include "desktop/app/startup.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Caches that GLib's regular expressions, fontconfig, the page's script
// engine and GTK's accessibility bridge keep for the life of the process;
// not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpcre2-8.so\nleak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libatk-bridge-"
           "2.0.so\n";
}

// Those libraries keep no frame pointers: the fast unwinder stops inside them,
// before the frames that the suppressions above name, and their caches then
// show up as leaks at exit. The full unwinder sees the whole stack.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

int main(int argc, char** argv) { return qnly_app::main(argc, argv); }
