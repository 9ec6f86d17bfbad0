/*
 * Starts a TLS server on the test PKI's hub certificate, then builds a client that trusts the same
 * root and presents the client identity, and bundles both with the server's base URL and a bounded
 * token channel. The first step to fail ends the chain and its error is returned; a server already
 * started is then stopped by its destructor.
 */
#include "testkit/fake_hub/fake_hub.hpp"

#include <chrono>

#include "testkit/pki/test_pki.hpp"

namespace testkit::fake_hub {

using namespace std::chrono_literals;

commons::error::Result<FakeHub> FakeHub::start() {
    const auto& pki = testkit::pki::shared();
    auto server = testkit::fake_server::FakeServer::start(
        {pki.hub_server.cert_pem, pki.hub_server.key_pem, pki.ca.root().cert_der});
    if (!server) return std::unexpected(std::move(server).error());
    commons::tls::ClientOptions options;
    options.hub_host_name = pki.hub_host_name;
    options.timeouts = {30000ms, 30000ms};
    auto root = commons::tls::read_ca_root(pki.ca.root().cert_der);
    if (!root) return std::unexpected(std::move(root).error());
    auto identity = commons::tls::read_identity(pki.client.identity_pem());
    if (!identity) return std::unexpected(std::move(identity).error());
    auto client = commons::tls::HttpsClient::create(*root, *identity, options);
    if (!client) return std::unexpected(std::move(client).error());
    auto base = commons::tls::WebUrl::parse((*server)->url(""));
    if (!base) return std::unexpected(std::move(base).error());
    return FakeHub{std::move(*server), *client, std::move(*base),
                   commons::concurrency::Channel<commons::tls::TokenPair>::bounded(2)};
}

commons::tls::TokenData FakeHub::tokens() const {
    // The method is const, so the sender is copied and the channel stays usable for later calls.
    return commons::tls::TokenData{"refresh-1", "access-1", channel.first, 1, nullptr};
}

}  // namespace testkit::fake_hub
