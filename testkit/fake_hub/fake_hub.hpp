// The fake server as the hub: the test PKI's hub certificate, the installation's
// client identity, a short per-read time-out, and token data that the server
// does not check unless a test installs its own auth handlers.
#pragma once

#include <memory>
#include <utility>

#include "commons/concurrency/channel.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/tls_request.hpp"
#include "commons/tls/web_url.hpp"
#include "testkit/fake_server/fake_server.hpp"

namespace testkit::fake_hub {

struct FakeHub {
    static commons::error::Result<FakeHub> start();

    // An access token that the plain fake server accepts as it is.
    commons::tls::TokenData tokens() const;

    std::unique_ptr<testkit::fake_server::FakeServer> server;
    std::shared_ptr<commons::tls::HttpsClient> client;
    commons::tls::WebUrl base;
    std::pair<commons::tls::TokenSender, commons::concurrency::Receiver<commons::tls::TokenPair>> channel;
};

}  // namespace testkit::fake_hub
