// Firmware on the hub: the image upload, the flash, the reboot.
#pragma once

#include <cstdint>
#include <span>

#include "commons/qhub/rest/exchange.hpp"

namespace commons::qhub::rest {

UiResult<void> upload_firmware(const Client& client, WebUrl base, TokenData tokens,
                               std::span<const std::uint8_t> image);
UiResult<void> flash_firmware(const Client& client, WebUrl base, TokenData tokens);
UiResult<void> reboot(const Client& client, WebUrl base, TokenData tokens);

}  // namespace commons::qhub::rest
