// SIGTERM and SIGINT while the first clone of the library runs. Ending the
// process at once would skip the clone's clean-up; instead the first of them
// requests the runtime's stop, which ends the clone with its own text, and
// start-up then ends as a failed one does. Outside a scope the two signals do
// what they always did, and so does a second signal within one.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace qnly_app {

// A handler may do next to nothing: it puts both signals back as they were
// (so that the next one ends the process) and writes the signal's number to
// a pipe, from which a thread of the scope calls `request_stop`. A signal
// that was ignored when the scope began stays ignored. One scope at a time.
class StopOnSignals {
  public:
    explicit StopOnSignals(std::function<void()> request_stop);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // Puts the signals back and gives the one that came meanwhile, 0 if none.
    int end();

  private:
    std::function<void()> request_stop_;
    std::atomic<int> caught_{0};
    std::thread watcher_;
    bool ended_ = false;
};

}  // namespace qnly_app
