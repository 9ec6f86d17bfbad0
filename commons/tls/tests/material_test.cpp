#include <gtest/gtest.h>

#include "commons/tls/https_client.hpp"
#include "testkit/pki/test_pki.hpp"

namespace {

using namespace commons::tls;
using testkit::pki::TestPki;

const TestPki& material_pki() { return testkit::pki::shared(); }

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(TlsMaterial, ReadsTheCaRootFromDerOnly) {
    const auto& der = material_pki().ca.root().cert_der;
    EXPECT_TRUE(read_ca_root(der));

    auto trailing = der;
    trailing.push_back(0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> input;
        const char* error_prefix;
    };
    const Case cases[] = {
        {"empty", {}, "empty certificate"},
        {"pem text", bytes(material_pki().ca.root().cert_pem), "not a DER certificate: "},
        {"truncated", std::vector<std::uint8_t>(der.begin(), der.begin() + der.size() / 2),
         "not a DER certificate: "},
        {"trailing byte", trailing, "not a DER certificate: 1 bytes after the certificate"},
        {"garbage", bytes("hello"), "not a DER certificate: "},
    };
    for (const auto& c : cases) {
        auto got = read_ca_root(c.input);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message().rfind(c.error_prefix, 0), 0u)
            << c.name << ": " << got.error().message();
    }
}

TEST(TlsMaterial, ReadsTheIdentityAsKeyThenCertificate) {
    const auto& client = material_pki().client;
    struct Case {
        const char* name;
        std::string pem;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"key, line feed, certificate", client.identity_pem(), std::nullopt},
        {"certificate first", client.cert_pem + client.key_pem, std::nullopt},
        {"certificate only", client.cert_pem, "no PEM private key found"},
        {"key only", client.key_pem, "no PEM certificate found"},
        {"empty", "", "no PEM private key found"},
        {"key of another identity", material_pki().other_ca_client.key_pem + "\n" + client.cert_pem,
         "the private key does not belong to the certificate"},
        {"damaged key",
         "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n" + client.cert_pem,
         "no PEM private key found"},
    };
    for (const auto& c : cases) {
        auto got = read_identity(c.pem);
        if (!c.error) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().message();
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().message(), *c.error) << c.name;
        }
    }
}

TEST(TlsMaterial, ClientNeedsAHubHostName) {
    auto ca = read_ca_root(material_pki().ca.root().cert_der);
    auto id = read_identity(material_pki().client.identity_pem());
    ASSERT_TRUE(ca && id);
    auto client = HttpsClient::create(*ca, *id, ClientOptions{});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), "no hub host name given");
}

}  // namespace
