// The hub's direct addresses: REST base and message stream.
#include <gtest/gtest.h>

#include "commons/qhub/rest/addresses.hpp"

namespace {

using commons::qhub::SocketAddrV4;

// Checks that one IPv4 address and port give matching URLs for the REST base and the message
// stream. Each row runs through get_hub_url and get_ws_url, and the results are compared with the
// expected texts and with each other. Port 443, the default of https and wss, vanishes from the
// text, while port 0 yields an error instead of a URL.
TEST(HubAddresses, PortIsWrittenAndTheDefaultDropped) {
    struct Case {
        commons::qhub::Ipv4Octets ip;
        std::uint16_t port;
        const char* rest;
        const char* ws;
    };
    const Case cases[] = {
        {{192, 168, 1, 20}, 8443, "https://192.168.1.20:8443/", "wss://192.168.1.20:8443/v1/ws"},
        {{10, 0, 0, 5}, 443, "https://10.0.0.5/", "wss://10.0.0.5/v1/ws"},
        {{0, 0, 0, 0}, 80, "https://0.0.0.0:80/", "wss://0.0.0.0:80/v1/ws"},
        {{255, 255, 255, 255}, 65535, "https://255.255.255.255:65535/", "wss://255.255.255.255:65535/v1/ws"},
    };
    for (const auto& c : cases) {
        auto rest = commons::qhub::rest::get_hub_url(c.ip, c.port);
        auto ws = commons::qhub::get_ws_url(SocketAddrV4{c.ip, c.port});
        ASSERT_TRUE(rest && ws) << c.rest;
        EXPECT_EQ(rest->to_string(), c.rest);
        EXPECT_EQ(rest->path(), "/");
        EXPECT_EQ(rest->host_kind(), commons::tls::WebUrl::HostKind::Ipv4);
        EXPECT_EQ(ws->to_string(), c.ws);
        EXPECT_EQ(ws->host(), rest->host());
        EXPECT_EQ(ws->port_or_default(), c.port);
    }
}

TEST(HubAddresses, PortZeroIsRefused) {
    auto rest = commons::qhub::rest::get_hub_url({127, 0, 0, 1}, 0);
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().message(), "invalid port: 0");
    EXPECT_FALSE(commons::qhub::get_ws_url(SocketAddrV4{{127, 0, 0, 1}, 0}));
}

}  // namespace
