// The simulated hub's multicast DNS side: it answers PTR queries for the
// service and announces itself unsolicited at start and 1, 2 and 4 s later.
// It only ever sends out of lo (IP TTL 255), and refuses to start unless every
// interface that is up is a loopback one: a simulator must not be announced
// on a real network.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commons/posix/unique_fd.hpp"
#include "commons/result/internal_error.hpp"

namespace testkit::hubsim::mdns {

inline constexpr std::string_view kService = "_quenoly._tcp.local";
inline constexpr std::string_view kNotIsolated = "mDNS needs an isolated network namespace";

// Fails with kNotIsolated when an interface that is up is not loopback.
commons::error::Result<void> require_isolated_namespace();

// PTR answer; SRV (port), TXT "did=<hub id>" and A 127.0.0.1 additional. The
// large one pads its TXT record past 256 bytes.
std::vector<std::uint8_t> announcement(std::string_view hub_id, std::uint16_t port, bool large);

// A query (not a response) whose questions ask for the service's PTR (or any type).
bool asks_for_service(const std::vector<std::uint8_t>& datagram);

class Responder {
  public:
    static commons::error::Result<std::unique_ptr<Responder>> start(std::string hub_id, std::uint16_t port);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

  private:
    Responder() = default;
    void run();
    std::string hub_id_;
    std::uint16_t port_ = 0;
    commons::posix::UniqueFd socket_;
    commons::posix::UniqueFd wake_[2];
    std::thread thread_;
};

}  // namespace testkit::hubsim::mdns
