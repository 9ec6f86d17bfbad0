// The bridge's socket server: accepts on 127.0.0.1 only, one thread per
// connection, a bounded number of them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "commons/result/result.hpp"

namespace qnly::bridge {

using commons::error::TextResult;

class Bridge;
class EventFeed;

// Connections that read a request or answer one.
inline constexpr std::size_t kMaxConnections = 128;
// Connections still reading their head, per peer address. Below the total so
// that stalled heads always leave places for requests that are under way;
// every test client is 127.0.0.1, so it stays well above what a suite opens.
inline constexpr std::size_t kMaxHeadsPerPeer = 96;
// Event streams, counted apart: a page keeps one open for its whole life.
inline constexpr std::size_t kMaxStreams = 64;
// Refusals being read and answered at once; past it a refusal is a bare close.
inline constexpr std::size_t kMaxRefusals = 16;
// Head and body together, however the client paces them.
inline constexpr std::chrono::seconds kRequestDeadline{10};

bool send_all(int fd, std::string_view data);
// Reads and drops the rest of a refused request's head (bounded in time and
// size), so that closing on unread bytes does not reset the refusal away.
void discard_head(int fd);

// What a connection tells the server about its progress.
class Slot {
  public:
    virtual ~Slot() = default;
    virtual void head_read() = 0;
    // False when every stream place is taken.
    virtual bool enter_stream() = 0;
};

class Server {
  public:
    explicit Server(Bridge& bridge) : bridge_(bridge) {}
    ~Server() { stop(); }

    TextResult<std::uint16_t> listen(std::uint16_t port);
    // Ends the streams and waits for every connection, each bounded by its deadlines.
    void stop(EventFeed* feed = nullptr);

  private:
    enum class Phase { head, request, stream, refusal };
    struct State {
        std::atomic<Phase> phase{Phase::head};
        std::atomic<bool> finished{false};
        std::uint32_t peer = 0;
    };
    struct Connection {
        std::thread thread;
        std::shared_ptr<State> state = std::make_shared<State>();
    };
    class ConnectionSlot;

    void reap();
    void accept_loop();
    bool enter_stream(State& state);

    Bridge& bridge_;
    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;  // guards connections_ and each phase change into a stream
    std::list<Connection> connections_;
};

}  // namespace qnly::bridge
