// Hub discovery: one query per IPv4 interface at start, then a receive task
// that lists each hub once (by its device id) and emits "mdns" for each new
// one. The task runs on a thread of its own and never blocks on the UI: the
// emitter only queues. After the destructor returns nothing is emitted.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commons/posix/unique_fd.hpp"
#include "desktop/mdns/model.hpp"

namespace qnly::mdns::listener {

inline constexpr std::string_view kEvent = "mdns";
// RFC 6762 §17: a multicast DNS message may fill a jumbo frame.
inline constexpr std::size_t kReceiveBuffer = 9000;
inline constexpr std::size_t kMaxServers = 256;

// What the listener sees of the UI: an event name and its payload as compact
// JSON text. Called from the receive task, under the emit lock.
using Emitter = std::function<void(std::string_view event, std::string payload)>;

// Lock order, taken in this order and released in reverse: the list's
// read-write lock, the list's mutex, the emit lock. get_servers takes the
// first two shared/exclusive; only the receive task takes all three.
class MdnsListener {
  public:
    explicit MdnsListener(Emitter emitter);
    // Closes the listening socket, which ends the receive task, and waits for
    // it (a few seconds at most).
    ~MdnsListener();
    MdnsListener(const MdnsListener&) = delete;
    MdnsListener& operator=(const MdnsListener&) = delete;

    // Starts discovery and returns at once. Once per listener.
    void init();
    // The receive task over an already made socket: what discovery ends in.
    // Once per listener, instead of init.
    void start_listener(commons::posix::UniqueFd socket);

    // The hubs found so far, in discovery order.
    std::vector<model::QuenolyServerInfo> get_servers() const;

    struct Shared;
    struct Runtime;

  private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Runtime> runtime_;
};

}  // namespace qnly::mdns::listener
