/*
 * Holds the current firmware list behind a mutex and uses numbered tickets to keep a slow, older
 * refresh from overwriting a newer one.
 */
#include "desktop/firmware/repository.hpp"

#include <utility>

namespace qnly::firmware {

std::uint64_t FirmwareRepository::ticket() {
    std::lock_guard lock(mutex_);
    return ++issued_;
}

bool FirmwareRepository::replace(std::uint64_t ticket, List list) {
    std::lock_guard lock(mutex_);
    // Once ticket 2 is applied, ticket 1 is refused.
    if (ticket < applied_) return false;
    applied_ = ticket;
    // The old list ends up in the parameter and is freed after the lock is released.
    list_.swap(list);
    return true;
}

void FirmwareRepository::replace(List list) {
    std::lock_guard lock(mutex_);
    // Leaves applied_ alone, so a refresh under way can still replace this list.
    list_.swap(list);
}

FirmwareRepository::List FirmwareRepository::list() const {
    std::lock_guard lock(mutex_);
    return list_;
}

std::vector<commons::firmware::FirmwareInfo> FirmwareRepository::infos() const {
    std::lock_guard lock(mutex_);
    std::vector<commons::firmware::FirmwareInfo> out;
    out.reserve(list_.size());
    for (const auto& m : list_) out.push_back(commons::firmware::FirmwareInfo::from(m));
    return out;
}

}  // namespace qnly::firmware
