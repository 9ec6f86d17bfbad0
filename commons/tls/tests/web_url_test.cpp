#include <gtest/gtest.h>

#include "commons/tls/web_url.hpp"

namespace {

using commons::tls::WebUrl;

TEST(WebUrl, WritesAddressesAsTheStandardDoes) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {"http://localhost", "http://localhost/"},
        {"HTTPS://Hub.Local:443/v1/iam/users", "https://hub.local/v1/iam/users"},
        {"https://192.168.1.10:4431/v1/x?a=1#frag", "https://192.168.1.10:4431/v1/x?a=1#frag"},
        {"wss://relay.test:443/v1/ws", "wss://relay.test/v1/ws"},
        {"ws://h.test:80", "ws://h.test/"},
        {"http://h.test:0080/p", "http://h.test/p"},
        {"https://h.test:80/p", "https://h.test:80/p"},
        {"https://[0:0::1]:8443/p", "https://[::1]:8443/p"},
        {"https://h.test/a/./b/../c", "https://h.test/a/c"},
        {"https://h.test/a/%2E%2e/b/.", "https://h.test/b/"},
        {"https://h.test\\a\\b", "https://h.test/a/b"},
        {"https:h.test/p", "https://h.test/p"},
        {"  https://h.test/a b\t?q=\"x\"  ", "https://h.test/a%20b?q=%22x%22"},
        {"https://h.test/caf\xc3\xa9", "https://h.test/caf%C3%A9"},
        {"https://h.test?", "https://h.test/?"},
        {"https://h.test:", "https://h.test/"},
    };
    for (const auto& c : cases) {
        auto url = WebUrl::parse(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error().message();
        EXPECT_EQ(url->to_string(), c.written) << c.text;
        auto again = WebUrl::parse(url->to_string());
        ASSERT_TRUE(again) << c.written;
        EXPECT_EQ(*again, *url) << c.written;
    }
}

TEST(WebUrl, RefusesWhatItCannotHold) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"localhost", "invalid URL: localhost"},
        {"ftp://h.test/", "unsupported URL scheme `ftp`"},
        {"file:///etc/passwd", "unsupported URL scheme `file`"},
        {"https://", "URL has no host: https://"},
        {"https://user:pw@h.test/", "URLs with user information are not supported"},
        {"https://h.test:65536/", "invalid port: 65536"},
        {"https://h.test:0/", "invalid port: 0"},
        {"https://h.test:8x/", "invalid port: 8x"},
        {"https://127.1/", "invalid IPv4 address: 127.1"},
        {"https://0x7f.0.0.1/", "invalid IPv4 address: 0x7f.0.0.1"},
        {"https://h\xc3\xa9.test/", "invalid URL host: h\xc3\xa9.test"},
        {"https://[::g]/", "invalid IPv6 address: ::g"},
        {"https://[::1/", "invalid URL host: [::1"},
    };
    for (const auto& c : cases) {
        auto url = WebUrl::parse(c.text);
        ASSERT_FALSE(url) << c.text << " gave " << url->to_string();
        EXPECT_EQ(url.error().message(), c.error) << c.text;
    }
}

TEST(WebUrl, ReplacesThePathAndKeepsTheRest) {
    struct Case {
        const char* base;
        const char* path;
        const char* written;
    };
    const Case cases[] = {
        {"https://192.168.1.10:4431/v1/iam/users", "v1/auth/refresh",
         "https://192.168.1.10:4431/v1/auth/refresh"},
        {"https://h.test/v1/x?page=2#f", "/v1/auth/refresh", "https://h.test/v1/auth/refresh?page=2#f"},
        {"http://localhost", "v1/iam/users", "http://localhost/v1/iam/users"},
        {"https://h.test/a", "", "https://h.test/"},
        {"https://h.test/a", "../../x", "https://h.test/x"},
        {"https://h.test/a", "a?b#c d", "https://h.test/a%3Fb%23c%20d"},
        {"https://h.test/a", "v1\\modules", "https://h.test/v1/modules"},
    };
    for (const auto& c : cases) {
        auto url = WebUrl::parse(c.base);
        ASSERT_TRUE(url) << c.base;
        url->set_path(c.path);
        EXPECT_EQ(url->to_string(), c.written) << c.base << " + " << c.path;
    }
}

TEST(WebUrl, NamesItsParts) {
    auto url = WebUrl::parse("wss://[::1]:4431/v1/ws?x=1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "wss");
    EXPECT_EQ(url->host(), "::1");
    EXPECT_EQ(url->host_kind(), WebUrl::HostKind::Ipv6);
    EXPECT_EQ(url->port(), 4431);
    EXPECT_EQ(url->path(), "/v1/ws");
    EXPECT_EQ(url->query(), "x=1");
    EXPECT_EQ(url->origin(), "wss://[::1]:4431");
    EXPECT_TRUE(url->is_secure());

    auto plain = WebUrl::parse("http://localhost");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port(), std::nullopt);
    EXPECT_EQ(plain->port_or_default(), 80);
    EXPECT_FALSE(plain->is_secure());
    EXPECT_FALSE(WebUrl::parse("ws://h.test")->is_secure());
}

}  // namespace

namespace {

TEST(WebUrl, APushedSegmentStaysOneSegment) {
    struct Case {
        const char* path;
        const char* segment;
        const char* written;
    };
    const Case cases[] = {
        {"v1/modules", "a1b2", "https://h.test/v1/modules/a1b2"},
        {"v1/modules", "a/b", "https://h.test/v1/modules/a%2Fb"},
        {"v1/modules", "a?b#c", "https://h.test/v1/modules/a%3Fb%23c"},
        {"v1/modules", "100%", "https://h.test/v1/modules/100%25"},
        {"v1/modules", "%2E%2E", "https://h.test/v1/modules/%252E%252E"},
        {"v1/modules", "a\\b c", "https://h.test/v1/modules/a%5Cb%20c"},
        {"v1/modules", ".", "https://h.test/v1/modules/%2E"},
        {"v1/modules", "..", "https://h.test/v1/modules/%2E%2E"},
        {"v1/modules", "...", "https://h.test/v1/modules/..."},
        {"v1/modules", "a.b-c_d~e:f@g+h", "https://h.test/v1/modules/a.b-c_d~e:f@g+h"},
        {"v1/modules", "caf\xc3\xa9", "https://h.test/v1/modules/caf%C3%A9"},
        {"", "x", "https://h.test/x"},
        {"v1/iam/groups/", "x", "https://h.test/v1/iam/groups/x"},
    };
    for (const auto& c : cases) {
        auto url = *WebUrl::parse("https://h.test/old?q=1");
        url.set_path(c.path);
        url.set_query(std::nullopt);
        url.push_path_segment(c.segment);
        EXPECT_EQ(url.to_string(), c.written) << c.segment;
    }
}

}  // namespace
