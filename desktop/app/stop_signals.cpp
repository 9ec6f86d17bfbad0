#include "desktop/app/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <system_error>
#include <utility>

namespace qnly_app {

namespace {

constexpr std::array<int, 2> kStopSignals = {SIGTERM, SIGINT};

// Set before a handler is installed and only read by it.
std::array<struct sigaction, kStopSignals.size()> previous_actions{};
std::array<bool, kStopSignals.size()> handled{};

// Made once and never closed: a handler that runs while a scope ends must
// never write into a descriptor that has meanwhile been reused.
const std::array<int, 2>& signal_pipe() {
    static const std::array<int, 2> fds = [] {
        std::array<int, 2> made{-1, -1};
        if (::pipe2(made.data(), O_CLOEXEC) == 0) ::fcntl(made[1], F_SETFL, O_NONBLOCK);
        return made;
    }();
    return fds;
}

void put_signals_back() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        if (handled[i]) ::sigaction(kStopSignals[i], &previous_actions[i], nullptr);
}

extern "C" void on_stop_signal(int number) {
    const int saved = errno;
    put_signals_back();
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] auto n = ::write(signal_pipe()[1], &byte, 1);
    errno = saved;
}

// Bytes a handler wrote after an earlier scope had ended.
void drain_signal_pipe() {
    pollfd fd{signal_pipe()[0], POLLIN, 0};
    unsigned char byte = 0;
    while (::poll(&fd, 1, 0) > 0 && ::read(fd.fd, &byte, 1) == 1) {}
}

}  // namespace

StopOnSignals::StopOnSignals(std::function<void()> request_stop) : request_stop_(std::move(request_stop)) {
    const auto& fds = signal_pipe();
    if (fds[0] < 0) {
        ended_ = true;  // no pipe: the signals keep ending the process at once
        return;
    }
    drain_signal_pipe();
    try {
        watcher_ = std::thread([this, in = fds[0]] {
            for (;;) {
                unsigned char byte = 0;
                const ssize_t n = ::read(in, &byte, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n != 1 || byte == 0) return;
                int none = 0;
                if (caught_.compare_exchange_strong(none, byte)) request_stop_();
            }
        });
    } catch (const std::system_error&) {
        ended_ = true;
        return;
    }
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        handled[i] = false;
        if (::sigaction(kStopSignals[i], nullptr, &previous_actions[i]) != 0) continue;
        if (previous_actions[i].sa_handler == SIG_IGN) continue;
        handled[i] = true;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int number : kStopSignals) sigaddset(&action.sa_mask, number);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        if (handled[i]) ::sigaction(kStopSignals[i], &action, nullptr);
}

StopOnSignals::~StopOnSignals() { end(); }

int StopOnSignals::end() {
    if (ended_) return caught_.load();
    ended_ = true;
    put_signals_back();
    const unsigned char done = 0;
    while (::write(signal_pipe()[1], &done, 1) < 0 && errno == EINTR) {}
    watcher_.join();
    return caught_.load();
}

}  // namespace qnly_app
