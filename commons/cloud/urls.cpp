/*
 * Builds the relay's REST and WebSocket addresses from one host setting. The installation
 * overloads hand the setting to the optional-string overloads, which differ only in the scheme and
 * path they pass to relay_url, so both addresses accept and refuse the same hosts.
 */
#include "commons/cloud/urls.hpp"

#include <fmt/format.h>

#include "commons/installation/installation.hpp"

namespace commons::cloud {

using commons::error::fail;
using commons::error::Result;
using commons::tls::WebUrl;

namespace {

Result<WebUrl> relay_url(const std::optional<std::string>& relay, std::string_view scheme,
                         std::string_view path) {
    if (!relay || relay->empty()) return fail(std::string(kNoCloudRelay));
    // A path, query or user part in the setting would change what the host
    // means; only host[:port] is a relay.
    if (relay->find_first_of("/\\?#@") != std::string::npos)
        return fail(fmt::format("invalid cloud relay: {}", *relay));
    // Scheme and path are fixed by the callers below, so the host is the only part that can make
    // parsing fail.
    return WebUrl::parse(fmt::format("{}://{}{}", scheme, *relay, path));
}

}  // namespace

Result<WebUrl> get_rest_url(const std::optional<std::string>& relay) { return relay_url(relay, "https", ""); }
Result<WebUrl> get_ws_url(const std::optional<std::string>& relay) {
    return relay_url(relay, "wss", "/v1/ws");
}

Result<WebUrl> get_rest_url(const commons::installation::Installation& installation) {
    return get_rest_url(installation.cloud_relay);
}
Result<WebUrl> get_ws_url(const commons::installation::Installation& installation) {
    return get_ws_url(installation.cloud_relay);
}

}  // namespace commons::cloud
