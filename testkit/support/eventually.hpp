// Waits for something another thread or process does: polls `done` every
// `step` until it holds or `limit` has passed. The limit only guards against a
// hang; a test asserts what it waited for, never how long it took.
#pragma once

#include <chrono>
#include <thread>

namespace testkit::support {

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace testkit::support
