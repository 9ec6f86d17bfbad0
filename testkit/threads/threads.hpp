// The threads of the calling process as the kernel lists them: a test counts
// them before starting a service and waits for the count to come back once the
// service is gone, so that a thread left running (detached) is seen.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace testkit::threads {

inline std::size_t live_threads() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// True once no more than `n` are left; false after the limit.
inline bool wait_for_at_most(std::size_t n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (live_threads() > n) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testkit::threads
