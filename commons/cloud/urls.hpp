// The cloud relay's two addresses: the REST base and the hub message stream.
// Both come from the installation's relay host; nothing is compiled in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commons/result/internal_error.hpp"
#include "commons/tls/web_url.hpp"

namespace commons::installation {
struct Installation;
}

namespace commons::cloud {

inline constexpr std::string_view kNoCloudRelay = "no cloud relay configured";

// "https://" + the relay host; "no cloud relay configured" without one, the
// URL parser's text for a host that forms no URL.
commons::error::Result<commons::tls::WebUrl> get_rest_url(
    const commons::installation::Installation& installation);
// "wss://" + the relay host + "/v1/ws"; the same failures.
commons::error::Result<commons::tls::WebUrl> get_ws_url(
    const commons::installation::Installation& installation);

// The same on the setting's value itself.
commons::error::Result<commons::tls::WebUrl> get_rest_url(const std::optional<std::string>& relay);
commons::error::Result<commons::tls::WebUrl> get_ws_url(const std::optional<std::string>& relay);

}  // namespace commons::cloud
