#include <cstdio>
#include <span>

#include "desktop/bridge/bridge.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Caches that GLib's regular expressions keep for the life of the process; not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\n"; }
#endif

int main(int argc, char** argv) {
    auto options = qnly::bridge::parse_args(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
    if (!options) {
        std::fprintf(stderr, "qnly_bridge: %s\nusage: qnly_bridge [--port N]\n", options.error().c_str());
        return qnly::bridge::kUsageStatus;
    }
    return qnly::bridge::run(*options, QNLY_DEV_INSTALLATION);
}
