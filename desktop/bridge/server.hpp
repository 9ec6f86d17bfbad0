// The bridge's socket server: accepts on 127.0.0.1 only, one thread per
// connection, a bounded number of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qnly::bridge {

class Bridge;
class EventFeed;

inline constexpr std::size_t kMaxConnections = 64;

bool send_all(int fd, std::string_view data);

class Server {
public:
    explicit Server(Bridge& bridge) : bridge_(bridge) {}
    ~Server() { stop(); }

    std::expected<std::uint16_t, std::string> listen(std::uint16_t port);
    // Ends the streams and waits for every connection, each bounded by its socket time-outs.
    void stop(EventFeed* feed = nullptr);

private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    };

    void reap();
    void accept_loop();

    Bridge& bridge_;
    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;  // guards connections_
    std::list<Connection> connections_;
};

}  // namespace qnly::bridge
