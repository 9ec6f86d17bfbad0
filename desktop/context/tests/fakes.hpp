// Test doubles for the dispatch side: an application handle that records what
// commands ask of it, and a main-thread queue pumped by the test.
#pragma once

#include "desktop/context/dispatch.hpp"
#include "desktop/context/managed_state.hpp"

#include <brotli/encode.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qnly::context::testing {

class RecordingApp final : public AppHandle {
public:
    void emit(std::string_view event, Json payload) override {
        std::lock_guard lock(mutex);
        emitted.emplace_back(std::string(event), std::move(payload));
    }
    void request_restart() override { ++restarts; }
    void request_exit(int code) override { exits.push_back(code); }
    ManagedState& state() override { return managed; }

    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> emitted;
    int restarts = 0;
    std::vector<int> exits;
    ManagedState managed;
};

// Work posted here runs only when the test pumps it, on the test's thread.
class QueueExecutor final : public Executor {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    std::size_t pump() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queue_);
        }
        for (auto& w : batch) w();
        return batch.size();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

inline std::vector<std::uint8_t> brotli(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace qnly::context::testing
