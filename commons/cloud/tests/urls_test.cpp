// The relay's REST and WebSocket addresses from the installation setting.
#include <gtest/gtest.h>

#include "commons/cloud/urls.hpp"
#include "commons/installation/installation.hpp"

namespace {

using namespace commons::cloud;

// The second row shows the parser at work: the host is lower-cased and port 443, the default for
// both https and wss, is dropped. Port 8443 is not a default, so it stays in both addresses.
TEST(CloudUrls, BothAddressesShareTheRelayHost) {
    struct Case {
        const char* relay;
        const char* rest;
        const char* ws;
    };
    const Case cases[] = {
        {"relay.quenoly.test", "https://relay.quenoly.test/", "wss://relay.quenoly.test/v1/ws"},
        {"Relay.Quenoly.Test:443", "https://relay.quenoly.test/", "wss://relay.quenoly.test/v1/ws"},
        {"relay.quenoly.test:8443", "https://relay.quenoly.test:8443/",
         "wss://relay.quenoly.test:8443/v1/ws"},
    };
    for (const auto& c : cases) {
        commons::installation::Installation installation;
        installation.cloud_relay = c.relay;
        auto rest = get_rest_url(installation);
        auto ws = get_ws_url(installation);
        ASSERT_TRUE(rest && ws) << c.relay;
        EXPECT_EQ(rest->to_string(), c.rest);
        // No path is given for the REST address; the parser supplies the single slash.
        EXPECT_EQ(rest->path(), "/");
        EXPECT_EQ(ws->to_string(), c.ws);
        EXPECT_EQ(ws->host(), rest->host());
    }
}

// Both functions must fail with the same text. The slash and the user part are caught by the
// character check, while 99999 passes it and is refused by the parser, being above 65535.
TEST(CloudUrls, NoRelayOrABadOneIsAnError) {
    struct Case {
        std::optional<std::string> relay;
        const char* error;
    };
    const Case cases[] = {
        {std::nullopt, "no cloud relay configured"},
        {"", "no cloud relay configured"},
        {"relay.test/evil", "invalid cloud relay: relay.test/evil"},
        {"user@relay.test", "invalid cloud relay: user@relay.test"},
        {"relay.test:99999", "invalid port: 99999"},
    };
    for (const auto& c : cases) {
        // Uses the overloads that take the setting itself, so no installation is needed.
        auto rest = get_rest_url(c.relay);
        auto ws = get_ws_url(c.relay);
        ASSERT_FALSE(rest);
        ASSERT_FALSE(ws);
        EXPECT_EQ(rest.error().message(), c.error);
        EXPECT_EQ(ws.error().message(), c.error);
    }
}

}  // namespace
