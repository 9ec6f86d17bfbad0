/*
 * Downloads a channel's firmware catalogue into the shared repository and reads the UI's list from
 * there, so a listing never waits for the network.
 */
#include "desktop/firmware/interface.hpp"

#include "commons/cloud/client/firmware.hpp"

namespace qnly::firmware::interface {

TextResult<void> refresh_firmware(FirmwareRepository& repo,
                                  const commons::installation::Installation& installation,
                                  commons::cloud::firmware::FirmwareGroup group) {
    // Taken before the download, so that of two overlapping refreshes the one begun later wins,
    // whichever finishes first.
    const std::uint64_t ticket = repo.ticket();
    auto base = commons::cloud::client::firmware_server_url(installation);
    if (!base) return std::unexpected(base.error().message());
    auto list = commons::cloud::client::get_firmware_list(installation, std::move(*base), group);
    if (!list) return std::unexpected(list.error().message());
    // A list refused as outdated still counts as success, since a newer one is already in place.
    repo.replace(ticket, std::move(*list));
    return {};
}

std::vector<commons::firmware::FirmwareInfo> get_firmware_list(const FirmwareRepository& repo) {
    return repo.infos();
}

commons::firmware::UpdateAction get_update_action(std::uint64_t current, std::uint64_t update) {
    return commons::firmware::update_action(current, update);
}

}  // namespace qnly::firmware::interface
