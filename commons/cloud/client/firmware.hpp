// The firmware server: "https://" + the installation's firmware server host.
// Every request builds its own client from the installation (mutual TLS, no
// bearer token) and reads the whole reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/firmware/cloud_firmware.hpp"
#include "commons/firmware/metadata.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/web_url.hpp"

namespace commons::installation {
struct Installation;
}

namespace commons::cloud::client {

inline constexpr std::string_view kNoFirmwareServer = "no firmware server configured";

// "no firmware server configured" without a host, the URL parser's text for a
// host that forms no URL.
commons::error::Result<commons::tls::WebUrl> firmware_server_url(
    const commons::installation::Installation& installation);

// GET /api/v1/info/{group}: 200 the catalogue, 204 an empty one, any other
// status "request failed: 404 Not Found".
commons::error::Result<std::vector<commons::firmware::mdata::Metadata>> get_firmware_list(
    const commons::installation::Installation& installation, commons::tls::WebUrl base,
    commons::cloud::firmware::FirmwareGroup group);

// POST /api/v1/firmware {"fw", "g"}: 200 the decoded image, 204 none. The
// client's time-outs are the standard ones unless given.
commons::error::Result<std::optional<std::vector<std::uint8_t>>> download_firmware(
    const commons::installation::Installation& installation, commons::tls::WebUrl base,
    std::string_view filename, commons::cloud::firmware::FirmwareGroup group,
    const commons::tls::Timeouts& timeouts = {});

}  // namespace commons::cloud::client
