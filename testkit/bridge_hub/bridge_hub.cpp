/*
 * Sets up a fake hub over TLS and a bridge process to run against it. Hub::start() issues or picks
 * a certificate, starts the server, installs the token check and then adds the routes; those added
 * through Hub::on() answer only behind that check. write_installation() puts the hub's host name
 * and the shared test certificates under a HOME, and a Bridge started on the same HOME can then be
 * sent commands as JSON text. Both sides draw on the one shared test PKI, which is why their
 * certificates fit together.
 */
#include "testkit/bridge_hub/bridge_hub.hpp"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commons/text/base64.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/pki/test_pki.hpp"

namespace testkit::bridge_hub {

using testkit::fake_server::RecordedRequest;
using testkit::fake_server::Reply;

commons::error::Result<std::unique_ptr<Hub>> Hub::start(bool also_localhost, std::string hub_id,
                                                        std::string user, std::uint16_t port) {
    const auto& pki = testkit::pki::shared();
    testkit::pki::Issued cert = pki.hub_server;
    if (also_localhost) {
        // A client that connects by the name localhost needs it among the certificate's DNS names,
        // so a new one is issued by the same authority.
        auto issued =
            pki.ca.issue({.common_name = pki.hub_host_name, .dns_names = {pki.hub_host_name, "localhost"}});
        if (!issued) return std::unexpected(std::move(issued).error());
        cert = std::move(*issued);
    }
    testkit::fake_server::TlsSettings tls{cert.cert_pem, cert.key_pem, pki.ca.root().cert_der};
    tls.port = port;
    auto server = testkit::fake_server::FakeServer::start(std::move(tls));
    if (!server) return std::unexpected(std::move(server).error());
    std::unique_ptr<Hub> hub(new Hub());
    hub->server_ = std::move(*server);
    // Must come before the first Hub::on(), which wraps its reply through auth_.
    hub->auth_ = testkit::hub_auth::HubAuth::install(*hub->server_, std::move(hub_id), std::move(user));
    // The server stores the handler, so a shared pointer in it would keep the auth object alive as
    // long as the route. If the object is gone, the route answers 500.
    std::weak_ptr<testkit::hub_auth::HubAuth> auth = hub->auth_;
    // Registered on the server itself and not through Hub::on(), because a client that signs in
    // has no token yet. The request is not looked at, so any credentials get the tokens.
    hub->server_->on("POST", "/v1/auth", [auth](const RecordedRequest&) {
        auto held = auth.lock();
        if (!held) return Reply::json(500, "{}");
        return Reply::json(200, nlohmann::json{{"token_type", "Bearer"},
                                               {"access_token", held->access_token()},
                                               {"refresh_token", held->refresh_token()}}
                                    .dump());
    });
    hub->server_->on_websocket(
        "/v1/ws", [](const RecordedRequest&) { return testkit::fake_server::WsAnswer::accept(); });
    for (const char* list : {"/v1/schedules", "/v1/modes", "/v1/timezones"})
        hub->on("GET", list, Reply::json(200, "[]"));
    return hub;
}

std::uint16_t Hub::port() const {
    auto url = server_->url("");
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

void Hub::on(std::string_view method, std::string_view path, Reply reply) {
    server_->on(method, path, auth_->protect(std::move(reply)));
}

std::vector<RecordedRequest> Hub::requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_->requests())
        if (r.path() != testkit::hub_auth::kRefreshRoute) out.push_back(std::move(r));
    return out;
}

std::vector<std::string> Hub::request_lines() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.method + " " + r.path());
    return out;
}

std::string Hub::signin_args(std::string_view password) const {
    // The text fits Bridge::call() as its `args` without change.
    return nlohmann::json{
        {"host", "127.0.0.1"}, {"port", port()}, {"username", kUser}, {"password", password}}
        .dump();
}

std::string installation_json(const std::optional<std::string>& cloud_relay) {
    const auto& pki = testkit::pki::shared();
    // The root is binary DER and needs base64 to fit in JSON; the PEM entries are text already.
    nlohmann::json file{{"hub_host_name", pki.hub_host_name},
                        {"ca_root", {{"base64", commons::text::base64_encode(pki.ca.root().cert_der)}}},
                        {"client_key", {{"pem", pki.client.key_pem}}},
                        {"client_certificate", {{"pem", pki.client.cert_pem}}}};
    // Without a relay the key is absent, not null.
    if (cloud_relay) file["cloud_relay"] = *cloud_relay;
    return file.dump(2);
}

void write_installation(const std::filesystem::path& home, const std::optional<std::string>& cloud_relay) {
    // The path hangs below the HOME given to Bridge, so both need the same `home`, and the file
    // should be there before the bridge starts.
    testkit::devinstall::write_file(home / ".config/quenolyapp/installation.json",
                                    installation_json(cloud_relay));
}

namespace {
std::vector<std::pair<std::string, std::string>> keyring_environment() {
    std::vector<std::pair<std::string, std::string>> env;
    // The child gets a cleaned environment, so the session bus address is passed on by name. If it
    // is unset here, no entry is made, not an empty one.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
    return env;
}
}  // namespace

namespace {
std::vector<std::pair<std::string, std::string>> joined(std::vector<std::pair<std::string, std::string>> a,
                                                        std::vector<std::pair<std::string, std::string>> b) {
    // Process applies the entries in order and the later one wins, so a bus address in the
    // caller's `env` replaces the inherited one.
    a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
    return a;
}
}  // namespace

Bridge::Bridge(const std::string& executable, const std::filesystem::path& home,
               std::vector<std::pair<std::string, std::string>> env)
    : Process(executable, home, {}, joined(keyring_environment(), std::move(env))) {}

std::string Bridge::call(std::string_view cmd, std::string_view args) const {
    // Nothing is escaped: `cmd` must be plain characters and `args` a complete JSON value. "ping"
    // and "{}" give {"cmd":"ping","args":{}}.
    auto reply = ipc_text(fmt::format(R"({{"cmd":"{}","args":{}}})", cmd, args));
    if (!reply) return "no reply";
    // The HTTP status is dropped, so an error answer comes back as its body text; "no reply" is
    // not JSON and cannot be mistaken for a JSON body.
    return reply->body;
}

}  // namespace testkit::bridge_hub
