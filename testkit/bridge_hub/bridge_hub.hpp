// The fake hub as the loopback bridge meets it: the test PKI's hub
// certificate, sign-in on POST "/v1/auth" with the hub's current token pair,
// the message stream at "/v1/ws" and the three lists the connect warms
// (empty unless a test answers them). Every request is recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/result/internal_error.hpp"
#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/hub_auth/hub_auth.hpp"

namespace testkit::bridge_hub {

inline constexpr std::string_view kHubId = "QH1";
inline constexpr std::string_view kUser = "anna";
inline constexpr std::string_view kPassword = "Pw-7d2e41";

class Hub {
  public:
    // `also_localhost`: the certificate names "localhost" beside the hub's
    // name, as the cloud relay's does.
    static commons::error::Result<std::unique_ptr<Hub>> start(bool also_localhost = false,
                                                              std::string hub_id = std::string(kHubId),
                                                              std::string user = std::string(kUser),
                                                              std::uint16_t port = 0);

    testkit::fake_server::FakeServer& server() { return *server_; }
    testkit::hub_auth::HubAuth& auth() { return *auth_; }
    std::uint16_t port() const;
    // Answers "<METHOD> <path>" with `reply` for the current bearer token (401 otherwise).
    void on(std::string_view method, std::string_view path, testkit::fake_server::Reply reply);
    // Requests received so far, token refreshes left out.
    std::vector<testkit::fake_server::RecordedRequest> requests() const;
    // "METHOD path" of each of them.
    std::vector<std::string> request_lines() const;
    // The signed-in args for qhub_signin to this hub on 127.0.0.1.
    std::string signin_args(std::string_view password = kPassword) const;

  private:
    Hub() = default;
    std::unique_ptr<testkit::fake_server::FakeServer> server_;
    std::shared_ptr<testkit::hub_auth::HubAuth> auth_;
};

// The installation file of the test PKI: hub name "hub.quenoly.test", and
// the cloud relay when given ("localhost:<port>").
std::string installation_json(const std::optional<std::string>& cloud_relay = std::nullopt);
void write_installation(const std::filesystem::path& home,
                        const std::optional<std::string>& cloud_relay = std::nullopt);

// The bridge on `home`, inside the private keyring session when the test runs
// under run-with-keyring.
class Bridge : public testkit::bridge::Process {
  public:
    // `env` adds to the child's environment.
    explicit Bridge(const std::string& executable, const std::filesystem::path& home,
                    std::vector<std::pair<std::string, std::string>> env = {});
    // The answer body of one /ipc call ("no reply" when none came).
    std::string call(std::string_view cmd, std::string_view args = "{}") const;
};

}  // namespace testkit::bridge_hub
