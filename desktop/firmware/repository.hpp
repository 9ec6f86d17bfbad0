// The firmware catalogue of the channel fetched last, in the server's order,
// and the mark of the update under way. Whole-list reads and replacements
// under one mutex, never held across a network exchange.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "commons/firmware/metadata.hpp"

namespace qnly::firmware {

class FirmwareRepository {
  public:
    using List = std::vector<commons::firmware::mdata::Metadata>;

    // Taken when a refresh starts; a later ticket wins.
    std::uint64_t ticket();
    // Replaces the list unless a refresh that started later has already done
    // so, so overlapping refreshes leave the list of the one called last.
    // True when it replaced.
    bool replace(std::uint64_t ticket, List list);
    // Replaces unconditionally.
    void replace(List list);

    List list() const;
    std::vector<commons::firmware::FirmwareInfo> infos() const;

    // One update at a time, since the hub holds one uploaded image: true when
    // the caller may start one now, and must then call end_update().
    bool begin_update() { return !updating_.exchange(true); }
    void end_update() { updating_.store(false); }

  private:
    std::atomic<bool> updating_{false};  // held across the update's exchanges, so not under mutex_
    mutable std::mutex mutex_;
    List list_;
    std::uint64_t issued_ = 0;
    std::uint64_t applied_ = 0;
};

}  // namespace qnly::firmware
