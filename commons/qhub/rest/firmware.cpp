// The firmware endpoints.
#include "commons/qhub/rest/firmware.hpp"

#include <utility>

#include "commons/logger/log.hpp"
#include "commons/qhub/rest/bodies.hpp"
#include "commons/text/base64.hpp"

namespace commons::qhub::rest {

using commons::tls::Method;

UiResult<void> upload_firmware(const Client& client, WebUrl base, TokenData tokens,
                               std::span<const std::uint8_t> image) {
    QLOG_DEBUG(LOG_TARGET, "uploading {} bytes", image.size());
    // Base64 makes 4 characters of every 3 bytes, rounded up: 1000 bytes become 1336 characters.
    // The image is only borrowed, so it must stay valid during the call.
    const bodies::upload_firmware::Firmware body{commons::text::base64_encode(image)};
    return nothing(
        exchange(client, std::move(base), std::move(tokens), {Method::Put, "fw/upload"}, json_body(body)));
}

// Sends no body and does not upload anything itself. The endpoint names no success status, so only
// the default 204 is accepted.
UiResult<void> flash_firmware(const Client& client, WebUrl base, TokenData tokens) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Post, "fw/flash"}));
}

UiResult<void> reboot(const Client& client, WebUrl base, TokenData tokens) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Post, "reboot"}));
}

}  // namespace commons::qhub::rest
