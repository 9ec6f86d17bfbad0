// A throw-away PKI made at test time with the OpenSSL API: certificate
// authorities and the certificates tests need. Keys live only in memory and in
// the tests that use them; nothing here is ever written to the repository.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "commons/result/internal_error.hpp"

namespace testkit::pki {

// A reserved name that never resolves: the hub's certificate name in tests.
inline constexpr std::string_view DEFAULT_HUB_HOST = "hub.quenoly.test";

// An EC P-256 key ("EC PRIVATE KEY" PEM), or an RSA key where asked, with its certificate.
struct Issued {
    std::string key_pem;
    std::string cert_pem;
    std::vector<std::uint8_t> cert_der;
    std::string common_name;
    // Key PEM, a line feed, certificate PEM: the installation's identity text.
    std::string identity_pem() const { return key_pem + "\n" + cert_pem; }
};

enum class Usage { Server, Client };

struct CertSpec {
    std::string common_name;
    std::vector<std::string> dns_names;
    std::vector<std::string> ip_addresses;
    Usage usage = Usage::Server;
    // Validity relative to now.
    std::chrono::seconds not_before = -std::chrono::hours(1);
    std::chrono::seconds not_after = std::chrono::hours(24);
    // An RSA 2048 key fit for RSA key exchange too, for peers that offer the old suites.
    bool rsa = false;
};

class Authority {
  public:
    static commons::error::Result<Authority> create(std::string common_name);

    // The authority's own certificate (and key).
    const Issued& root() const { return root_; }
    commons::error::Result<Issued> issue(const CertSpec& spec) const;

  private:
    Authority() = default;
    std::shared_ptr<EVP_PKEY> key_;
    std::shared_ptr<X509> cert_;
    Issued root_;
};

// The standard set: `ca` signs the hub's and the client's certificates, as the
// installation's CA root does; the rest are the ways a peer can be wrong.
struct TestPki {
    std::string hub_host_name;
    Authority ca;
    Authority other_ca;
    Issued hub_server;         // DNS hub_host_name only, no IP SAN
    Issued client;             // client identity
    Issued other_ca_server;    // DNS hub_host_name, signed by other_ca
    Issued other_ca_client;    // client identity signed by other_ca
    Issued other_name_server;  // DNS "other.quenoly.test"
    Issued expired_server;     // DNS hub_host_name, expired yesterday
    Issued ip_only_server;     // IP 127.0.0.1 only, no DNS name
    Issued localhost_server;   // DNS "localhost"

    static commons::error::Result<TestPki> generate(
        std::string hub_host_name = std::string(DEFAULT_HUB_HOST));

  private:
    TestPki(Authority a, Authority b) : ca(std::move(a)), other_ca(std::move(b)) {}
};

// The standard set with the default hub name, made once per test process and
// shared by every test in it; a generation failure ends the process with its text.
const TestPki& shared();
// An RSA server certificate for the hub name from the shared `ca`, made on
// first use only (RSA keys are slow to make).
const Issued& shared_rsa_hub_server();

}  // namespace testkit::pki
