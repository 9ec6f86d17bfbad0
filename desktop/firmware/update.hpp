// Installing one firmware image on the connected hub: download, upload,
// flash, reboot, with a "progress" event after each stage.
#pragma once

#include <expected>
#include <string_view>

#include "commons/error/error.hpp"
#include "commons/firmware/cloud_firmware.hpp"
#include "commons/installation/installation.hpp"
#include "desktop/context/app_handle.hpp"
#include "desktop/firmware/repository.hpp"
#include "desktop/session/session.hpp"

namespace qnly::firmware::interface {

using commons::error::UiResult;

inline constexpr std::string_view LOG_TARGET = "qnly::firmware::interface";
inline constexpr std::string_view kProgressEvent = "progress";
inline constexpr std::string_view kNoSuchFirmware = "no such firmware";
inline constexpr std::string_view kUpdateInProgress = "firmware update already in progress";

// One update at a time per repository: a second call while one runs fails at
// once and emits nothing, since the hub holds one uploaded image.
UiResult<void> update_firmware(qnly::session::Session& session, FirmwareRepository& repo,
                               qnly::context::AppHandle& app,
                               const commons::installation::Installation& installation,
                               std::string_view filename, commons::cloud::firmware::FirmwareGroup group);

}  // namespace qnly::firmware::interface
