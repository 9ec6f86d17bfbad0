// The firmware commands: the catalogue of a channel, the list the UI shows,
// and what installing a version over another would do.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "commons/firmware/cloud_firmware.hpp"
#include "commons/firmware/metadata.hpp"
#include "commons/installation/installation.hpp"
#include "commons/result/result.hpp"
#include "desktop/firmware/repository.hpp"

namespace qnly::firmware::interface {

using commons::error::TextResult;

// Fetches the channel's catalogue into the repository; any failure keeps the
// list and answers its text.
TextResult<void> refresh_firmware(FirmwareRepository& repo,
                                  const commons::installation::Installation& installation,
                                  commons::cloud::firmware::FirmwareGroup group);

// [] before the first successful refresh.
std::vector<commons::firmware::FirmwareInfo> get_firmware_list(const FirmwareRepository& repo);

commons::firmware::UpdateAction get_update_action(std::uint64_t current, std::uint64_t update);

}  // namespace qnly::firmware::interface
