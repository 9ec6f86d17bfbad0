// Watches the X display for a top-level window to be mapped and asks it to
// close the way a window manager would (WM_DELETE_WINDOW). Open the watch
// before starting the program, so that no map is missed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commons/result/internal_error.hpp"

struct _XDisplay;  // Xlib's Display

namespace testkit::devinstall {

class WindowWatch {
  public:
    // Fails when $DISPLAY cannot be opened.
    static commons::error::Result<WindowWatch> open();
    WindowWatch(WindowWatch&&) noexcept;
    ~WindowWatch();

    // The first window with this title mapped from now on, or nullopt at the time-out.
    std::optional<std::uint64_t> wait_for_map(const std::string& title, std::chrono::milliseconds timeout);
    // Sends WM_DELETE_WINDOW; false when the request could not be sent.
    bool request_close(std::uint64_t window);

  private:
    struct Impl;
    explicit WindowWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The same two requests for other watchers, each on its own display connection.
// A window's title: its _NET_WM_NAME, else its WM_NAME.
std::optional<std::string> window_title(_XDisplay* display, std::uint64_t window);
// Sends WM_DELETE_WINDOW as a window manager would; false when it could not be sent.
bool request_window_close(_XDisplay* display, std::uint64_t window);

}  // namespace testkit::devinstall
