/*
 * Builds the start-up context through a short chain: build_context wraps generate_context in a
 * closure, and build_context_with runs that closure through run_on_thread on a thread with a
 * larger stack. The result or the failure text comes back through locals of the waiting caller.
 * Those locals stay valid because run_on_thread joins the thread before it returns.
 */
#include "desktop/context/app_context.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "commons/version/app_version.hpp"

namespace qnly::context {
namespace {

SemVer parse_version(std::string_view text) {
    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        // next is compared with end before it is read, so a text that stops early is not read past
        // its end. A number too large for 64 bits fails through ec.
        if (ec != std::errc{} || (i < 2 && (next == end || *next != '.')))
            throw std::invalid_argument("bad version");
        p = i < 2 ? next + 1 : next;
    }
    if (p != end) throw std::invalid_argument("bad version");
    return v;
}

}  // namespace

std::string SemVer::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

Icon default_window_icon() {
    // A filled disc with a ring cut into it and a tail at the lower right.
    Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Measured from the pixel's centre to the middle of the icon: pixel (25, 16) has dx
            // 9.5, dy 0.5 and r of about 9.51, which puts it in the ring.
            double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
            double r = std::sqrt(dx * dx + dy * dy);
            bool disc = r <= 15.5;
            bool ring = r >= 6.5 && r <= 10.5;
            bool tail = x >= 18 && x <= 25 && y >= 18 && y <= 25 && std::abs((x - 18) - (y - 18)) <= 1;
            auto* px = &icon.rgba[(y * 32 + x) * 4];
            // Pixels outside the disc keep the vector's zero bytes and so stay fully transparent.
            if (!disc) continue;
            bool white = ring || tail;
            px[0] = white ? 255 : 0x1f;
            px[1] = white ? 255 : 0x6f;
            px[2] = white ? 255 : 0xd0;
            px[3] = 255;
        }
    }
    return icon;
}

ApplicationContext generate_context(AssetTable assets) {
    ApplicationContext ctx;
    WindowConfig main;
    // The page draws its own title bar here; with the system's as well there would be two.
    main.decorations = false;
    ctx.config.windows.push_back(main);
    ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                               "icons/icon.icns", "icons/icon.ico"};
    ctx.package = PackageInfo{ctx.config.product_name, parse_version(commons::version::APP_VERSION), "",
                              "Quenoly App", "qnly_app"};
    ctx.authority = &Capability::resolved();
    ctx.default_window_icon = default_window_icon();
    ctx.assets = std::move(assets);
    return ctx;
}

bool run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& body) {
    struct Start {
        const std::function<void()>* body;
        const char* name;
    } start{&body, name};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
    pthread_t thread{};
    // The new thread gets a pointer to start on this stack frame, so the join below must come
    // before the return.
    ok = ok && pthread_create(
                   &thread, &attr,
                   [](void* arg) -> void* {
                       auto* s = static_cast<Start*>(arg);
                       // Linux accepts at most 15 characters here; a longer name is refused and
                       // the thread runs on without it.
                       pthread_setname_np(pthread_self(), s->name);
                       (*s->body)();
                       return nullptr;
                   },
                   &start) == 0;
    pthread_attr_destroy(&attr);
    if (ok) pthread_join(thread, nullptr);
    return ok;
}

ApplicationContext build_context_with(const std::function<ApplicationContext()>& construct) {
    std::optional<ApplicationContext> built;
    std::string failure;
    bool started = run_on_thread(kContextStackBytes, "qnly-context", [&] {
        try {
            built = construct();
        } catch (const std::exception& e) {
            // An exception that left the thread's start function would terminate the process, so
            // it is carried over as text.
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
    });
    if (!started) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    if (!built) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                     failure.c_str());
        std::exit(101);
    }
    return std::move(*built);
}

ApplicationContext build_context(AssetTable assets) {
    // The table is moved out of the parameter, so this closure is good for one run only.
    return build_context_with([&] { return generate_context(std::move(assets)); });
}

}  // namespace qnly::context
