#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "testkit/pki/test_pki.hpp"

namespace {

using testkit::pki::Issued;
using testkit::pki::TestPki;

std::unique_ptr<X509, decltype(&X509_free)> parse(const Issued& issued) {
    const unsigned char* p = issued.cert_der.data();
    return {d2i_X509(nullptr, &p, static_cast<long>(issued.cert_der.size())), X509_free};
}

// Chain check against one root at the current time, as a TLS peer would.
int verify(const Issued& leaf, const Issued& root) {
    auto cert = parse(leaf);
    auto anchor = parse(root);
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    X509_STORE_add_cert(store.get(), anchor.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr);
    if (X509_verify_cert(ctx.get()) == 1) return X509_V_OK;
    return X509_STORE_CTX_get_error(ctx.get());
}

bool matches_host(const Issued& issued, const std::string& host) {
    return X509_check_host(parse(issued).get(), host.data(), host.size(), 0, nullptr) == 1;
}

bool matches_ip(const Issued& issued, const char* ip) {
    return X509_check_ip_asc(parse(issued).get(), ip, 0) == 1;
}

class PkiTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto generated = TestPki::generate();
        ASSERT_TRUE(generated) << generated.error().message();
        pki_ = std::make_unique<TestPki>(std::move(*generated));
    }
    static void TearDownTestSuite() { pki_.reset(); }
    static std::unique_ptr<TestPki> pki_;
};
std::unique_ptr<TestPki> PkiTest::pki_;

TEST_F(PkiTest, EachCertificateChainsOnlyWhereItShould) {
    const auto& ca = pki_->ca.root();
    const auto& other = pki_->other_ca.root();
    EXPECT_EQ(verify(pki_->hub_server, ca), X509_V_OK);
    EXPECT_EQ(verify(pki_->client, ca), X509_V_OK);
    EXPECT_EQ(verify(pki_->other_name_server, ca), X509_V_OK);
    EXPECT_EQ(verify(pki_->localhost_server, ca), X509_V_OK);
    EXPECT_EQ(verify(pki_->ip_only_server, ca), X509_V_OK);
    EXPECT_EQ(verify(pki_->expired_server, ca), X509_V_ERR_CERT_HAS_EXPIRED);
    EXPECT_EQ(verify(pki_->other_ca_server, ca), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    EXPECT_EQ(verify(pki_->other_ca_server, other), X509_V_OK);
    EXPECT_EQ(verify(pki_->other_ca_client, other), X509_V_OK);
}

TEST_F(PkiTest, HubCertificateNamesTheHubHostAndNoAddress) {
    EXPECT_TRUE(matches_host(pki_->hub_server, pki_->hub_host_name));
    EXPECT_FALSE(matches_ip(pki_->hub_server, "127.0.0.1"));
    EXPECT_FALSE(matches_host(pki_->other_name_server, pki_->hub_host_name));
    EXPECT_TRUE(matches_ip(pki_->ip_only_server, "127.0.0.1"));
    EXPECT_FALSE(matches_host(pki_->ip_only_server, pki_->hub_host_name));
    EXPECT_TRUE(matches_host(pki_->localhost_server, "localhost"));
}

TEST_F(PkiTest, ClientIdentityIsAnEcP256KeyInSec1Pem) {
    const auto& id = pki_->client;
    EXPECT_EQ(id.key_pem.rfind("-----BEGIN EC PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(id.identity_pem(), id.key_pem + "\n" + id.cert_pem);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(id.key_pem.data(), static_cast<int>(id.key_pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ASSERT_TRUE(key);
    char group[64] = {};
    size_t len = 0;
    ASSERT_EQ(EVP_PKEY_get_group_name(key.get(), group, sizeof group, &len), 1);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_check_private_key(parse(id).get(), key.get()), 1);
    // Made fresh each run: two generations never share a key.
    auto again = TestPki::generate();
    ASSERT_TRUE(again);
    EXPECT_NE(again->client.key_pem, id.key_pem);
}

TEST_F(PkiTest, UsagesSeparateServersFromClients) {
    auto server = parse(pki_->hub_server);
    auto client = parse(pki_->client);
    EXPECT_EQ(X509_check_purpose(server.get(), X509_PURPOSE_SSL_SERVER, 0), 1);
    EXPECT_EQ(X509_check_purpose(server.get(), X509_PURPOSE_SSL_CLIENT, 0), 0);
    EXPECT_EQ(X509_check_purpose(client.get(), X509_PURPOSE_SSL_CLIENT, 0), 1);
    EXPECT_EQ(X509_check_purpose(client.get(), X509_PURPOSE_SSL_SERVER, 0), 0);
    EXPECT_EQ(X509_check_ca(parse(pki_->ca.root()).get()), 1);
    EXPECT_EQ(X509_check_ca(server.get()), 0);
}

}  // namespace
