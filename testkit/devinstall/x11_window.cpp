/*
 * Finds a window by its title as it appears on the X display, and asks a window to close the way a
 * window manager does. A watch subscribes to the root window's events when opened, so it has to be
 * open before the awaited window is mapped. It compares the title of each window reported as
 * mapped, and the id it answers can be passed to the close request. The watch owns its display
 * connection and closes it at the end.
 */
#include "testkit/devinstall/x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstring>
#include <vector>

namespace testkit::devinstall {

std::optional<std::string> window_title(Display* display, std::uint64_t window) {
    const auto w = static_cast<Window>(window);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 1024 allows up to 4096 bytes of title. An absent or empty
    // property falls through to the older WM_NAME, which XFetchName reads.
    if (XGetWindowProperty(display, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        std::string text(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!text.empty()) return text;
    }
    char* name = nullptr;
    if (XFetchName(display, w, &name) && name != nullptr) {
        std::string text(name);
        XFree(name);
        return text;
    }
    return std::nullopt;
}

bool request_window_close(Display* d, std::uint64_t window) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    // A WM_PROTOCOLS message carrying WM_DELETE_WINDOW only asks: the program itself decides
    // whether to close.
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. A true result
    // says that the event was sent, not that the window closed.
    bool sent = XSendEvent(d, static_cast<Window>(window), False, NoEventMask, &event) != 0;
    XFlush(d);
    return sent;
}

struct WindowWatch::Impl {
    Display* display = nullptr;
    ~Impl() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

WindowWatch::WindowWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the class because unique_ptr needs the complete Impl to delete it.
WindowWatch::WindowWatch(WindowWatch&&) noexcept = default;
WindowWatch::~WindowWatch() = default;

commons::error::Result<WindowWatch> WindowWatch::open() {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (impl->display == nullptr) return commons::error::fail("cannot open the X display");
    XSelectInput(impl->display, DefaultRootWindow(impl->display), SubstructureNotifyMask);
    // Waits until the server has handled the selection, so a window mapped after open() returns is
    // not missed.
    XSync(impl->display, False);
    return WindowWatch(std::move(impl));
}

std::optional<std::uint64_t> WindowWatch::wait_for_map(const std::string& title,
                                                       std::chrono::milliseconds timeout) {
    Display* d = impl_->display;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The queue is emptied before polling, because events Xlib has already read no longer make
        // the socket readable. Events are consumed as they are looked at, so a later call sees
        // only newer ones.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != MapNotify) continue;
            auto name = window_title(d, event.xmap.window);
            if (name && *name == title) return static_cast<std::uint64_t>(event.xmap.window);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Each sleep is capped at 50 ms, after which the queue and the deadline are checked again.
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    }
}

bool WindowWatch::request_close(std::uint64_t window) { return request_window_close(impl_->display, window); }

}  // namespace testkit::devinstall
