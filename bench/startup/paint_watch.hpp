// Watches the X display for a program's top-level window: when it is mapped,
// and when its contents are first drawn visibly not empty (not one colour
// throughout), the same event for any program. Open it before starting the
// program, so that nothing is missed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace bench {

class PaintWatch {
  public:
    using Clock = std::chrono::steady_clock;
    struct Seen {
        std::uint64_t window = 0;
        std::optional<Clock::time_point> mapped;
        std::optional<Clock::time_point> painted;
        int checks = 0;  // images read before the painted one
    };

    // Nothing when $DISPLAY cannot be opened or has no DAMAGE extension.
    static std::unique_ptr<PaintWatch> open();
    ~PaintWatch();

    // Waits for the first window with this title to be mapped and then drawn
    // with more than one colour; what was seen by the time-out.
    Seen wait(const std::string& title, std::chrono::milliseconds timeout);
    // Asks the window to close as a window manager would (WM_DELETE_WINDOW).
    bool request_close(std::uint64_t window);

  private:
    struct Impl;
    explicit PaintWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace bench
