#include <gtest/gtest.h>

#include "commons/tls/https_client.hpp"
#include "commons/tls/url.hpp"

namespace {

using namespace commons::tls;

TEST(TlsUrl, SplitsHttpsUrls) {
    struct Case {
        const char* text;
        const char* host;
        Url::HostKind kind;
        std::uint16_t port;
        const char* target;
        const char* authority;
    };
    const Case cases[] = {
        {"https://192.168.1.10:4431/v1/iam/users", "192.168.1.10", Url::HostKind::Ipv4, 4431, "/v1/iam/users",
         "192.168.1.10:4431"},
        {"https://relay.example.test", "relay.example.test", Url::HostKind::Name, 443, "/",
         "relay.example.test"},
        {"HTTPS://relay.example.test:443/a?b=c#frag", "relay.example.test", Url::HostKind::Name, 443,
         "/a?b=c", "relay.example.test"},
        {"https://h.test?x=1", "h.test", Url::HostKind::Name, 443, "/?x=1", "h.test"},
        {"https://[::1]:8443/p", "::1", Url::HostKind::Ipv6, 8443, "/p", "[::1]:8443"},
        {"https://h.test:/p", "h.test", Url::HostKind::Name, 443, "/p", "h.test"},
        {"https://a.b/v1/x%20y", "a.b", Url::HostKind::Name, 443, "/v1/x%20y", "a.b"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error().message();
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->host_kind, c.kind) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->target, c.target) << c.text;
        EXPECT_EQ(url->authority(), c.authority) << c.text;
    }
}

TEST(TlsUrl, RefusesWhatItCannotSendSafely) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"http://192.168.1.10/v1", "unsupported URL scheme `http`"},
        {"192.168.1.10/v1", "invalid URL: 192.168.1.10/v1"},
        {"https:///v1", "URL has no host: https:///v1"},
        {"https://user:pw@h.test/", "URLs with user information are not supported"},
        {"https://h.test:0/", "invalid port: 0"},
        {"https://h.test:65536/", "invalid port: 65536"},
        {"https://h.test:8x/", "invalid port: 8x"},
        {"https://127.1/", "invalid IPv4 address: 127.1"},
        {"https://192.168.1.010/", "invalid IPv4 address: 192.168.1.010"},
        {"https://256.1.1.1/", "invalid IPv4 address: 256.1.1.1"},
        {"https://[::g]/", "invalid IPv6 address: ::g"},
        {"https://h test/", "invalid URL host: h test"},
        {"https://h.test/a b", "invalid character in URL path"},
        {"https://h.test/a\r\nX-Evil: 1", "invalid character in URL path"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.text);
        ASSERT_FALSE(url) << c.text;
        EXPECT_EQ(url.error().message(), c.error) << c.text;
    }
}

TEST(TlsUrl, ServerNameIsTheHubNameOnlyForIpv4Hosts) {
    struct Case {
        const char* host;
        const char* expected;
    };
    const Case cases[] = {
        {"192.168.1.10", "hub.quenoly.test"},
        {"127.0.0.1", "hub.quenoly.test"},
        {"relay.example.test", "relay.example.test"},
        {"localhost", "localhost"},
        {"::1", "::1"},
        {"1.2.3", "1.2.3"},  // not an address: checked as written, so it cannot match a hub
    };
    for (const auto& c : cases)
        EXPECT_EQ(expected_server_name(c.host, "hub.quenoly.test"), c.expected) << c.host;
}

TEST(TlsHeaders, LookupIgnoresCaseAndKeepsOrder) {
    Headers h;
    h.add("Content-Type", "application/json");
    h.add("Set-Cookie", "a=1");
    h.add("set-cookie", "b=2");
    EXPECT_EQ(h.get("content-TYPE"), "application/json");
    EXPECT_EQ(h.get_all("SET-COOKIE"), (std::vector<std::string_view>{"a=1", "b=2"}));
    EXPECT_FALSE(h.get("Content-Length"));
    h.set("SET-cookie", "c=3");
    ASSERT_EQ(h.fields().size(), 2u);
    EXPECT_EQ(h.fields()[1], (Headers::Field{"SET-cookie", "c=3"}));
    h.remove("content-type");
    EXPECT_FALSE(h.contains("Content-Type"));
}

}  // namespace
