/*
 * Finds a window by its title and times its first visible drawing, using one X connection that all
 * the methods share. Opening subscribes to map events on the root window; waiting then picks the
 * first mapped window with the right title, attaches a damage object to it, and after each batch
 * of damage reads the window's pixels until two of them differ. The window id found this way is
 * what a later close request needs.
 */
#include "paint_watch.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include "testkit/devinstall/x11_window.hpp"

namespace bench {

namespace {
// A window may go while it is read; such errors are expected here.
int ignore_errors(Display*, XErrorEvent*) { return 0; }
}  // namespace

struct PaintWatch::Impl {
    Display* display = nullptr;
    // The server assigns extension event numbers at run time, so damage events are recognised by
    // this base plus XDamageNotify.
    int damage_event = 0;
    ~Impl() {
        if (display != nullptr) XCloseDisplay(display);
    }

    // True when the window shows more than one colour.
    bool drawn(Window w) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(display, w, &attrs) || attrs.width <= 0 || attrs.height <= 0) return false;
        XImage* image = XGetImage(display, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        bool varied = false;
        if (image->bits_per_pixel == 32) {
            // Only the low 24 bits are compared, so 0xff202020 and 0x00202020 count as one colour;
            // the top byte may hold alpha or padding.
            const auto first = *reinterpret_cast<const std::uint32_t*>(image->data) & 0xffffffu;
            for (int y = 0; y < image->height && !varied; ++y) {
                const auto* row =
                    reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
                for (int x = 0; x < image->width; ++x)
                    if ((row[x] & 0xffffffu) != first) {
                        varied = true;
                        break;
                    }
            }
        } else {
            const unsigned long first = XGetPixel(image, 0, 0);
            for (int y = 0; y < image->height && !varied; ++y)
                for (int x = 0; x < image->width; ++x)
                    if (XGetPixel(image, x, y) != first) {
                        varied = true;
                        break;
                    }
        }
        XDestroyImage(image);
        return varied;
    }
};

PaintWatch::PaintWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PaintWatch::~PaintWatch() = default;

std::unique_ptr<PaintWatch> PaintWatch::open() {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (impl->display == nullptr) return nullptr;
    int error_base = 0;
    if (!XDamageQueryExtension(impl->display, &impl->damage_event, &error_base)) return nullptr;
    // Xlib's default handler ends the process on an error, such as reading a window that has just
    // gone. The replacement applies to the whole process, not only to this connection.
    XSetErrorHandler(ignore_errors);
    XSelectInput(impl->display, DefaultRootWindow(impl->display), SubstructureNotifyMask);
    // Waits until the server has handled the subscription, so a program started after open()
    // returns cannot map its window unnoticed.
    XSync(impl->display, False);
    return std::unique_ptr<PaintWatch>(new PaintWatch(std::move(impl)));
}

PaintWatch::Seen PaintWatch::wait(const std::string& title, std::chrono::milliseconds timeout) {
    Display* d = impl_->display;
    Seen seen;
    Damage damage = 0;
    auto deadline = Clock::now() + timeout;
    while (!seen.painted) {
        // Every event waiting is taken before the image is read; a change is
        // stamped when its last damage report was received.
        std::optional<Clock::time_point> damaged;
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            auto now = Clock::now();
            if (event.type == MapNotify && !seen.mapped) {
                auto name = testkit::devinstall::window_title(d, event.xmap.window);
                if (!name || *name != title) continue;
                seen.window = event.xmap.window;
                seen.mapped = now;
                damage = XDamageCreate(d, event.xmap.window, XDamageReportNonEmpty);
                // What was drawn before the damage object existed is read once now.
                damaged = now;
            } else if (event.type == impl_->damage_event + XDamageNotify && seen.mapped) {
                damaged = now;
            }
        }
        if (damaged) {
            // At the non-empty level the server reports once and then stays silent until the
            // region is cleared. Clearing must come before the image is read: anything drawn
            // during the read then raises a new report instead of being lost.
            XDamageSubtract(d, damage, None, None);
            // The look that finds the drawing is counted too, so a window drawn at first sight
            // gives 1.
            ++seen.checks;
            if (impl_->drawn(seen.window)) {
                // The stamp is when the damage was received, so the time spent fetching and
                // scanning the image is not added to the result.
                seen.painted = damaged;
                break;
            }
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        // Sleeps until the connection has data, for at most 50 ms or the time left if shorter:
        // with 30 ms left it waits 30.
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    }
    if (damage != 0) XDamageDestroy(d, damage);
    XSync(d, False);
    return seen;
}

bool PaintWatch::request_close(std::uint64_t window) {
    return testkit::devinstall::request_window_close(impl_->display, window);
}

}  // namespace bench
