// Private network namespaces for tests: a forked child enters a fresh one (as
// root directly, else inside a new user namespace that maps it to root), and
// a peer process sits in another one, reached over pipes. Nothing here ever
// changes the host's own network. Fork only while the process has one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commons/posix/unique_fd.hpp"

namespace testkit::netns {

inline constexpr int kSkipStatus = 77;

// The calling process enters a new network namespace; false (with the reason)
// where the system refuses.
bool enter_new_network_namespace(std::string& why);

// Runs a shell command line (iproute2 and the like); true on exit status 0.
bool sh(const std::string& command);

// The UDP datagrams this process's namespace has sent so far (/proc/net/snmp
// "OutDatagrams"); -1 when unreadable.
long udp_datagrams_sent();

struct ChildOutcome {
    bool skipped = false;
    std::string reason;  // why it was skipped or failed
    int status = -1;     // the child's exit status
};

// Forks; the child enters a new network namespace and runs `body`, whose
// result is its exit status (0 passed). A refused namespace is a skip.
ChildOutcome run_in_new_namespace(const std::function<int()>& body,
                                  std::chrono::seconds limit = std::chrono::seconds(60));

// Length-prefixed messages over a pipe.
bool write_frame(int fd, const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> read_frame(int fd, std::chrono::milliseconds limit);

// A process in a network namespace of its own. It waits until go() before
// running its body, so that its interfaces can be made meanwhile from here.
class Peer {
  public:
    // body(requests, replies): frames from to_peer(), frames to from_peer().
    static std::unique_ptr<Peer> start(std::function<int(int requests, int replies)> body);
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer();

    pid_t pid() const { return pid_; }
    void go();
    int to_peer() const { return to_.get(); }
    int from_peer() const { return from_.get(); }
    // Waits for the peer's end; its exit status, or -1 after the limit (then it is killed).
    int wait(std::chrono::seconds limit = std::chrono::seconds(10));

  private:
    pid_t pid_ = -1;
    commons::posix::UniqueFd to_;
    commons::posix::UniqueFd from_;
    commons::posix::UniqueFd go_;
};

}  // namespace testkit::netns
