// Builds a client from the installation's settings; kept apart from the
// transport so that its only dependency on the installation file lives here.
#include "commons/installation/installation.hpp"
#include "commons/tls/https_client.hpp"

namespace commons::tls {

using commons::error::Result;

Result<std::shared_ptr<HttpsClient>> make_tls_client(const commons::installation::Installation& installation,
                                                     Timeouts timeouts) {
    auto der = QNLY_TRY(installation.ca_root_der());
    auto ca_root = QNLY_TRY(read_ca_root(der));
    auto pem = QNLY_TRY(installation.client_identity_pem());
    auto identity = QNLY_TRY(read_identity(pem));
    ClientOptions options;
    options.hub_host_name = installation.hub_host_name;
    options.timeouts = timeouts;
    return HttpsClient::create(ca_root, identity, std::move(options));
}

Result<std::shared_ptr<HttpsClient>> make_tls_client() {
    auto installation = QNLY_TRY(commons::installation::load());
    return make_tls_client(installation);
}

}  // namespace commons::tls
